// Captions of the parameter window from a language file.
#include "Formparameter.h"

#include "ParameterWindowRules.h"

#include "platform/forms/Language.h"

#include <vector>

void ApplyLanguageParameter(TvclFormParameter& form, const std::filesystem::path& languageFile)
{
    std::vector<gwf::CaptionDefault> captions;
    captions.reserve(g_ParameterCaptionKeys.size());
    for (const CaptionKey& key : g_ParameterCaptionKeys)
        captions.push_back({std::string(key.name), std::string(key.english)});
    if (!gwf::applyLanguage(form, languageFile, kParameterSection, captions))
        return;
    // The Default button carries the flash part's default percentage after the language's text.
    form.vclRbtnDefault.setCaption(DefaultPercentCaption(form.vclRbtnDefault.caption(), g_DefaultPercentageText));
}

void TvclFormParameter::SetDefaultPercentage(double percent, const std::string& text)
{
    dblDefaultPercentage = percent;
    g_DefaultPercentageText = text;
    vclRbtnDefault.setCaption(DefaultPercentCaption(vclRbtnDefault.caption(), text));
}

// Stands in for the windows' ApplyLanguage routines: captions of a form's components set by component
// name from one section of a language file, the English caption being the default.
#pragma once
#include "platform/forms/Component.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace gw::forms {

struct CaptionDefault {
    std::string name;      // component name = key
    std::string english;   // caption when the key is missing
};

// Sets the caption of each listed component found below root from [section] name=caption of the
// language file, or its English text when the key is missing. A missing or unreadable file changes
// nothing and returns false. A file that is not UTF-8 is read in the legacy code page of language
// (0 English cp1252, 1 Traditional Chinese Big5, 2 Simplified Chinese GBK); with language -1 the code
// page follows the file name ("CHT.ini" Big5, "CHS.ini" GBK, else cp1252).
bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section,
                   const std::vector<CaptionDefault>& captions, int language = -1);

// The same for every named component below root, each defaulting to its design caption.
bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section,
                   int language = -1);

} // namespace gw::forms

// Stands in for the windows' ApplyLanguage routines: captions by component name from a language file.
#include "platform/forms/Language.h"

#include "platform/ini/IniFile.h"

#include <optional>

namespace gw::forms {

namespace {

// The language file read with the station's INI rules (nullopt when absent or unreadable).
std::optional<ini::IniDocument> readLanguageFile(const std::filesystem::path& file, int language) {
    // The error_code overloads keep a missing or unreachable path from throwing. Anything that is
    // not a regular file, such as a directory, counts as absent.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    // A language of 0 or more picks the code page directly. With -1 the file name decides:
    // "CHT.ini" is lowered and cut at the dot to "cht", which gives Big5.
    ini::CodePage legacy = language >= 0 ? ini::codePageForLanguage(language) : ini::codePageFromHint(file.filename().string());
    ini::IniDocument doc;
    if (!doc.load(file, legacy)) return std::nullopt;
    return doc;
}

// Depth-first and pre-order: each child is pushed before its own descendants, so a parent always
// comes before what it holds.
void collect(Component& c, std::vector<Component*>& out) {
    for (Component* child : c.children()) {
        out.push_back(child);
        collect(*child, out);
    }
}

} // namespace

bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section,
                   const std::vector<CaptionDefault>& captions, int language) {
    auto doc = readLanguageFile(languageFile, language);
    if (!doc) return false;
    for (const CaptionDefault& d : captions) {
        // The root itself is checked by name first, so a caption list may name the form as well as
        // its controls. A name that matches nothing is skipped.
        Component* c = root.name() == d.name ? &root : root.findComponent(d.name);
        // When the section lacks the key, ReadString returns the English text, so every listed
        // component that is found gets a caption.
        if (c) c->setCaption(doc->ReadString(section, d.name, d.english));
    }
    return true;
}

bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section,
                   int language) {
    auto doc = readLanguageFile(languageFile, language);
    if (!doc) return false;
    // The root goes first so the form's own caption is handled like any control's.
    std::vector<Component*> all{&root};
    collect(root, all);
    for (Component* c : all) {
        // Captions are keyed by component name, so an unnamed component cannot be looked up.
        if (c->name().empty()) continue;
        // A key that is present sets the caption even when its value is empty. A missing key puts
        // back the design caption, so a caption left by an earlier language file does not survive.
        if (auto v = doc->value(section, c->name())) c->setCaption(*v);
        else if (!c->designCaption().empty()) c->setCaption(c->designCaption());
    }
    return true;
}

} // namespace gw::forms

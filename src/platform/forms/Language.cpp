// Stands in for the windows' ApplyLanguage routines: captions by component name from a language file.
#include "platform/forms/Language.h"

#include <cctype>
#include <fstream>
#include <map>
#include <optional>

namespace gw::forms {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Reads one section of a profile file: keys lower-cased, values with blanks and one pair of
// surrounding quotes stripped, the first occurrence of a key winning. nullopt when the file is absent.
std::optional<std::map<std::string, std::string>> readSection(const std::filesystem::path& file, std::string_view section) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> out;
    const std::string wanted = lower(std::string(section));
    bool inside = false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            inside = close != std::string::npos && lower(trim(t.substr(1, close - 1))) == wanted;
            continue;
        }
        if (!inside) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = lower(trim(t.substr(0, eq)));
        std::string value = trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out.emplace(std::move(key), std::move(value));
    }
    return out;
}

void collect(Component& c, std::vector<Component*>& out) {
    for (Component* child : c.children()) {
        out.push_back(child);
        collect(*child, out);
    }
}

} // namespace

bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section,
                   const std::vector<CaptionDefault>& captions) {
    auto values = readSection(languageFile, section);
    if (!values) return false;
    for (const CaptionDefault& d : captions) {
        Component* c = root.name() == d.name ? &root : root.findComponent(d.name);
        if (!c) continue;
        auto it = values->find(lower(d.name));
        c->setCaption(it != values->end() ? it->second : d.english);
    }
    return true;
}

bool applyLanguage(Component& root, const std::filesystem::path& languageFile, std::string_view section) {
    auto values = readSection(languageFile, section);
    if (!values) return false;
    std::vector<Component*> all{&root};
    collect(root, all);
    for (Component* c : all) {
        if (c->name().empty()) continue;
        auto it = values->find(lower(c->name()));
        if (it != values->end()) c->setCaption(it->second);
        else if (!c->designCaption().empty()) c->setCaption(c->designCaption());
    }
    return true;
}

} // namespace gw::forms

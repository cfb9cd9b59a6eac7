// Parses arbitrary bytes as an INI file, writes it back and reads it again: every value must read back
// the same, and an edit must touch nothing but its own key.
#include "platform/ini/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using gw::ini::IniDocument;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool isFuzzKey(std::string_view k) {
    constexpr std::string_view name = "fuzzkey";
    if (k.size() != name.size()) return false;
    for (size_t i = 0; i < k.size(); ++i)
        if ((k[i] >= 'A' && k[i] <= 'Z' ? k[i] - 'A' + 'a' : k[i]) != name[i]) return false;
    return true;
}

void sameValues(const IniDocument& a, const IniDocument& b) {
    const auto sections = a.ReadSections();
    check(sections == b.ReadSections());
    for (const auto& s : sections) check(a.ReadSectionValues(s) == b.ReadSectionValues(s));
}

// Numbers read from a value write back as text that reads the same number.
void numbersRoundTrip(const IniDocument& doc) {
    for (const auto& s : doc.ReadSections())
        for (const auto& [k, v] : doc.ReadSectionValues(s)) {
            if (const auto i = gw::ini::parseInteger(v)) check(gw::ini::parseInteger(std::to_string(*i)) == i);
            if (const auto f = gw::ini::parseFloat(v)) {
                const auto again = gw::ini::parseFloat(gw::ini::formatFloat(*f));
                check(again.has_value() && gw::ini::formatFloat(*again) == gw::ini::formatFloat(*f));
            }
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto legacy = static_cast<gw::ini::CodePage>(data[0] % 3);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    IniDocument doc = IniDocument::parse(bytes, legacy);
    const std::string written = doc.serialize();
    const gw::ini::Encoding encoding = doc.encoding();
    const bool utf16 = encoding == gw::ini::Encoding::Utf16Le || encoding == gw::ini::Encoding::Utf16Be;
    if (encoding == gw::ini::Encoding::Utf8 || (utf16 && !doc.undecodable())) check(written == bytes);
    const IniDocument again = IniDocument::parse(written, legacy);
    sameValues(doc, again);
    numbersRoundTrip(doc);

    // One edit in a section that already exists (or a new one): it reads back and nothing else moves.
    const auto sections = doc.ReadSections();
    const std::string section = sections.empty() ? std::string("Fuzz") : sections.front();
    IniDocument edited = again;
    if (edited.WriteString(section, "FuzzKey", " value \\ with \"quotes\" ")) {
        const IniDocument reread = IniDocument::parse(edited.serialize(), legacy);
        check(reread.ReadString(section, "FuzzKey") == "value \\ with \"quotes\"");
        for (const auto& s : sections)
            for (const auto& [k, v] : doc.ReadSectionValues(s))
                if (!isFuzzKey(k))
                    check(reread.ReadString(s, k, "\x01missing") == v);
    }
    return 0;
}

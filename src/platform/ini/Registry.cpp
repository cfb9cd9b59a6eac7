#include "Registry.h"

#include "IniFile.h"
#include "platform/os/StationFolder.h"

#include <cstdio>

namespace gw::ini {

namespace {

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::filesystem::path Registry::stationFile() { return os::stationFolder() / "Registry.ini"; }

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

bool Registry::WriteBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data)
{
    std::string text = "hex:";
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", data[i]);
        text += byte;
    }
    return IniFile(file_).WriteString(key, Quoted(name), text);
}

bool Registry::WriteDword(std::string_view key, std::string_view name, std::uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return IniFile(file_).WriteString(key, Quoted(name), text);
}

std::optional<std::string> Registry::ReadRaw(std::string_view key, std::string_view name) const
{
    IniDocument doc;
    if (!doc.load(file_))
        return std::nullopt;
    return doc.value(key, Quoted(name));
}

std::optional<std::vector<std::uint8_t>> Registry::ReadBinary(std::string_view key, std::string_view name) const
{
    const auto raw = ReadRaw(key, name);
    if (!raw || raw->rfind("hex:", 0) != 0)
        return std::nullopt;
    std::vector<std::uint8_t> data;
    const std::string_view text = std::string_view(*raw).substr(4);
    for (size_t i = 0; i < text.size(); i += 3) {
        if (i + 2 > text.size() || (i + 2 < text.size() && text[i + 2] != ','))
            return std::nullopt;
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return data;
}

std::optional<std::uint32_t> Registry::ReadDword(std::string_view key, std::string_view name) const
{
    const auto raw = ReadRaw(key, name);
    if (!raw || raw->size() != 14 || raw->rfind("dword:", 0) != 0)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : raw->substr(6)) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

bool SetIgnoreHWSerNum(Registry& registry, std::uint8_t value, std::string_view vidPid)
{
    return registry.WriteBinary(kUsbFlagsKey, "IgnoreHWSerNum" + std::string(vidPid), {value});
}

bool SetGlobalDisableSerNumGen(Registry& registry, std::uint8_t value, std::string_view name)
{
    return registry.WriteBinary(kUsbFlagsKey, name, {value});
}

} // namespace gw::ini

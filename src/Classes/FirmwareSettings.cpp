/*
 * Reads the station's firmware guard values from an INI document, checks their form and keeps them
 * in one process-wide value behind a mutex. LoadStationFirmwareGuard reads the file, checks it
 * with ReadFirmwareGuard and stores the result with SetStationFirmwareGuard. StationFirmwareGuard
 * hands out copies.
 */
#include "FirmwareSettings.h"

#include "platform/ini/IniFile.h"

#include <cctype>
#include <mutex>

namespace {
std::mutex g_guardMutex;
UFDVendor::FirmwareGuard g_guard;

// Drops leading and trailing blanks and tabs; an all-blank value becomes empty and fails either
// check below.
std::string Trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
} // namespace

bool ReadFirmwareGuard(const gw::ini::IniDocument& doc, const std::string& section, UFDVendor::FirmwareGuard& out,
                       std::string& error) {
    // Works on a copy, so out changes only when every key present passes.
    UFDVendor::FirmwareGuard read = out;
    if (const auto letters = doc.value(section, "GuardLetters")) {
        const std::string v = Trimmed(*letters);
        // Space and DEL are not printable here, so "G W" is still three characters and is refused.
        const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
        if (v.size() != 2 || !printable(v[0]) || !printable(v[1])) {
            error = "[" + section + "] GuardLetters must be two printable ASCII characters";
            return false;
        }
        read.letter14 = static_cast<uint8_t>(v[0]);
        read.letter15 = static_cast<uint8_t>(v[1]);
    }
    if (const auto guard = doc.value(section, "MediaModeGuard")) {
        const std::string v = Trimmed(*guard);
        bool hex = v.size() == 4;
        // The cast keeps negative chars out of isxdigit's range.
        for (char c : v) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!hex) {
            error = "[" + section + "] MediaModeGuard must be four hexadecimal digits";
            return false;
        }
        read.mediaModeGuard = v;
    }
    out = read;
    return true;
}

bool LoadStationFirmwareGuard(const std::filesystem::path& stationFolder, std::string& error) {
    const std::filesystem::path path = stationFolder / "Configuration Files" / kFirmwareSettingsFile;
    std::error_code ec;
    // exists with an error code returns false on an error, so a path it cannot check counts as no
    // file.
    if (!std::filesystem::exists(path, ec)) return true;   // today's values
    gw::ini::IniDocument doc;
    if (!doc.load(path)) {
        error = "Cannot read " + path.string();
        return false;
    }
    // Starts from a default guard, so a key missing from a file that exists takes the default, not
    // the current station value.
    UFDVendor::FirmwareGuard guard;
    std::string why;
    if (!ReadFirmwareGuard(doc, "Firmware", guard, why)) {
        error = path.string() + ": " + why;
        return false;
    }
    SetStationFirmwareGuard(guard);
    return true;
}

UFDVendor::FirmwareGuard StationFirmwareGuard() {
    std::lock_guard lock(g_guardMutex);
    return g_guard;
}

void SetStationFirmwareGuard(const UFDVendor::FirmwareGuard& guard) {
    std::lock_guard lock(g_guardMutex);
    g_guard = guard;
}

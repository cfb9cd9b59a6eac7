// The settings password as a salted hash through the system's crypt library (libxcrypt).
#include "SettingsPassword.h"

#include "Mainform.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace {

// One crypt_r over a password and a setting (a salt or a whole hash); empty on failure.
std::string Crypt(std::string_view password, const char* setting)
{
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const std::string text(password);
    const char* out = crypt_r(text.c_str(), setting, data.get());
    // libxcrypt reports a failure with a result starting with '*'.
    if (!out || out[0] == '*')
        return {};
    return out;
}

// Constant-time comparison of two texts of equal length.
bool ConstantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

std::string HashSettingsPassword(std::string_view password)
{
    for (const char* prefix : {"$y$", "$6$"}) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt))
            continue;
        std::string hash = Crypt(password, salt);
        if (!hash.empty())
            return hash;
    }
    return {};
}

bool IsSettingsPasswordHash(std::string_view value)
{
    if (value.size() < 4 || value[0] != '$')
        return false;
    // A hash reproduces its own length through crypt with itself as the setting.
    const std::string setting(value);
    const std::string probe = Crypt("", setting.c_str());
    return !probe.empty() && probe.size() == value.size() && probe.compare(0, 3, setting, 0, 3) == 0;
}

std::string SettingsPasswordFromStored(const std::string* stored)
{
    const std::string password = stored ? *stored : std::string(kDefaultSettingsPassword);
    if (IsSettingsPasswordHash(password))
        return password;
    // Should hashing ever fail, the password is still held (never written: only hashes are saved).
    std::string hash = HashSettingsPassword(password);
    return hash.empty() ? password : hash;
}

bool SettingsPasswordMatches(std::string_view entered)
{
    const std::string& held = g_SettingsPassword;
    if (!IsSettingsPasswordHash(held))
        return ConstantTimeEqual(entered, held);
    const std::string hash = Crypt(entered, held.c_str());
    return !hash.empty() && ConstantTimeEqual(hash, held);
}

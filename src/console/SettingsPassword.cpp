// The settings password as a salted hash through the system's crypt library (libxcrypt).
#include "SettingsPassword.h"

#include "Mainform.h"

#include <crypt.h>

#include <algorithm>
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
    // Told by its form, not by hashing (each hash costs the method's whole work factor, seconds on a
    // busy machine): a prefix of the methods this station writes, a setting the crypt library takes,
    // and a digest of the method's length after the last '$'.
    struct Method {
        std::string_view prefix;
        std::size_t separators;   // '$' signs of a whole hash: "$y$params$salt$digest", "$6$salt$digest"
        std::size_t digest;
    };
    constexpr Method kMethods[] = {{"$y$", 4, 43}, {"$6$", 3, 86}};
    if (value.find('\0') != std::string_view::npos || crypt_checksalt(std::string(value).c_str()) != CRYPT_SALT_OK)
        return false;
    const std::size_t separators = static_cast<std::size_t>(std::count(value.begin(), value.end(), '$'));
    const std::size_t digest = value.size() - value.rfind('$') - 1;
    for (const Method& m : kMethods)
        if (value.starts_with(m.prefix) && separators >= m.separators && digest == m.digest)
            return true;
    return false;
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

// The settings password: kept and stored only as a salted hash ([Configuration] PW of
// "Configuration.ini"), never as text, and compared through one function.
#pragma once

#include <string>
#include <string_view>

// The salted hash of a password (yescrypt when the system's crypt library offers it, else SHA-512).
// Empty when hashing failed.
std::string HashSettingsPassword(std::string_view password);

// The value is a hash in the crypt format this station writes ("$y$...", "$6$...").
bool IsSettingsPasswordHash(std::string_view value);

// What a stored PW value stands for, as g_SettingsPassword holds it: a hash stays as it is; a value
// that is not a hash is a clear-text password of an older file and is hashed now; an absent value is
// the default password "5836". Should hashing fail, the password itself is held (and not saved).
std::string SettingsPasswordFromStored(const std::string* stored);

// True when the entered password is the settings password held in g_SettingsPassword.
bool SettingsPasswordMatches(std::string_view entered);

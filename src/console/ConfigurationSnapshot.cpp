#include "ConfigurationSnapshot.h"

#include "platform/ini/IniFile.h"

namespace {

constexpr const char* kConfigurationSection = "Configuration";

} // namespace

ConfigurationSnapshot& ConfigurationSnapshot::Station()
{
    static ConfigurationSnapshot snapshot;
    return snapshot;
}

namespace {

bool WriteValues(const std::string& path, const stConfigurationValues& values)
{
    gw::ini::IniDocument config;
    if (!config.load(path))
        return false;
    config.WriteInteger(kConfigurationSection, "PortMappingMode", values.PortMappingMode);
    config.WriteInteger(kConfigurationSection, "SPDetect", values.SPDetect);
    config.WriteInteger(kConfigurationSection, "Language", values.Language);
    config.WriteInteger(kConfigurationSection, "DutLayout", values.DutLayout);
    if (!values.PasswordHash.empty())
        config.WriteString(kConfigurationSection, "PW", values.PasswordHash);
    config.WriteInteger(kConfigurationSection, "HoldMessage", values.HoldMessage ? 1 : 0);
    if (values.ReStartHub)
        config.WriteInteger(kConfigurationSection, "ReStartHub", *values.ReStartHub ? 1 : 0);
    config.WriteInteger("SerialPort", "DelayTime", values.DelayTime);
    config.WriteInteger("Driver", "Install", values.Install ? 1 : 0);
    config.WriteInteger("Driver", "AutoUninstall", values.Install && values.AutoUninstall ? 1 : 0);
    config.WriteInteger("AutoScanDev", "AutoScanDevMode", values.AutoScanDevMode);
    return config.UpdateFile();
}

} // namespace

bool ConfigurationSnapshot::WriteTaken(std::unique_lock<std::mutex>& lock, const std::string& path,
                                       const stConfigurationValues& values)
{
    writing_ = true;
    kept_.reset();
    lock.unlock();
    const bool written = WriteValues(path, values);
    lock.lock();
    writing_ = false;
    idle_.notify_all();
    return written;
}

bool ConfigurationSnapshot::Write(const std::string& path, const stConfigurationValues& values)
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !writing_; });
    return WriteTaken(lock, path, values);
}

void ConfigurationSnapshot::Keep(const std::string& path, const stConfigurationValues& values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.emplace(path, values);
}

bool ConfigurationSnapshot::WriteKept(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!idle_.wait_for(lock, limit, [this] { return !writing_; }))
        return false;
    if (!kept_)
        return true;
    const auto [path, values] = *kept_;
    return WriteTaken(lock, path, values);
}

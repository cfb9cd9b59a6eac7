// The driver and system set-up that start-up, close and the Driver menu ask of the host system:
// stale INF copies, the AutoRun and driver-search policies, USB selective suspend, the UsbFlags
// values, the filter driver, the vendor driver and the hub reset. One implementation per system.
#pragma once

#include "platform/io/UsbTopologySource.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a vendor-driver install or uninstall did: done only when every step was carried out and
// checked; the text says what happened, or what is missing and what the operator can do about it.
struct SetupOutcome {
    bool done = false;
    std::string text;
};

class SystemSetup {
public:
    virtual ~SystemSetup() = default;

    // Start-up, in this order.
    virtual void RemoveStaleOemInf() = 0;
    virtual void SetNoDriveTypeAutoRun() = 0;
    virtual void SetDriverSearchingPolicy() = 0;
    // 1 switches selective suspend off (start-up), 0 back on (close).
    virtual void SetSelectiveSuspend(std::uint32_t disable) = 0;
    virtual void ApplyUsbFlagsFromInf() = 0;

    // Filter-driver mode: whether it is available, and install (1) or remove (0).
    virtual bool IsFilterDriverMode() = 0;
    virtual void InstallFilterDriver(std::uint8_t install) = 0;

    // The vendor driver: whether it is installed now, install, uninstall.
    virtual bool IsVendorDriverInstalled() = 0;
    virtual SetupOutcome InstallVendorDriver() = 0;
    virtual SetupOutcome UninstallVendorDriver() = 0;

    // Resets the production hubs and returns when that has ended.
    virtual void RunHubRestart() = 0;
};

// Does nothing and says so in the debug log, one line per call; reports no filter driver and no
// vendor driver installed.
class NullSystemSetup final : public SystemSetup {
public:
    void RemoveStaleOemInf() override;
    void SetNoDriveTypeAutoRun() override;
    void SetDriverSearchingPolicy() override;
    void SetSelectiveSuspend(std::uint32_t disable) override;
    void ApplyUsbFlagsFromInf() override;
    bool IsFilterDriverMode() override;
    void InstallFilterDriver(std::uint8_t install) override;
    bool IsVendorDriverInstalled() override;
    SetupOutcome InstallVendorDriver() override;
    SetupOutcome UninstallVendorDriver() override;
    void RunHubRestart() override;
};

// The [Driver] settings of Configuration.ini the Linux set-up uses.
struct DriverSettings {
    std::string group = "gangwright";                      // [Driver] Group: the plant group
    std::filesystem::path rulesFolder = "/etc/udev/rules.d";   // [Driver] RulesFolder
};
// Reads them (a missing file or key keeps the default; an empty value too).
DriverSettings ReadDriverSettings(const std::filesystem::path& configurationIni);

// The set-up on Linux.
// - Vendor driver: a udev rule (VendorDriverRule.h) for the identities of Driver/Tethwind.inf, written
//   to the rules folder and read back, then "udevadm control --reload" and "udevadm trigger
//   --action=add --attr-match=idVendor=<vid>" for each vendor ID, each checked. Without permission
//   to write the rules folder the rule goes to Driver/ and the outcome names the commands to run as
//   root. Uninstall removes the rule and reloads.
// - Selective suspend: usbcore's autosuspend parameter set to -1 at start-up, its previous value kept
//   in "log/autosuspend.state" and put back at close (or at the next start-up after a crash).
// - UsbFlags: written to the registry file (no effect on device naming here).
// - Hub reset: "Driver/hub-reset" when present and executable, waited for while the GUI loop runs;
//   else a power cycle of every mapped production port through the topology source.
// - Stale INF copies, the driver-search policy and the filter driver have no counterpart; each says
//   so once in the debug log.
class LinuxSystemSetup final : public SystemSetup {
public:
    // A mapped production port: the hub path and its "[node]" text, as the port map holds them.
    using MappedPort = std::pair<std::string, std::string>;

    struct Options {
        std::filesystem::path stationFolder;                   // holds Driver/, log/ and Registry.ini
        DriverSettings settings;
        std::string udevadm = "udevadm";                       // empty: udev is not told (simulation)
        std::filesystem::path sysfsRoot = "/sys";              // empty: autosuspend is left alone (simulation)
        std::chrono::milliseconds commandTimeout{30000};
        std::chrono::milliseconds hubResetTimeout{60000};
        std::function<std::vector<MappedPort>()> mappedPorts;  // the ports a hub reset cycles
        std::shared_ptr<gw::io::UsbTopologySource> topology;   // null: the station's source
    };

    explicit LinuxSystemSetup(Options options);

    void RemoveStaleOemInf() override;
    void SetNoDriveTypeAutoRun() override;
    void SetDriverSearchingPolicy() override;
    void SetSelectiveSuspend(std::uint32_t disable) override;
    void ApplyUsbFlagsFromInf() override;
    bool IsFilterDriverMode() override;
    void InstallFilterDriver(std::uint8_t install) override;
    bool IsVendorDriverInstalled() override;
    SetupOutcome InstallVendorDriver() override;
    SetupOutcome UninstallVendorDriver() override;
    void RunHubRestart() override;

    std::filesystem::path RulePath() const;         // in the rules folder
    std::filesystem::path FallbackRulePath() const; // in Driver/
    std::filesystem::path AutosuspendStatePath() const;
    std::filesystem::path HubResetProgram() const;

private:
    std::filesystem::path AutosuspendPath() const;
    // Runs udevadm with these arguments; empty when it ended with 0, else why not.
    std::string RunUdevadm(const std::vector<std::string>& args);
    void CycleMappedPorts();

    Options options_;
    bool filterReported_ = false;
    bool hubResetRunning_ = false;
};

// The set-up the station uses on this system: the Linux set-up on the station folder with its
// Configuration.ini [Driver] settings; a simulated station changes nothing outside its folder (the
// rule goes to Driver/rules.d, udev is not told, autosuspend is left alone).
std::unique_ptr<SystemSetup> MakeSystemSetup();

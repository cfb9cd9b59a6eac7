// The driver and system set-up that start-up, close and the Driver menu ask of the host system:
// stale INF copies, the AutoRun and driver-search policies, USB selective suspend, the UsbFlags
// values, the filter driver, the vendor driver and the hub reset. One implementation per system.
#pragma once

#include <cstdint>
#include <memory>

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
    virtual void InstallVendorDriver() = 0;
    virtual void UninstallVendorDriver() = 0;

    // Runs the hub-reset program and waits for it.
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
    void InstallVendorDriver() override;
    void UninstallVendorDriver() override;
    void RunHubRestart() override;
};

// The set-up the station uses on this system.
std::unique_ptr<SystemSetup> MakeSystemSetup();

#include "SystemSetup.h"

#include "Classes/Trace.h"

#include <string>

namespace {

void Skipped(const std::string& what)
{
    WriteDebugInfo(("System set-up: " + what + " not done (no set-up for this system)").c_str());
}

} // namespace

void NullSystemSetup::RemoveStaleOemInf() { Skipped("stale driver INF removal"); }
void NullSystemSetup::SetNoDriveTypeAutoRun() { Skipped("AutoRun policy"); }
void NullSystemSetup::SetDriverSearchingPolicy() { Skipped("driver-search policy"); }
void NullSystemSetup::SetSelectiveSuspend(std::uint32_t disable)
{
    Skipped(disable ? "selective suspend off" : "selective suspend on");
}
void NullSystemSetup::ApplyUsbFlagsFromInf() { Skipped("UsbFlags values"); }
bool NullSystemSetup::IsFilterDriverMode() { return false; }
void NullSystemSetup::InstallFilterDriver(std::uint8_t install)
{
    Skipped(install ? "filter driver install" : "filter driver removal");
}
bool NullSystemSetup::IsVendorDriverInstalled() { return false; }
void NullSystemSetup::InstallVendorDriver() { Skipped("vendor driver install"); }
void NullSystemSetup::UninstallVendorDriver() { Skipped("vendor driver uninstall"); }
void NullSystemSetup::RunHubRestart() { Skipped("hub reset"); }

std::unique_ptr<SystemSetup> MakeSystemSetup() { return std::make_unique<NullSystemSetup>(); }

// The stages after the firmware and system records are on the flash: the reboot into the runtime
// firmware and the check that it came up, the three media modes of the flash disk, the upgrade check
// of the user size, and the steps that pass without work.
#include "StageSupport.h"

#include "Classes/VendorCommands.h"

#include <vector>

namespace {

constexpr uint8_t kRebootPageKiB = 8;          // the page read before the reboot
constexpr unsigned kWakeUpReads = 4;           // code-state reads of the wake-up check

} // namespace

bool MPFlowAction74051::RebootDevice()
{
    const stDriveHandles& h = gstProcData.stHandles;
    // Page 0 of chip enable 0 with the last block's first page before and after it; the firmware
    // settles its flash access before the restart. What comes back is not looked at.
    std::vector<uint8_t> page(kRebootPageKiB * 1024u);
    clUFDFunction.ReadPhyicalPage(page.data(), 0, true, kRebootPageKiB, 0, 0, h.hVolume, h.hPipeIn, h.hPipeOut);
    if (!clUFDFunction.Reboot(UFDVendor::kRebootToSCode, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        SetErrorInfo("E50", "");
        return true;
    }
    return false;
}

bool MPFlowAction74051::CheckSCodeWakeUp()
{
    const stDriveHandles& h = gstProcData.stHandles;
    for (unsigned read = 0; read < kWakeUpReads; ++read) {
        if (clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) == CODE_STATE_SCODE) {
            ofsFlowLog << "sCode Initial Pass." << std::endl;
            return false;
        }
    }
    SetErrorInfo("E46", "");
    return true;
}

namespace {

// Sends the media mode with the station's guard; false (passed) when it was accepted, else true
// after the error code.
bool SetMediaMode(MPFlowAction74051& flow, uint8_t mode, const char* errorCode)
{
    const stDriveHandles& h = flow.gstProcData.stHandles;
    UFDFunction& f = flow.clUFDFunction;
    if (f.ConfigFlashDisk(mode, f.MediaModeGuard(), h.hVolume, h.hPipeIn, h.hPipeOut)) return false;
    flow.SetErrorInfo(errorCode, "");
    return true;
}

} // namespace

bool MPFlowAction74051::ConfigFlashDiskRWEnable()
{
    if (stParam.u8SpecialSTBEnable == 0) return false;
    return SetMediaMode(*this, UFDVendor::kMediaRW, "E66");
}

bool MPFlowAction74051::ConfigFlashDiskNoMedia() { return SetMediaMode(*this, UFDVendor::kMediaNoMedia, "E65"); }

bool MPFlowAction74051::ConfigFlashDiskReadEnable()
{
    if (stParam.u8SpecialSTBEnable == 0) return false;
    return SetMediaMode(*this, UFDVendor::kMediaReadOnly, "E67");
}

// Inverse result: true when the size is accepted or the check is off. The size is this port's drive's.
bool MPFlowAction74051::CheckUpgradeUserSize()
{
    if (u8UpgradeSizeCheck == 0) return true;
    if (u32UpgradeSizeLow <= u32UserSize && u32UserSize < u32UpgradeSizeHigh) return true;
    SetErrorInfo("EB4", "");
    return false;
}

bool MPFlowAction74051::RDUpdateFirmware() { return false; }

bool MPFlowAction74051::EndOfFlowStep() { return false; }

// Inverse result: passes at once; the dispatcher then sets the formatted flag.
bool MPFlowAction74051::AssumeFormattedStep() { return true; }

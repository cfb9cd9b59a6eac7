// The bring-up stages: the port's paths and the manufacture date, the drive's handles, the boot code,
// the RAM firmware download and its check.
#include "StageSupport.h"

#include "Classes/AFMI.h"
#include "Classes/GetUSBDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace stages {

// Zeroes all `width` bytes of the field at `position` in the card data, then copies at most `width
// - 1` characters, so the text always ends in a NUL. With width 8 and a 12-character interface
// name, 7 characters are copied and byte 7 stays 0.
void PutCardText(tstCardInfo& card, size_t position, size_t width, const std::string& text)
{
    uint8_t* field = card.u8Data + position;
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

} // namespace stages

namespace {

using namespace stages;

// ConnectDevice makes up to 6 attempts with a 2500 ms wait after each failure, so it gives up with
// E02 after about 15 s of waiting.
constexpr uint32_t kOpenTries = 6;
constexpr uint32_t kOpenRetryWaitMs = 2500;

// "%x %X" of the C locale (mm/dd/yy hh:mm:ss), whatever locale the process runs in.
std::string ManufactureDateText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::put_time(&local, "%x %X");
    return text.str();
}

} // namespace

// Like the other stages, this returns false to let the flow go on, and true only after
// SetErrorInfo has recorded the error. Here it always returns false.
bool MPFlowAction74051::InitProcessData()
{
    gstProcData.strPyNumb = strVolumePath;
    ofsFlowLog << "gstProcData.strPyNumb :" << gstProcData.strPyNumb << std::endl;
    gstProcData.strMpNumb = strVolumePath2;
    ofsFlowLog << "gstProcData.strMpNumb :" << gstProcData.strMpNumb << std::endl;
    // Bit 0x08 of the FMC mode byte only decides whether the read wait cycle is logged, in hex;
    // nothing is sent to the drive.
    if (AFMI::Byte(pAFMI, AFMIPos::u8FmcMode) & 0x08) {
        char cycle[8];
        std::snprintf(cycle, sizeof cycle, "%x", unsigned{AFMI::Byte(pAFMI, AFMIPos::u8ReadWaitCycle)});
        ofsFlowLog << "Enable EDO ,Modify Read Wait Cycle " << cycle << std::endl;
    }
    tstCardInfo& card = gstProcData.stCardInfo;
    // Each field keeps a trailing NUL. A C-locale date such as "mm/dd/yy hh:mm:ss" is 17
    // characters, which fits in the 23 usable bytes.
    PutCardText(card, CardInfoPos::szManufactureDate, 24, ManufactureDateText());
    PutCardText(card, CardInfoPos::szControllerID, 16, stChip.strChipName);
    PutCardText(card, CardInfoPos::szCardType, 8, stChip.strInterface);
    return false;
}

bool MPFlowAction74051::ConnectDevice()
{
    // A "Fixed" disk type is refused with E73 unless the AFMI byte is exactly 1.
    if (strDiskTypeText == "Fixed" && AFMI::Byte(pAFMI, AFMIPos::u8FixedDiskAllowed) != 1) {
        SetErrorInfo("E73", "");
        return true;
    }
    gstProcData.strPyNumb = strVolumePath;
    const bool vendor = g_UseVendorDriver != 0;
    // With the vendor driver the drive is opened through strDriverPath, so an empty volume path is
    // an error (E01) only without it.
    if (!vendor && strVolumePath.empty()) {
        SetErrorInfo("E01", "");
        return true;
    }
    gw::io::HandleTable& table = *clUFDFunction.Environment().handles;
    stDriveHandles& h = gstProcData.stHandles;
    uint32_t tries = 0;
    while (tries < kOpenTries) {
        CloseDriveHandles(h, table);   // also what a failed try left open
        OpenDevice(vendor ? strDriverPath : strVolumePath, h, vendor, table);
        // The vendor driver needs both pipes open; otherwise the volume handle alone counts as
        // opened.
        const bool opened = vendor ? gw::io::isOpenHandle(h.hPipeIn) && gw::io::isOpenHandle(h.hPipeOut)
                                   : gw::io::isOpenHandle(h.hVolume);
        if (opened) return false;
        // Closing before the wait means no half-open handle is held while the next attempt is
        // pending.
        CloseDriveHandles(h, table);
        ++tries;
        clUFDFunction.Environment().sleeper->sleepMs(kOpenRetryWaitMs);
    }
    // Reached only when every attempt failed, so the logged loop count is always 6.
    ofsFlowLog << "Cannot open the drive," << gstProcData.strPyNumb << std::endl;
    ofsFlowLog << "Loop : " << std::to_string(tries) << std::endl;
    SetErrorInfo("E02", "");
    return true;
}

// A drive already in bCode or mCode is accepted as is. Any other state is asked to switch to
// bCode, and E03 is set if the switch fails.
bool MPFlowAction74051::ReturnToBCode()
{
    const stDriveHandles& h = gstProcData.stHandles;
    const int state = clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
    if (state == CODE_STATE_BCODE || state == CODE_STATE_MCODE) return false;
    if (clUFDFunction.SwitchCodeState(CODE_STATE_BCODE, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut)) return false;
    ofsFlowLog << "CMD Fail:Cannot return to bCode" << std::endl;
    SetErrorInfo("E03", "");
    return true;
}

bool MPFlowAction74051::GetStatusStep() { return false; }

bool MPFlowAction74051::CheckCodeRevision()
{
    // These flags stay on the stream: any integer logged later without std::dec comes out as hex
    // with a 0x prefix. The stages that log sizes put std::dec first.
    ofsFlowLog << std::hex << std::showbase;
    ofsFlowLog << "Kivmar skipping check version on m/sCode." << std::endl;
    return false;
}

bool MPFlowAction74051::ProgramMCode()
{
    ofsFlowLog << "mCode Len (GUI) " << u32MCodeLen << std::endl;
    ofsFlowLog << "mCode Len (para) " << stChip.u32Buf1Size << std::endl;
    const stDriveHandles& h = gstProcData.stHandles;
    // A drive already running mCode needs no download.
    if (clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) == CODE_STATE_MCODE) return false;
    // The controller takes the record's mCode length from the zero-filled buffer that holds the image:
    // a longer image goes cut, a shorter one with zeros after it.
    u32MCodeLen = stChip.u32Buf1Size;
    // The short-circuit keeps DownloadCode from being called without an image or with a zero
    // length; either case ends in E06. DisconnectDevice downloads again with the u32MCodeLen set
    // here.
    const bool loaded = pMCode != nullptr && u32MCodeLen != 0 &&
                        clUFDFunction.DownloadCode(DOWNLOAD_FROM_MEMORY, pMCode, u32MCodeLen, {}, h.hVolume,
                                                   h.hPipeIn, h.hPipeOut);
    if (loaded) return false;
    SetErrorInfo("E06", "");
    return true;
}

bool MPFlowAction74051::CheckMCodeHandle()
{
    const stDriveHandles& h = gstProcData.stHandles;
    // Confirms that the download from ProgramMCode left the drive running mCode; otherwise E07.
    if (clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) == CODE_STATE_MCODE) return false;
    ofsFlowLog << "CMD Fail:Get mCode revision fail\n" << std::endl;
    SetErrorInfo("E07", "");
    return true;
}

// Pieces the stage functions share: card-information field positions, the flow's block shift and
// its dump folder.
#pragma once

#include "Classes/AFMI.h"
#include "Classes/CodeBank.h"
#include "Classes/VolumeReader.h"
#include "flow/engine/MPFlowAction74051.h"
#include "parameters/counter/SerialCounter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stages {

// Byte positions of the card-information fields the stages fill, with their widths.
namespace CardInfoPos {
constexpr size_t szManufactureDate = 1;   // 24
constexpr size_t szControllerID = 25;     // 16
constexpr size_t u8ChipType = 106;
constexpr size_t szCardType = 107;        // 8
constexpr size_t szFlashName = 131;       // 16
constexpr size_t u8FlashID = 147;         // 8
constexpr size_t u8AFMI = 200;            // 128
} // namespace CardInfoPos

// Copies at most `width` - 1 characters of the text into the field and ends it with NUL bytes.
void PutCardText(tstCardInfo& card, size_t position, size_t width, const std::string& text);

// The block shift s of the flow's geometry: page number = block << s + page within the block.
uint8_t BlockPageShift(const MPFlowAction74051& flow);

// The port's dump folder below the base folder ("Port01" to "Port16"), created when missing.
std::filesystem::path PortDumpFolder(const MPFlowAction74051& flow);

// The length of the flash ID a flow reads and compares.
constexpr uint8_t kFlashIDLength = 6;
// A drive whose bad-block list reaches this count has too many bad blocks.
constexpr uint16_t kTooManyBadBlocks = 4095;
// 512-byte sectors in one megabyte of a disk size setting.
constexpr uint32_t kSectorsPerMB = 2048;

// The characters of a serial number the drive carries in its serial-number descriptor: 24, or in
// serial type 6 the serial-length choice ("16", "24" or "30"; 24 for any other text).
size_t SerialCharsOnDrive(int serialType, const std::string& lengthChoice);

// The counter's step of the serial type (0 to 6) with the applied mask `appliedMask` (a mask a draw
// rewrote goes first): the next value in the type's width, refused past the end, when it wraps or
// outgrows the type's digits, or for a mask type without "#"; `refusal` (when given) then says why.
SerialStep SerialCounterStep(int type, const std::string& appliedMask, std::string* refusal = nullptr);

// The cell type of a part (low four bits of its record's byte 60).
inline uint8_t CellType(const uint8_t* afmi) { return AFMI::Byte(afmi, AFMIPos::u8CellType) & 0x0F; }

// The page size in bytes, 2^(page shift + 1) KiB; 0 for a shift no page command can carry.
inline uint32_t PageBytes(const MPFlowAction74051::tstProcessData& p)
{
    return p.u8PageShift < 8 ? (uint32_t{1} << (p.u8PageShift + 1)) * 1024 : 0;
}

// Real blocks of one chip enable, 2^(block-count shift) - fake device size (0 when not positive).
inline uint32_t BlocksPerCE(const MPFlowAction74051::tstProcessData& p)
{
    const uint64_t nominal = p.u8BlockShift < 32 ? uint64_t{1} << p.u8BlockShift : 0;
    return nominal > p.u16FakeDeviceSize ? static_cast<uint32_t>(nominal - p.u16FakeDeviceSize) : 0;
}

// Real pages of one block, 2^(page-count shift) - fake block size (0 when not positive).
inline uint32_t RealPagesPerBlock(const MPFlowAction74051::tstProcessData& p)
{
    const uint64_t nominal = p.u8PageCountShift < 32 ? uint64_t{1} << p.u8PageCountShift : 0;
    return nominal > p.u16FakeBlockSize ? static_cast<uint32_t>(nominal - p.u16FakeBlockSize) : 0;
}

// A bad-block list in ascending order without repeats.
inline void NormaliseBlockList(std::vector<uint16_t>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Switches the controller to its Normal FMC setting (with the plane variant in the fifth byte); on
// failure logs it and sets E29.
inline bool SetNormalFMCOrFail(MPFlowAction74051& flow, uint8_t variant = 0)
{
    const stDriveHandles& h = flow.gstProcData.stHandles;
    if (flow.clUFDFunction.SetFMC(flow.pAFMI, FMC_NORMAL, false, variant, h.hVolume, h.hPipeIn, h.hPipeOut)) return true;
    flow.ofsFlowLog << "CMD Fail:Get Set Normal FMC fail" << std::endl;
    flow.SetErrorInfo("E29", "");
    return false;
}

// An sCode bank entry of the flow's bank tables (stChip.stTable) holds u16Value = option byte << 8 |
// repeat count and u32Value = page << 8; on the flash and in the safe information it is the six bytes
// option, repeat, then u32Value big-endian.
inline stSysTableEntry MakeBankEntry(uint8_t option, uint8_t repeat, uint32_t page)
{
    return stSysTableEntry{static_cast<uint16_t>((option << 8) | repeat), page << 8};
}
inline uint8_t BankOption(const stSysTableEntry& e) { return static_cast<uint8_t>(e.u16Value >> 8); }
inline uint8_t BankRepeat(const stSysTableEntry& e) { return static_cast<uint8_t>(e.u16Value); }
inline uint32_t BankPage(const stSysTableEntry& e) { return e.u32Value >> 8; }
inline void PutBankEntry(uint8_t* at, uint8_t option, uint8_t repeat, uint32_t value)
{
    at[0] = option;
    at[1] = repeat;
    codebank::WriteBE32(at + 2, value);
}
inline void PutBankEntry(uint8_t* at, const stSysTableEntry& e) { PutBankEntry(at, BankOption(e), BankRepeat(e), e.u32Value); }

// How many times a system page is programmed: twice on a multi-plane part whose record asks for plane
// copies (byte 79 = 1), else once. The copy lies one block further, page + 2^s (programming shift).
inline uint32_t SystemPageCopies(const MPFlowAction74051& flow)
{
    return AFMI::Byte(flow.pAFMI, AFMIPos::u8TwoPlaneCopies) == 1 && flow.gstProcData.PlaneType != 0 ? 2 : 1;
}
inline uint32_t PlaneCopyOffset(const MPFlowAction74051& flow) { return uint32_t{1} << BlockPageShift(flow); }

// A block this run's erase stages left as it was: the run must not program it (never true before the
// run's first erase).
inline bool LeftUnerased(const MPFlowAction74051& flow, uint32_t block)
{
    return !flow.vecErasedBlk.empty() && (block >= flow.vecErasedBlk.size() || !flow.vecErasedBlk[block]);
}

// The Hynix F16 families (record bytes 102-103 = 8 or 10) take their spare bytes inside the page
// routine: no Set RDNT is sent before their system pages.
inline bool SendsNoSpareBytes(const MPFlowAction74051& flow)
{
    const uint16_t method = AFMI::LE16(flow.pAFMI, AFMIPos::u16ProgramMethod);
    return method == 8 || method == 10;
}

// Latches the 64 spare bytes of the next page program (Set RDNT), except on the families above; on
// failure logs it and sets the code.
inline bool SetSpareBytesOrFail(MPFlowAction74051& flow, const uint8_t* spare64, const char* code)
{
    if (SendsNoSpareBytes(flow)) return true;
    uint8_t spare[64];
    std::copy(spare64, spare64 + 64, spare);
    const stDriveHandles& h = flow.gstProcData.stHandles;
    if (flow.clUFDFunction.GetSetRedundant(spare, false, h.hVolume, h.hPipeIn, h.hPipeOut)) return true;
    flow.ofsFlowLog << "CMD Fail:Command Error (Set RDNT)" << std::endl;
    flow.SetErrorInfo(code, "");
    return false;
}

// Big-endian numbers inside a page or reply buffer.
inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadBE32(const uint8_t* p) { return (uint32_t{ReadBE16(p)} << 16) | ReadBE16(p + 2); }
inline void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
using codebank::WriteBE32;

// The handle table of the flow's drive access (the process-wide one unless a test gave another).
inline gw::io::HandleTable& Handles(const MPFlowAction74051& flow)
{
    gw::io::HandleTable* table = flow.clUFDFunction.Environment().handles;
    return table ? *table : gw::io::HandleTable::instance();
}

// Waits through the flow's sleeper.
inline void Sleep(const MPFlowAction74051& flow, uint32_t ms)
{
    gw::io::Sleeper* sleeper = flow.clUFDFunction.Environment().sleeper;
    (sleeper ? *sleeper : gw::io::systemSleeper()).sleepMs(ms);
}

// The volume's exclusive lock while sectors are written under it; released (and the device's
// buffers dropped) when it goes out of scope.
class VolumeLock {
public:
    static constexpr uint32_t kTries = 3;
    static constexpr uint32_t kRetryWaitMs = 1500;

    VolumeLock(gw::io::HandleTable& table, std::string path) : m_table(table), m_path(std::move(path)) {}
    ~VolumeLock()
    {
        if (m_held) m_table.unlockVolume(m_path);
    }
    VolumeLock(const VolumeLock&) = delete;
    VolumeLock& operator=(const VolumeLock&) = delete;
    // Up to three tries, 1,500 ms after each refusal.
    bool Take(const MPFlowAction74051& flow)
    {
        for (uint32_t i = 0; i < kTries && !m_held; ++i) {
            m_held = m_table.lockVolume(m_path);
            if (!m_held) Sleep(flow, kRetryWaitMs);
        }
        return m_held;
    }

private:
    gw::io::HandleTable& m_table;
    std::string m_path;
    bool m_held = false;
};

// The volume's label entry against an expected label, by entry kind: an empty expected label matches
// only a volume without a label entry; FAT compares the 11-byte field as the formatter writes it,
// exFAT the characters. False when the root folder cannot be read.
bool VolumeLabelMatches(VolumeReader& reader, const std::string& expected);

} // namespace stages

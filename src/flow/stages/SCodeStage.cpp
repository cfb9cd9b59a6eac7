// Stage A0865: the chips' read-retry tables into the sCode, then sCode banks 1 onward into every
// system block.
#include "RetryTables.h"
#include "StageSupport.h"

#include "Classes/AFMI.h"
#include "Classes/Trace.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using namespace stages;

// The bank table has 32 banks, and a row has 8 entries of 6 bytes each, so 48 bytes head each
// bank. BuildSCode rejects any bank smaller than that.
constexpr uint32_t kBanks = 32, kRowEntries = 8, kRowBytes = 6 * kRowEntries;

// Where a chip's decoded table goes in the sCode, and how long it is.
struct Slot {
    uint32_t offset, size;
};
// Methods 5 and 7 put every chip and both kinds into one 64-byte slot. Methods 8 and 10 give each
// chip 32 bytes from 0x4848, so chip 2 starts at 0x4888. Any other method gives each chip 216 TLC
// bytes from 0x40E8 or 27 SLC bytes from 0x407C.
Slot RetrySlot(uint16_t method, bool tlc, uint32_t chip)
{
    if (method == 5 || method == 7) return {0x4FC0, 64};
    if (method == 8 || method == 10) return {0x4848 + 32 * chip, 32};
    return tlc ? Slot{0x40E8 + 216 * chip, 216} : Slot{0x407C + 27 * chip, 27};
}

// Writes a decoded table of one chip into the port's folder when the run dumps its data.
void DumpRetryTable(MPFlowAction74051& f, const char* name, uint32_t chip, const uint8_t* data, size_t size)
{
    // Nothing is written unless u8OutputData is nonzero.
    if (!f.u8OutputData) return;
    // The name is the kind, then "CE", then the chip, such as SLC_Retry_TableCE0.bin. Because of
    // trunc, a later run replaces an earlier file of the same name.
    const std::string path = (PortDumpFolder(f) / (std::string(name) + "CE" + std::to_string(chip) + ".bin")).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    f.ofsFlowLog << "Write file name :" << path << std::endl;
}

// In this flow, true means the stage failed, so callers return Fail's result directly once the
// error code is set.
bool Fail(MPFlowAction74051& f, const char* text, const char* code)
{
    f.ofsFlowLog << text << std::endl;
    f.SetErrorInfo(code, "");
    return true;
}

} // namespace

// Returns false when every bank was programmed, and true after an error code was set.
bool MPFlowAction74051::BuildSCode()
{
    const uint32_t bankSize = stChip.u16SCodeBankSize;
    const uint16_t method = AFMI::LE16(pAFMI, AFMIPos::u16ProgramMethod);
    const uint32_t chips = gstProcData.FlashChipCount;
    const stDriveHandles& h = gstProcData.stHandles;
    // A bank smaller than one 48-byte row could not carry its header.
    if (bankSize < kRowBytes || pSCode == nullptr) return Fail(*this, "ERR :No sCode image to program", "E45");
    // The bank count rounds up: an image of 0x4800 bytes with 4096-byte banks needs 5 banks.
    const uint32_t banks = (u32SCodeLen + bankSize - 1) / bankSize;
    if (banks > kBanks) {
        ofsFlowLog << "ERR :sCode of " << std::dec << banks << " banks, the bank table holds " << kBanks << std::endl;
        SetErrorInfo("E45", "");
        return true;
    }

    // The working copy: the image in 32 zero-filled banks.
    std::vector<uint8_t> sCode(size_t{kBanks} * bankSize, 0);
    // Only u32SCodeLen bytes are copied, and the 32-bank check above keeps them inside the buffer.
    std::memcpy(sCode.data(), pSCode, u32SCodeLen);

    // Every slot must lie in a bank that is programmed below, or its table would not reach the flash;
    // method 11 has room for four chips (chip 4's SLC slot is TLC chip 0's).
    const bool readsTables = method == 5 || method == 7 || method == 8 || method == 10 || method == 11;
    if (readsTables) {
        if (method == 11 && chips > 4) {
            ofsFlowLog << "ERR :RetryMethod 11 holds the tables of 4 chips, the flash has " << std::dec << chips << std::endl;
            SetErrorInfo("EA0", "");
            return true;
        }
        for (uint32_t chip = 0; chip < chips; ++chip)
            for (bool tlc : {false, true}) {
                const Slot slot = RetrySlot(method, tlc, chip);
                // Method 11's chip 3 TLC slot spans 0x4370 to 0x4448, so with 4096-byte banks the
                // image must have at least 5 banks.
                if (slot.offset + slot.size <= banks * bankSize) continue;
                ofsFlowLog << "ERR :Read retry slot 0x" << std::hex << slot.offset << " of CE" << std::dec << chip
                           << " lies past the sCode of " << u32SCodeLen << " bytes" << std::endl;
                SetErrorInfo("EA0", "");
                return true;
            }
    }

    // One 4096-byte read buffer is reused for every chip and kind.
    std::vector<uint8_t> stored(4096, 0);
    if (method == 5 || method == 7) {
        ofsFlowLog << "RetryMethod = " << std::dec << method << std::endl;
        for (uint32_t chip = 0; chip < chips; ++chip) {
            if (!clUFDFunction.GetReadRetryTable(stored.data(), static_cast<uint8_t>(chip), static_cast<uint8_t>(method),
                                                 0x200, h.hVolume, h.hPipeIn, h.hPipeOut))
                return Fail(*this, "        Get Read Retry Table Fail. ", "EA0");
            ofsFlowLog << "        Get Read Retry Table Pass. " << std::endl;
            // Every chip writes the same 64 bytes at 0x4FC0, so the sCode carries the table of the
            // last chip read.
            std::memcpy(sCode.data() + 0x4FC0, stored.data(), 64);
        }
    } else if (method == 11) {
        const auto logLine = [this](const std::string& line) { ofsFlowLog << line << std::endl; };
        for (bool tlc : {false, true}) {
            const std::string kind = tlc ? "TLC" : "SLC";
            // SLC tables are read at 0x220 and TLC tables at 0x200. SLC is done for all chips
            // before TLC starts.
            const uint32_t address = tlc ? 0x200 : 0x220;
            const size_t storedBytes = tlc ? retry::kTlcStoredBytes : retry::kSlcStoredBytes;
            for (uint32_t chip = 0; chip < chips; ++chip) {
                if (!clUFDFunction.GetReadRetryTable(stored.data(), static_cast<uint8_t>(chip), 11, address, h.hVolume,
                                                     h.hPipeIn, h.hPipeOut))
                    return Fail(*this, ("        Get Read " + kind + " Retry Table CMD Fail-1. ").c_str(), "EA0");
                const Slot slot = RetrySlot(method, tlc, chip);
                std::vector<uint8_t> table(slot.size, 0);
                // Only the first storedBytes bytes of the read are decoded, and the decoder logs
                // through logLine into the flow log.
                if (!retry::DecodeRetryTableSlcTlc(std::span(stored.data(), storedBytes), table, logLine))
                    return Fail(*this, ("        Get Read " + kind + " Retry Table Fail-2. ").c_str(), "EA0");
                ofsFlowLog << "        Get Read " << kind << " Retry Table Pass. " << std::endl;
                std::memcpy(sCode.data() + slot.offset, table.data(), table.size());
                // The sCode gets slot.size bytes (27 or 216). The dump is then zero-padded: SLC to
                // 108 bytes, TLC to kTlcTableBytes.
                table.resize(tlc ? retry::kTlcTableBytes : 108, 0);   // the SLC dump keeps its 108-byte size
                DumpRetryTable(*this, tlc ? "TLC_Retry_Table" : "SLC_Retry_Table", chip, table.data(), table.size());
            }
        }
    } else if (method == 8 || method == 10) {
        ofsFlowLog << "RetryMethod = " << std::dec << method << std::endl;
        const auto trace = [](const std::string& line) { SendTrace(line); };
        for (uint32_t chip = 0; chip < chips; ++chip) {
            uint8_t table[retry::kHynixTableBytes];
            const auto read = [&](uint32_t address) {
                return clUFDFunction.GetReadRetryTable(stored.data(), static_cast<uint8_t>(chip),
                                                       static_cast<uint8_t>(method), address, h.hVolume, h.hPipeIn,
                                                       h.hPipeOut);
            };
            const auto decode = [&] {
                return retry::DecodeRetryTable(std::span(stored.data(), retry::kHynixStoredBytes), table, trace);
            };
            if (!read(0x200)) return Fail(*this, "        Get Read Retry Table CMD Fail-1. ", "EA0");
            // If the read at 0x200 does not decode, the table is read again at 0x100 and decoded
            // once more. The chip fails only when that second read or decode also fails.
            if (!decode() && (!read(0x100) || !decode()))
                return Fail(*this, "        Get Read Retry Table Fail-2. ", "EA0");
            ofsFlowLog << "        Get Read Retry Table Pass. " << std::endl;
            const Slot slot = RetrySlot(method, false, chip);
            // Only the 32-byte slot reaches the sCode, while the dump below writes the whole
            // table.
            std::memcpy(sCode.data() + slot.offset, table, slot.size);
            DumpRetryTable(*this, "Hynix_F16_Retry_Table", chip, table, sizeof table);
        }
    }

    // Banks 1 onward: each block's row of the bank table heads the bank, and each entry of the row
    // names the page of one part of it.
    uint8_t spare[64];
    // Every page of banks 1 onward carries spare bytes of 0xFD.
    std::memset(spare, 0xFD, sizeof spare);
    ofsFlowLog << "RDNT Byte :" << std::endl;
    DumpHexToLog(ofsFlowLog, spare, sizeof spare);
    const uint32_t pageBytes = PageBytes(gstProcData);
    std::vector<uint8_t> bank(bankSize, 0);
    // Bank 0 is not programmed here; the loop starts at bank 1.
    for (uint32_t i = 1; i < banks; ++i) {
        std::memcpy(bank.data(), sCode.data() + size_t{i} * bankSize, bankSize);
        for (uint32_t k = 0; k < stChip.u16SysDataCopies && k < stChip.stTable.size(); ++k) {
            // Bank i's row starts at entry 8 × i of block k's table, so bank 2 uses entries 16 to
            // 23.
            const stSysTableEntry* row = stChip.stTable[k].data() + kRowEntries * i;
            // Each block's copy of the bank gets its own row in its first 48 bytes before its
            // parts are written, so the rows differ from block to block.
            for (uint32_t j = 0; j < kRowEntries; ++j) PutBankEntry(bank.data() + 6 * j, row[j]);
            // The first entry's repeat sets the part size for the whole row: a repeat of 4 gives
            // 4096-byte parts, and part j starts at byte 4096 × j.
            const uint32_t part = 1024u * BankRepeat(row[0]);
            // The row ends at the first entry whose repeat is zero.
            for (uint32_t j = 0; j < kRowEntries && BankRepeat(row[j]) != 0; ++j) {
                // A part must lie inside the bank and fit its page.
                if (part == 0 || part > pageBytes || (j + 1) * part > bankSize) {
                    ofsFlowLog << "ERR :Bank " << std::dec << i << " entry " << j << " of " << part
                               << " bytes does not fit a bank of " << bankSize << " bytes on pages of " << pageBytes
                               << std::endl;
                    SetErrorInfo("E45", "");
                    return true;
                }
                // The spare bytes are sent again before each part.
                if (!SetSpareBytesOrFail(*this, spare, "E44")) return true;
                for (uint32_t copy = 0; copy < SystemPageCopies(*this); ++copy) {
                    ofsFlowLog << "Program sCode data [" << std::dec << i << "][" << j << "]" << std::endl;
                    // Plane copy n of a part goes PlaneCopyOffset × n pages past the entry's page.
                    if (!ProgramSysDataPage(bank.data() + j * part, part, BankPage(row[j]) + copy * PlaneCopyOffset(*this),
                                            BankOption(row[j]), "sCode"))
                        return Fail(*this, "ERR :Program and Read device info data fail.", "E45");
                }
            }
        }
    }
    // Every bank of every system block was written, so the stage reports no failure.
    return false;
}

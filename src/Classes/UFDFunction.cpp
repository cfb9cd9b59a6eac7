/*
 * Builds the station's drive operations on top of UFDCommand: each method that talks to the drive
 * builds its own UFDCommand from the selected part's record and an environment whose sense output
 * points at this object, then sends one or more SCSI or vendor commands. The code-state methods
 * read the firmware's code info and map its state word and project code to a state. The capacity
 * methods derive a usable size from READ CAPACITY and the boot sector and keep it for ReadSectors.
 * The erase, scan and full read-write methods split a block range into runs and merge each run's
 * reply into one invalid-block list. Pure helpers build the FMC block from the record and pick an
 * intact read-retry table out of a reply.
 */
#include "UFDFunction.h"
#include "VolumeReader.h"

#include "AFMI.h"
#include "VendorCommands.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {
// READ CAPACITY replies are big-endian, while boot-sector and partition-table fields are
// little-endian, hence both readers.
uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetLE32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// A boot sector or MBR ends with the bytes 0x55, 0xAA at offsets 510 and 511.
bool HasBootSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }
// Returns a - b, or 0 once b reaches a. For example a = 100 and b = 150 give 0, so a derived
// capacity never wraps around below zero.
uint32_t SubtractClamped(uint32_t a, uint64_t b) { return b >= a ? 0 : static_cast<uint32_t>(a - b); }
// An NTFS or exFAT boot sector has other data where a FAT boot sector has its reserved and FAT sizes.
bool HasFATArea(const uint8_t* sector) {
    const VolumeLayout::Kind kind = VolumeLayout::SignatureKind(sector);
    return kind != VolumeLayout::kNTFS && kind != VolumeLayout::kExFAT;
}

// Appends the entries of one run's reply to the caller's list. False when the reply is malformed
// (claims more entries than it can hold) or the list has no room for them; the list then holds what fit.
bool AppendRunList(tstInvalidBlockList& list, uint32_t& total, const uint8_t* reply, uint32_t replyLength) {
    // A reply starts with a big-endian entry count followed by 2-byte entries. The list uses the
    // same layout: its count is in bytes 0-1 and entry i is at byte 2 + 2i.
    const uint32_t count = (uint32_t{reply[0]} << 8) | reply[1];
    // A reply of replyLength bytes has room for (replyLength - 2) / 2 entries, for example 4095 in
    // 8192 bytes. A larger count is taken as malformed and nothing is copied.
    if (count > (replyLength - 2) / 2) return false;
    const uint32_t room = UFDVendor::kBlockListMaxEntries - total;
    const uint32_t taken = std::min(count, room);
    // Entries are copied byte for byte, so they keep the reply's byte order and the order of the
    // runs.
    std::memcpy(list.data() + 2 + 2 * total, reply + 2, 2 * taken);
    total += taken;
    return taken == count;
}
// The block the erase commands of a range start at. In mode 3 (two planes, the second half a chip
// further) a command names plane pairs by their first block and a range counts the blocks of both
// planes, so the blocks S to S + N - 1 are the pairs S / 2 to (S + N) / 2 - 1: a range behind block 0
// (the device region behind the SLC region) starts at pair S / 2, or the pairs S / 2 to S - 1 would
// fall between it and the range before it and never be erased.
uint32_t FirstEraseBlock(uint8_t mode, uint32_t firstBlock) { return mode == 3 ? firstBlock / 2 : firstBlock; }
// Stores the count big-endian in bytes 0-1. The run methods write 0 before they start and the
// final total when they finish.
void WriteListCount(tstInvalidBlockList& list, uint32_t total) {
    list[0] = static_cast<uint8_t>(total >> 8);
    list[1] = static_cast<uint8_t>(total);
}
// Accepts one to four hex digits with no prefix or sign: "1A2f" gives 0x1A2F, while "", "0x12" and
// "12345" fail. On failure value is left unchanged.
bool ParseHex16(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    value = static_cast<uint16_t>(v);
    return true;
}
} // namespace

// --- pure helpers ----------------------------------------------------------------------------------

tstFMCBlock DefaultFMCBlock() {
    // The block is zeroed first so that every field not set below reads 0. These defaults are
    // where BuildFMCBlock starts, and FMC_COMMON sets the ECC bytes back to these same values.
    tstFMCBlock f;
    std::memset(&f, 0, sizeof f);
    f.u8MapFm0Byte0 = 0x10;
    f.u8MapFm0Byte1 = 0x32;
    f.u8MapFm0Byte2 = 0x54;
    f.u8MapFm0Byte3 = 0x76;
    f.u8CtrlFm0Byte1 = 0x80;
    f.u8CtrlFm0Byte3 = 1;
    f.u8CtrlFm1Byte0 = 0x66;
    f.u8CtrlFm1Byte1 = 0x66;
    f.u8CtrlFm2Byte0 = 0x80;
    f.u8CtrlFm2Byte3 = 2;
    f.u8CtrlEccByte0 = 6;
    f.u8CtrlEccByte3 = 0x80;
    f.u8CnfgFm0Byte2 = 7;
    f.u8CnfgDummyFmByte1 = 0x28;
    f.u8NumByteRwByte2 = 8;
    f.u8AddrFm1Byte2 = 0x20;
    f.u8AddrFm1Byte3 = 0x35;
    return f;
}

void BuildFMCBlock(const uint8_t* a, uint8_t fmcMode, uint8_t planeMode, uint8_t sysBlkSearchFlag, tstFMCBlock& f) {
    auto B = [a](size_t pos) { return AFMI::Byte(a, pos); };
    f = DefaultFMCBlock();
    // Byte 30 keeps only the two low bits of the option byte, and byte 31 is the caller's
    // system-block search flag.
    f.u8Byte28_31[2] = B(AFMIPos::u8FmcOption59) & 0x03;
    f.u8Byte28_31[3] = sysBlkSearchFlag;
    // The 0x40 mode bit is set only for plane modes 2 and 4, and only when bit 3 of the plane type
    // is set.
    if ((planeMode == 2 || planeMode == 4) && (B(AFMIPos::u8PlaneType) & 0x08)) f.u8ModeSw |= 0x40;
    f.u8Byte28_31[0] = B(AFMIPos::u16TwoPlaneOption);
    f.u8Byte28_31[1] = B(AFMIPos::u16TwoPlaneOption + 1);
    const uint8_t cell = B(AFMIPos::u8CellType) & 0x0F;
    if (cell == 1 || cell == 2) {
        f.u8CnfgFm0Byte3 = (B(AFMIPos::u8FmcFlags) & 0x08) ? 0x30 : 0x10;
        f.u8ModeSw |= 0x01;
    }
    const uint8_t node = B(AFMIPos::u8ProcessNode);
    // Process node values 1 to 3 go into bits 4-5 of the mode switch. Any other value leaves those
    // bits at 0.
    if (node >= 1 && node <= 3) f.u8ModeSw |= static_cast<uint8_t>(node << 4);
    if (B(AFMIPos::u8FmcMode) & 0x02) f.u8ModeSw |= 0x80;
    if (B(AFMIPos::u8FmcMode) & 0x01) f.u8ModeSw |= 0x08;
    if (B(AFMIPos::u8FmcFlags) & 0x01) f.u8ModeSw |= 0x04;
    // The page size code fills bits 5-6 and the record's config bits fill bits 0-2. For example,
    // code 2 with config 5 gives 0x45.
    f.u8CnfgFm0Byte0 = static_cast<uint8_t>(((B(AFMIPos::u8PageSizeCode) & 0x03) << 5) | (B(AFMIPos::u8FmcCnfg0) & 0x07));
    // Bits 3-5 of the plane type select the top bit put over the pages-per-block exponent: 1 sets
    // 0x40, 2 sets 0x80, and any other value keeps the default 7.
    const uint8_t planeShift = (B(AFMIPos::u8PlaneType) >> 3) & 0x07;
    if (planeShift == 1) f.u8CnfgFm0Byte2 = B(AFMIPos::u8PagesPerBlockLog2) | 0x40;
    else if (planeShift == 2) f.u8CnfgFm0Byte2 = B(AFMIPos::u8PagesPerBlockLog2) | 0x80;
    // The record's system-info bits are merged before the mode switch, so FMC_SAFE and FMC_COMMON
    // still decide bit 5 of this byte afterwards.
    f.u8CnfgFm0Byte3 |= B(AFMIPos::u8SysInfo77);

    switch (fmcMode) {
    case FMC_NORMAL:
        // Normal mode takes its timing and ECC bytes from the record. Bit 0 of control byte 1 is
        // copied from bit 3 of the FMC mode byte, and control byte 3 always keeps bit 0 set.
        f.u8CtrlFm0Byte1 = static_cast<uint8_t>(0x80 | ((B(AFMIPos::u8FmcMode) >> 3) & 0x01));
        f.u8CtrlFm0Byte3 = B(AFMIPos::u8FmcCtrl0B3) | 0x01;
        f.u8CtrlFm1Byte0 = B(AFMIPos::u8ReadWaitCycle);
        f.u8CtrlFm1Byte1 = B(AFMIPos::u8FmcCtrl1B1);
        f.u8CtrlEccByte0 = B(AFMIPos::u8EccCtrl0);
        f.u8CtrlEccByte1 = B(AFMIPos::u8EccCtrl1) | 0x10;
        f.u8CtrlEccByte3 = B(AFMIPos::u8EccCtrl3);
        break;
    case FMC_SAFE:
        f.u8CnfgFm0Byte3 &= static_cast<uint8_t>(~0x20);
        break;
    case FMC_COMMON:
    case FMC_SAFEINFO:
        f.u8CtrlEccByte0 = 6;
        f.u8CtrlEccByte3 = 0x80;
        f.u8CnfgFm0Byte3 |= 0x20;
        break;
    case FMC_DISECC_AND_CONV:
        // This clears bits 0 and 7 of control byte 3, sets bit 1 of ECC byte 1 and fills the dummy
        // byte with 0xFF.
        f.u8CtrlFm0Byte3 &= static_cast<uint8_t>(~0x81);
        f.u8CtrlEccByte1 |= 0x02;
        f.u8CnfgDummyFmByte3 = 0xFF;
        break;
    default:
        break;
    }
    // This step comes after the switch, so it applies in every FMC mode.
    if (B(AFMIPos::u8FmcCtrl0B2) & 0x80) f.u8CtrlFm0Byte2 |= 0x40;
}

// The reply holds up to eight 128-byte copies starting at byte 2. Each copy is 64 table bytes
// followed by their 64 complements, and the first copy in which every pair XORs to 0xFF is used.
bool ExtractReadRetryTable(const uint8_t* reply, uint32_t replyLength, uint8_t* out64) {
    for (uint32_t copy = 0; copy < 8; ++copy) {
        const uint32_t base = 2 + copy * 128;
        // Copies that would run past replyLength are not checked. With 1026 bytes all eight fit,
        // since the last one starts at byte 898.
        if (base + 128 > replyLength) break;
        bool intact = true;
        for (uint32_t i = 0; i < 64 && intact; ++i) intact = (reply[base + i] ^ reply[base + 64 + i]) == 0xFF;
        if (intact) {
            std::memcpy(out64, reply + base, 64);
            return true;
        }
    }
    return false;
}

// --- object ----------------------------------------------------------------------------------------

UFDFunction::UFDFunction(const UFDEnvironment& env) : m_Env(env) {}

// The environment is copied so each command reports its sense into m_LastSense, which
// FirmwareRefusedVendorCommands then reads. Because a command clears that sense when it succeeds,
// it always describes the latest command.
UFDEnvironment UFDFunction::CommandEnv() {
    UFDEnvironment env = m_Env;
    env.senseOut = &m_LastSense;
    return env;
}

bool UFDFunction::FirmwareRefusedVendorCommands() const {
    // In SCSI sense data, ASC 0x20 means an invalid operation code and 0x24 an invalid field in
    // the CDB, both under ILLEGAL REQUEST.
    return m_LastSense.Valid && m_LastSense.Key == SENSE_KEY_ILLEGAL_REQUEST &&
           (m_LastSense.ASC == 0x20 || m_LastSense.ASC == 0x24);
}

void UFDFunction::KeepCodeInfo(const uint8_t* reply32) {
    // The whole kept buffer is cleared before the 32 reply bytes are copied in, so any bytes
    // beyond 32 read as zero.
    std::memset(m_u8LastCodeInfo, 0, sizeof m_u8LastCodeInfo);
    std::memcpy(m_u8LastCodeInfo, reply32, 32);
}

bool UFDFunction::CodeInfoCommand(uint8_t sub, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // The output is zeroed before sending, so a failed command leaves 32 zero bytes and keeps the
    // previous code info unchanged.
    std::memset(out32, 0, 32);
    UFDCommand cmd(m_pAFMI, CommandEnv());
    // ReturnToBCode has its own command builder; the other sub-functions share VendorCodeInfo with
    // a 32-byte reply.
    const bool ok = sub == UFDVendor::kSubReturnToBCode ? cmd.VendorReturnToBCode(out32, hVolume, hIn, hOut)
                                                        : cmd.VendorCodeInfo(sub, out32, 32, hVolume, hIn, hOut);
    if (!ok) return false;
    KeepCodeInfo(out32);
    return true;
}

bool UFDFunction::GetCodeInfo(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    return CodeInfoCommand(UFDVendor::kSubCodeInfo, out32, hVolume, hIn, hOut);
}

bool UFDFunction::SwitchCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    return CodeInfoCommand(UFDVendor::kSubSwitchCode, out32, hVolume, hIn, hOut);
}

bool UFDFunction::ReturnToBCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    return CodeInfoCommand(UFDVendor::kSubReturnToBCode, out32, hVolume, hIn, hOut);
}

int UFDFunction::GetCodeState(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    stCodeInfo info{};
    uint8_t* raw = reinterpret_cast<uint8_t*>(&info);
    const bool ok = GetCodeInfo(raw, hVolume, hIn, hOut);
    // The raw reply is copied out even when the read fails, in which case it is all zeros.
    if (out32) std::memcpy(out32, raw, 32);
    if (!ok) return CODE_STATE_UNKNOWN;
    int state = CODE_STATE_UNKNOWN;
    switch (info.StateWord()) {
    case UFDVendor::kStateWordBCode: state = CODE_STATE_BCODE; break;
    case UFDVendor::kStateWordMCode: state = CODE_STATE_MCODE; break;
    case UFDVendor::kStateWordSCode: state = CODE_STATE_SCODE; break;
    default: break;
    }
    // A reply from another project overrides the state word, so a foreign firmware is never
    // reported as B, M or S code.
    if (info.ProjectCode() != UFDVendor::kProjectCode) state = CODE_STATE_OTHER_PROJECT;
    return state;
}

// Succeeds only when the switch command is accepted and the state read afterwards matches
// wantedState.
bool UFDFunction::SwitchCodeState(int wantedState, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    uint8_t reply[32];
    if (!SwitchCode(reply, hVolume, hIn, hOut)) return false;
    return GetCodeState(out32, hVolume, hIn, hOut) == wantedState;
}

bool UFDFunction::ResetToBCode(int wantedState, uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    uint8_t reply[32];
    // The return-to-B-code result is ignored. Only the code state read afterwards decides the
    // outcome.
    ReturnToBCode(reply, hVolume, hIn, hOut);
    return GetCodeState(out32, hVolume, hIn, hOut) == wantedState;
}

bool UFDFunction::DownloadCode(int source, const uint8_t* image, uint32_t length, const std::string& path,
                               UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    std::vector<uint8_t> code;
    switch (source) {
    case DOWNLOAD_FROM_MEMORY:
        // A null image is accepted only with length 0, which gives an empty download.
        if (!image && length) return false;
        if (length > 0xFFFF) return false;
        code.assign(image, image + length);
        break;
    case DOWNLOAD_FROM_FILE: {
        std::ifstream file(path, std::ios::binary);
        // A file that cannot be opened or read throws, while a file that is too large just returns
        // false.
        if (!file) throw std::ios_base::failure("cannot open " + path);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < 0 || size > 0xFFFF) return false;
        file.seekg(0);
        code.resize(static_cast<size_t>(size));
        if (!file.read(reinterpret_cast<char*>(code.data()), size)) throw std::ios_base::failure("cannot read " + path);
        break;
    }
    case DOWNLOAD_FROM_CODEBANK:
        // The code bank is read at section 2.
        if (!ReadCodeBankSection(path, code, 2)) return false;
        break;
    default:
        return false;
    }
    if (code.size() > 0xFFFF) return false;   // the download length field holds 16 bits

    UFDCommand cmd(m_pAFMI, CommandEnv());
    bool sent = false;
    // Up to three attempts, with 30 ms between them. Each attempt downloads the code and then asks
    // for a switch to M code, and the first attempt that reaches M code returns that attempt's
    // download result. So a failed download whose switch still succeeds returns false without
    // another attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) m_Env.sleeper->sleepMs(30);
        sent = cmd.VendorDownloadCode(code.data(), static_cast<uint32_t>(code.size()), hVolume, hIn, hOut);
        if (SwitchCodeState(CODE_STATE_MCODE, nullptr, hVolume, hIn, hOut)) return sent;
    }
    return false;
}

bool UFDFunction::RebootToSCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorRebootToSCode(hVolume, hIn, hOut);
}

bool UFDFunction::Reboot(uint8_t mode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorReboot(mode, hVolume, hIn, hOut);
}

bool UFDFunction::RebootOnDisconnect(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    return Reboot(UFDVendor::kRebootOnDisconnect, hVolume, hIn, hOut);
}

bool UFDFunction::GetStatus(uint8_t* out, uint8_t length, int kind, uint16_t value, uint8_t selector,
                            UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorGetStatus(out, length, kind, value, selector, hVolume, hIn, hOut);
}

bool UFDFunction::ReadDeviceTag(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorReadDeviceTag(out32, hVolume, hIn, hOut);
}

// --- sectors ---------------------------------------------------------------------------------------

uint32_t UFDFunction::GetDiskCapacityMB(bool raw, bool mbr, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    uint8_t cap[8] = {};
    // The first four reply bytes are read big-endian as the sector count c. A failed READ CAPACITY
    // returns 0 and leaves the kept capacity unchanged.
    if (!cmd.ScsiReadCapacity(cap, hVolume, hIn, hOut)) return 0;
    uint32_t c = GetBE32(cap);
    if (!raw) {
        uint8_t sector[512] = {};
        // With mbr set, the boot sector is expected at sector 64, and those 64 sectors in front of
        // it are subtracted.
        if (cmd.ScsiReadSector(sector, mbr ? 64 : 0, 1, hVolume, hIn, hOut) && HasBootSignature(sector)) {
            if (mbr) c = SubtractClamped(c, 64);
            if (HasFATArea(sector)) {
                const uint32_t reserved = GetLE16(sector + 14);
                uint32_t perFat = GetLE16(sector + 22);
                if (perFat == 0) perFat = GetLE32(sector + 36);
                // Subtracts the reserved sectors and two FATs, using the 16-bit sectors-per-FAT
                // field or the 32-bit one when that is 0. For example, c = 1,000,000 with mbr, 32
                // reserved sectors and 1000 per FAT gives 1,000,000 - 64 - 2032 = 997,904 sectors,
                // which is 487 MiB.
                c = SubtractClamped(c, uint64_t{reserved} + 2ull * perFat);
            }
        }
    }
    // The kept capacity places the guard sector that ReadSectors reads around each read.
    m_u32Capacity = c;
    if (m_USBStorType != "CDROM" && c >= 8192) {
        uint8_t scratch[512];
        cmd.ScsiReadSector(scratch, c - 8192, 1, hVolume, hIn, hOut);
    }
    // 2048 sectors of 512 bytes make one MiB, and the division rounds down.
    return c / 2048;
}

uint32_t UFDFunction::GetPartitionCapacityMB(bool& valid, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    valid = false;
    UFDCommand cmd(m_pAFMI, CommandEnv());
    uint8_t cap[8] = {};
    if (!cmd.ScsiReadCapacity(cap, hVolume, hIn, hOut)) return 0;
    uint32_t c = GetBE32(cap);
    uint8_t sector[512] = {};
    uint32_t start = 0;
    // Sector 0 counts as an MBR when it has the boot signature, no file-system signature, and a
    // first entry whose boot flag is 0x00 or 0x80. The partition then starts at that entry's start
    // LBA at byte 454; otherwise the volume starts at sector 0.
    if (cmd.ScsiReadSector(sector, 0, 1, hVolume, hIn, hOut) && HasBootSignature(sector) &&
        VolumeLayout::SignatureKind(sector) == VolumeLayout::kUnknown && (sector[446] == 0x00 || sector[446] == 0x80))
        start = GetLE32(sector + 454);
    std::memset(sector, 0, sizeof sector);
    if (cmd.ScsiReadSector(sector, start, 1, hVolume, hIn, hOut) && HasBootSignature(sector)) {
        // A root-entry count of 0 (bytes 17-18) selects the 32-bit sectors-per-FAT field at byte
        // 36 over the 16-bit one at byte 22.
        const uint32_t perFat = GetLE16(sector + 17) != 0 ? GetLE16(sector + 22) : GetLE32(sector + 36);
        // Subtracts the partition start, plus the reserved sectors and two FATs for a FAT volume.
        // For example, start 2048, 32 reserved sectors and 1000 per FAT remove 4080 sectors. valid
        // is set only when the boot sector was read and signed.
        c = SubtractClamped(c, uint64_t{start} + (HasFATArea(sector) ? GetLE16(sector + 14) + 2ull * perFat : 0));
        valid = true;
    }
    m_u32Capacity = c;
    return c / 2048;
}

bool UFDFunction::ReadSectors(uint8_t* out, uint32_t firstSector, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    const uint32_t k = m_u32Capacity;
    // When no capacity has been kept yet (or it was 0), the read goes out with no guard reads.
    if (k == 0) return cmd.ScsiRead10(out, firstSector, count, hVolume, hIn, hOut);
    // The guard is 8192 sectors below the kept capacity, or sector 0 for a drive smaller than
    // that. Its first read is ignored, but the read after the wanted read counts.
    const uint32_t guard = k >= 8192 ? k - 8192 : 0;
    uint8_t scratch[512];
    cmd.ScsiReadSector(scratch, guard, 1, hVolume, hIn, hOut);
    const bool wanted = cmd.ScsiRead10(out, firstSector, count, hVolume, hIn, hOut);
    const bool after = cmd.ScsiReadSector(scratch, guard, 1, hVolume, hIn, hOut);
    return wanted && after;   // a failed wanted read stays failed
}

bool UFDFunction::WriteSectors(const uint8_t* in, uint32_t firstSector, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.ScsiWrite10(in, firstSector, count, hVolume, hIn, hOut);
}

bool UFDFunction::WriteSectorsVerify(const uint8_t* buffer, uint32_t firstSector, bool verifyOnly, uint64_t sectorCount,
                                     UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    auto writeBuf = std::make_unique<uint8_t[]>(UFD_DATA_BUFFER_SIZE);
    auto readBuf = std::make_unique<uint8_t[]>(UFD_DATA_BUFFER_SIZE);
    uint64_t address = firstSector;
    const uint8_t* src = buffer;
    while (sectorCount > 0) {
        // Works in chunks of at most 128 sectors, the limit of one READ/WRITE(10). For example,
        // 300 sectors go out as 128, 128 and 44.
        const uint16_t part = static_cast<uint16_t>(std::min<uint64_t>(sectorCount, 128));
        const uint32_t bytes = part * 512u;
        if (address > 0xFFFFFFFFull) return false;   // beyond what READ/WRITE(10) can address
        const uint32_t lba = static_cast<uint32_t>(address);
        std::memcpy(writeBuf.get(), src, bytes);
        // With verifyOnly the write is skipped and only the drive's current contents are compared
        // with buffer. The TEST UNIT READY results around a write are ignored.
        if (!verifyOnly) {
            PumpMessages();
            cmd.ScsiTestUnitReady(hVolume, hIn, hOut);
            if (!cmd.ScsiWrite10(writeBuf.get(), lba, part, hVolume, hIn, hOut)) return false;
            PumpMessages();
            cmd.ScsiTestUnitReady(hVolume, hIn, hOut);
        }
        std::memset(readBuf.get(), 0, bytes);
        if (!cmd.ScsiRead10(readBuf.get(), lba, part, hVolume, hIn, hOut)) return false;
        // Any difference ends the call at once; sectors already written stay written.
        if (std::memcmp(writeBuf.get(), readBuf.get(), bytes) != 0) return false;
        address += part;
        src += bytes;
        sectorCount -= part;
    }
    return true;
}

bool UFDFunction::PumpMessages() {
    // Always returns true, whether or not a pump was given.
    if (m_Env.pumpMessages) m_Env.pumpMessages();
    return true;
}

// --- flash -----------------------------------------------------------------------------------------

bool UFDFunction::GetFlashID(uint8_t* out64, uint8_t startByte, uint8_t idLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorGetFlashID(out64, startByte, idLength, hVolume, hIn, hOut);
}

bool UFDFunction::SetFMC(const uint8_t* pAFMI, uint8_t fmcMode, uint8_t planeMode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    return SetFMC(pAFMI, fmcMode, false, planeMode, hVolume, hIn, hOut);
}

bool UFDFunction::SetFMC(const uint8_t* pAFMI, uint8_t fmcMode, bool countCE, uint8_t planeMode, UFDHandle hVolume,
                         UFDHandle hIn, UFDHandle hOut) {
    uint8_t count = 0;
    // Reads eight 8-byte ID slots and counts the chip enables whose first 6 bytes match the part's
    // flash ID. That count goes into command byte 4, and a failed ID read sends nothing.
    if (countCE) {
        constexpr uint8_t kIDLength = 6;
        uint8_t slots[64] = {};
        if (!GetFlashID(slots, 0, kIDLength, hVolume, hIn, hOut)) return false;
        for (int ce = 0; ce < 8; ++ce)
            if (std::memcmp(slots + 8 * ce, pAFMI + AFMIPos::u8FlashID, kIDLength) == 0) ++count;
    }
    tstFMCBlock block;
    // The block and the ID comparison use the pAFMI argument, while the command's geometry comes
    // from the object's selected record.
    BuildFMCBlock(pAFMI, fmcMode, planeMode, m_u8SysBlkSearchFlag, block);
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorSetFMC(reinterpret_cast<const uint8_t*>(&block), hVolume, hIn, hOut, count);
}

bool UFDFunction::EraseBlock(tstInvalidBlockList& list, uint8_t ce, uint8_t mode, uint8_t eraseOption, uint16_t pagesPerBlock,
                             uint32_t blockCount, uint32_t firstBlock, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut,
                             std::vector<EraseRun>* sent) {
    // For example, mode 1 with firstBlock 0 and 250 blocks sends runs (0,100), (100,100) and
    // (200,50). Mode 2 with 500 blocks steps 200 blocks at a time, sending (0,100), (200,100) and
    // (400,50). Mode 3 with firstBlock 1000 and 300 blocks runs over pairs 500 to 649 as (500,100)
    // and (600,50).
    const uint32_t m = mode == 2 ? 2 : 1;
    const uint32_t step = mode == 2 ? 200 : 100;
    const uint64_t end = mode == 3 ? (uint64_t{firstBlock} + blockCount) / 2 : uint64_t{firstBlock} + blockCount;
    uint32_t total = 0;
    WriteListCount(list, 0);
    // The list count is already 0 when this refusal returns.
    if (end > 0x10000) return false;   // block numbers are 16 bits on the wire
    UFDCommand cmd(m_pAFMI, CommandEnv());
    std::vector<uint8_t> reply(UFDVendor::kEraseScanReplyLength);
    bool result = true;
    for (uint32_t b = FirstEraseBlock(mode, firstBlock), done = 0; b < end; b += step, done += step) {
        uint32_t run = 100;
        // The last run takes what is left: the remaining pairs in mode 3, or the remaining blocks
        // divided by m. In mode 3 the done counter is not used.
        if (b + step >= end) run = mode == 3 ? static_cast<uint32_t>(end - b) : (blockCount - done) / m;
        std::fill(reply.begin(), reply.end(), 0);
        result = cmd.VendorEraseRun(ce, static_cast<uint16_t>(b), static_cast<uint16_t>(run), pagesPerBlock, eraseOption,
                                    UFDVendor::kTimeoutErase, reply.data(), hVolume, hIn, hOut);
        if (!result) break;
        // A run is recorded in sent only after the drive accepted it, so sent lists exactly the
        // runs that were erased.
        if (sent) sent->push_back({static_cast<uint16_t>(b), static_cast<uint16_t>(run)});
        if (!AppendRunList(list, total, reply.data(), UFDVendor::kEraseScanReplyLength)) {
            result = false;
            break;
        }
    }
    WriteListCount(list, total);
    return result;
}

bool UFDFunction::EraseBlockSkipList(tstInvalidBlockList& list, uint8_t ce, uint8_t mode, std::vector<uint16_t> skipList,
                                     uint8_t eraseOption, uint16_t pagesPerBlock, uint32_t blockCount, uint32_t firstBlock,
                                     UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::vector<EraseRun>* sent) {
    const int64_t m = mode == 2 ? 2 : 1;
    const int64_t s = FirstEraseBlock(mode, firstBlock);
    // last is the final block, or in mode 3 the final pair, that a gap may reach. In mode 2 it is
    // the first block of the last pair.
    const int64_t last = mode == 1   ? s + blockCount - 1
                         : mode == 2 ? s + blockCount - 2
                                     : (int64_t{firstBlock} + blockCount) / 2 - 1;
    // Mode 3 keeps the low 10 bits of each skip entry, and mode 2 clears bit 0 so an entry names
    // the first block of its pair. Sorting and removing duplicates afterwards lets one walk handle
    // each gap once.
    for (auto& b : skipList) {
        if (mode == 3) b &= 0x3FF;
        else if (mode == 2) b &= static_cast<uint16_t>(~1u);
    }
    std::sort(skipList.begin(), skipList.end());
    skipList.erase(std::unique(skipList.begin(), skipList.end()), skipList.end());

    uint32_t total = 0;
    WriteListCount(list, 0);
    if (last > 0xFFFF) return false;
    UFDCommand cmd(m_pAFMI, CommandEnv());
    std::vector<uint8_t> reply(UFDVendor::kEraseScanReplyLength);
    bool result = true;
    auto eraseGap = [&](int64_t from, int64_t to) {
        if (to < from) return true;
        std::fill(reply.begin(), reply.end(), 0);
        // The count is the number of steps of m from from to to. For example, mode 2 from 0 to 98
        // gives 50 pairs.
        const uint16_t count = static_cast<uint16_t>((to - from) / m + 1);
        result = cmd.VendorEraseRun(ce, static_cast<uint16_t>(from), count, pagesPerBlock, eraseOption,
                                    UFDVendor::kTimeoutEraseSkipList, reply.data(), hVolume, hIn, hOut);
        if (result && sent) sent->push_back({static_cast<uint16_t>(from), count});
        if (result && !AppendRunList(list, total, reply.data(), UFDVendor::kEraseScanReplyLength)) result = false;
        return result;
    };
    int64_t start = s;
    bool walking = true;
    // Each skipped entry closes the gap before it and restarts the walk just past itself. For
    // example, mode 1 over 0..99 skipping 10 and 50 erases 0..9, 11..49 and 51..99 as runs of 10,
    // 39 and 49. An entry below the current start yields an empty gap, which counts as success.
    for (uint16_t listed : skipList) {
        const int64_t b = listed;
        if (b > last) {   // the gap runs to the end of the range; nothing after it
            walking = eraseGap(start, last);
            start = last + 1;
            break;
        }
        // A skip entry of 0 erases no gap, since nothing lies before it.
        if (b != 0 && !eraseGap(start, b - m)) {
            walking = false;
            break;
        }
        start = std::max(b + m, s);
    }
    // After an entry beyond the range, start is last + 1, so this final call is empty and
    // succeeds.
    if (walking) eraseGap(start, last);
    WriteListCount(list, total);
    return result;
}

bool UFDFunction::DetectOriginalInvalidBlock(tstInvalidBlockList& list, uint8_t ce, uint8_t option, uint16_t pagesPerBlock,
                                             uint32_t blockCount, uint32_t firstBlock, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    const uint64_t end = uint64_t{firstBlock} + blockCount;
    if (end > 0x10000) return false;
    UFDCommand cmd(m_pAFMI, CommandEnv());
    std::vector<uint8_t> reply(UFDVendor::kEraseScanReplyLength);
    uint32_t total = 0;
    // Scans in runs of 100 blocks, with the last run taking the rest. For example, 250 blocks from
    // 0 are scanned as (0,100), (100,100) and (200,50).
    for (uint32_t b = firstBlock, done = 0; end > b; b += 100, done += 100) {
        const uint32_t run = end <= uint64_t{b} + 100 ? blockCount - done : 100;
        std::fill(reply.begin(), reply.end(), 0);
        if (!cmd.VendorScanRun(ce, static_cast<uint16_t>(b), static_cast<uint16_t>(run), pagesPerBlock, option, reply.data(),
                               hVolume, hIn, hOut))
            return false;
        if (!AppendRunList(list, total, reply.data(), UFDVendor::kEraseScanReplyLength)) return false;
    }
    WriteListCount(list, total);
    return true;
}

bool UFDFunction::ReadPhyicalPage(uint8_t* out, uint8_t ce, bool guard, uint8_t kib, uint8_t option, uint32_t pageAddress,
                                  UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    if (!guard) return cmd.VendorReadPage(out, ce, pageAddress, option, kib, hVolume, hIn, hOut);
    // The first page of the chip enable's last block, addressed as every page is (block << s).
    const uint8_t shift = AFMI::BlockPageShift(m_pAFMI);
    // For example, 1024 blocks and a shift of 8 give guard page 1023 << 8 = 261,888. A shift of 32
    // or more uses page 0.
    const uint32_t guardPage = shift < 32 ? (uint32_t{cmd.u16Blocks} - 1) << shift : 0;
    std::vector<uint8_t> scratch(kib * 1024u);
    // The guard page is read before and after the wanted page. The first result is ignored, but
    // the one after counts.
    cmd.VendorReadPage(scratch.data(), ce, guardPage, option, kib, hVolume, hIn, hOut);
    const bool wanted = cmd.VendorReadPage(out, ce, pageAddress, option, kib, hVolume, hIn, hOut);
    const bool after = cmd.VendorReadPage(scratch.data(), ce, guardPage, option, kib, hVolume, hIn, hOut);
    return wanted && after;   // a failed wanted read stays failed
}

bool UFDFunction::WritePhyicalPage(const uint8_t* data, uint8_t ce, uint8_t optionB, uint8_t kib, uint8_t optionA, uint32_t pageAddress,
                                   UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorWritePage(data, ce, pageAddress, optionA, kib, optionB, hVolume, hIn, hOut);
}

bool UFDFunction::GetSetRedundant(uint8_t* buffer64, bool read, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    if (!read) return cmd.VendorSetRedundant(buffer64, hVolume, hIn, hOut);
    uint8_t reply[512];
    // The drive answers with 512 bytes, and only the first 64 go back to the caller.
    if (!cmd.VendorGetRedundant(reply, hVolume, hIn, hOut)) return false;
    std::memcpy(buffer64, reply, 64);
    return true;
}

bool UFDFunction::WritePageWithRdnt(const uint8_t* data, uint32_t length, const uint8_t* rdnt4, uint32_t address, uint8_t ce,
                                    UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorWritePageWithRdnt(data, length, rdnt4, address, ce, hVolume, hIn, hOut);
}

bool UFDFunction::ReadPageWithRdnt(uint8_t* out, uint32_t length, uint32_t address, uint8_t ce, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorReadPageWithRdnt(out, length, address, ce, hVolume, hIn, hOut);
}

bool UFDFunction::DownloadBadBlockMark(const stBadBlockMarkEntry* entries, uint32_t count, uint8_t valueA, uint8_t valueB,
                                       uint8_t markMode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorDownloadBadBlockMark(entries, count, valueA, valueB, markMode, hVolume, hIn, hOut);
}

bool UFDFunction::GetReadRetryTable(uint8_t* out, uint8_t ce, uint8_t method, uint32_t pageAddress,
                                    UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    uint32_t length = 2048;
    uint8_t marker = 0;
    // Methods 5 and 7 and other method 11 pages use the 2048-byte reply and search it for an
    // intact copy. Methods 8 and 10 keep the first 528 bytes as read. Method 11 keeps 448 bytes at
    // page 0x220, or 3472 bytes of a 3584-byte reply at page 0x200.
    uint32_t keep = 0;   // bytes copied as they are; 0 means search for an intact copy
    switch (method) {
    case 5: marker = 0x08; break;
    case 7: marker = 0x10; break;
    case 8: marker = 0x20; keep = 528; break;
    case 10: marker = 0x40; keep = 528; break;
    case 11:
        if (pageAddress == 0x220) {
            marker = 0x80;
            keep = 448;
        } else if (pageAddress == 0x200) {
            marker = 0x80;
            length = 3584;
            keep = 3472;
        }
        break;
    default: break;
    }
    std::vector<uint8_t> reply(length, 0);
    UFDCommand cmd(m_pAFMI, CommandEnv());
    const bool sent = cmd.VendorReadRetry(reply.data(), ce, pageAddress, marker, length, hVolume, hIn, hOut);
    if (keep) {
        std::memcpy(out, reply.data(), keep);
        return sent;
    }
    // Only the first 1026 bytes, that is 2 + 8 x 128, are searched for an intact copy.
    return ExtractReadRetryTable(reply.data(), 1026, out) && sent;
}

bool UFDFunction::GetEnhanceSLCParameter(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorGetEnhanceSLCParameter(hVolume, hIn, hOut);
}

bool UFDFunction::InitialMGB(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorInitialMGB(hVolume, hIn, hOut);
}

bool UFDFunction::FullRW(tstInvalidBlockList& list, uint8_t ce, uint32_t portIndex, gw::io::ProgressSink* progress, uint8_t mode,
                         uint8_t pattern, uint8_t ecc, uint8_t option, uint32_t blockCount, uint32_t firstBlock,
                         UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Same run split as EraseBlock with steps of 10 or 20. Here, though, mode 3 begins at
    // firstBlock itself, not at firstBlock / 2.
    const uint32_t m = mode == 2 ? 2 : 1;
    const uint32_t step = mode == 2 ? 20 : 10;
    const uint64_t end = mode == 3 ? (uint64_t{firstBlock} + blockCount) / 2 : uint64_t{firstBlock} + blockCount;
    uint32_t total = 0;
    WriteListCount(list, 0);
    if (end > 0x10000) return false;
    UFDCommand cmd(m_pAFMI, CommandEnv());
    std::vector<uint8_t> reply(UFDVendor::kFullRWReplyLength);
    bool result = true;
    for (uint32_t b = firstBlock, done = 0; b < end; b += step, done += step) {
        // The percentage is computed against end, not blockCount. For example, done = 250 with end
        // = 1000 shows "...(25%)" before that run.
        if (progress) progress->portText(portIndex, "...(" + std::to_string(uint64_t{done} * 100 / end) + "%)");
        uint32_t run = 10;
        if (b + step >= end) run = mode == 3 ? static_cast<uint32_t>(end - b) : (blockCount - done) / m;
        std::fill(reply.begin(), reply.end(), 0);
        result = cmd.VendorFullRWRun(ce, static_cast<uint16_t>(b), static_cast<uint16_t>(run), pattern, ecc, option,
                                     reply.data(), hVolume, hIn, hOut);
        if (!result) break;
        if (!AppendRunList(list, total, reply.data(), UFDVendor::kFullRWReplyLength)) {
            result = false;
            break;
        }
    }
    WriteListCount(list, total);
    return result;
}

bool UFDFunction::SendConfigBlock(const uint8_t* block512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorSendConfigBlock(block512, hVolume, hIn, hOut);
}

bool UFDFunction::ReadConfigBlock(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    UFDCommand cmd(m_pAFMI, CommandEnv());
    return cmd.VendorReadConfigBlock(out512, hVolume, hIn, hOut);
}

// This is a challenge exchange: send the guard value in a config block, read the config block
// back, replace the value there with MediaModeAnswer of it and add the media mode, then send the
// result. Each step must succeed before the next, and a guard string that is not hex sends
// nothing.
bool UFDFunction::ConfigFlashDisk(uint8_t mediaMode, const std::string& guardHex, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    uint16_t guard = 0;
    if (!ParseHex16(guardHex, guard)) return false;
    UFDCommand cmd(m_pAFMI, CommandEnv());
    uint8_t block[512] = {};
    block[UFDVendor::kMediaValuePos] = static_cast<uint8_t>(guard >> 8);
    block[UFDVendor::kMediaValuePos + 1] = static_cast<uint8_t>(guard);
    if (!cmd.VendorSendConfigBlock(block, hVolume, hIn, hOut)) return false;
    std::memset(block, 0, sizeof block);
    if (!cmd.VendorReadConfigBlock(block, hVolume, hIn, hOut)) return false;
    const uint16_t challenge =
        static_cast<uint16_t>((block[UFDVendor::kMediaValuePos] << 8) | block[UFDVendor::kMediaValuePos + 1]);
    const uint16_t answer = UFDVendor::MediaModeAnswer(challenge);
    block[UFDVendor::kMediaValuePos] = static_cast<uint8_t>(answer >> 8);
    block[UFDVendor::kMediaValuePos + 1] = static_cast<uint8_t>(answer);
    block[UFDVendor::kMediaModePos] = mediaMode;
    return cmd.VendorConfigFlashDisk(block, hVolume, hIn, hOut);
}

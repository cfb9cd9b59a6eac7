// The QC comparison of a finished drive against the run's QC settings: USB identity, SCSI inquiry
// strings, capacity, flash part, firmware version (first stage, which ends with the write/read
// compare), file system, volume label, used size and the preloaded files (second stage).
#include "QCStages.h"

#include "StageSupport.h"

#include "Classes/FileSystem.h"
#include "Classes/GetUSBDevice.h"
#include "Classes/HostFolder.h"
#include "Classes/UFDCommand.h"
#include "flow/engine/RunState.h"
#include "parameters/SettingsFiles.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace stages::qc {

// The flag is written through the reference, so the caller's preset value is always replaced; with
// the key absent the default 1 keeps the read-back on, and any non-zero value such as 5 gives 1.
void GetQCReadSysEnable(uint8_t& flag) { flag = ReadSettingsInteger("UserDef", "ReadSysEnable", 1) != 0 ? 1 : 0; }

// It only counts where QCCompareCardInfo1 also did the read-back, because the block test there
// needs both the read-back and this switch.
uint8_t GetQCCompareSysBlk() { return ReadSettingsInteger("UserDef", "CompareSysBlk", 0) != 0 ? 1 : 0; }

// Matching is exact and case-sensitive. A name found in the table gives its partner, and any other
// name comes back unchanged, so QCCompareCardInfo1 can compare the result directly.
std::string FlashNameAlias(const std::string& selected)
{
    // The size 12 must grow with the list, since more initializers than the array holds does not
    // compile.
    static const std::array<std::pair<const char*, const char*>, 12> kAliases = {{
        {"H27UCG8T2ETR_2CE", "UCG8T2ETR_2CE"},
        {"H27UCG8T2ETR_4CE", "UCG8T2ETR_4CE"},
        {"H27UCG8T2ETRK_2CE", "CG8T2ETRK_2CE"},
        {"H27UCG8T2ETRK_4CE", "CG8T2ETRK_4CE"},
        {"H27QCG8T2EDA_2CE", "QCG8T2EDA_2CE"},
        {"H27QCG8T2EDA_4CE", "QCG8T2EDA_4CE"},
        {"H27QCG8T2EDAT_2CE", "QCG8T2EDAT_2CE"},
        {"H27QCG8T2EDAT_4CE", "QCG8T2EDAT_4CE"},
        {"H27UCG8T2ETR_2CESp", "UCG8T2ETR_2CESp"},
        {"H27UCG8T2ETR_4CESp", "UCG8T2ETR_4CESp"},
        {"H27UCG8T2ETRK_2CESp", "CG8T2ETRK_2CESp"},
        {"H27UCG8T2ETRK_4CESp", "CG8T2ETRK_4CESp"},
    }};
    // This is a linear scan, and the first equal entry wins; for example "H27QCG8T2EDA_4CE" gives
    // "QCG8T2EDA_4CE".
    for (const auto& [from, to] : kAliases)
        if (selected == from) return to;
    return selected;
}

// Padded("ABC", 8, ' ') gives "ABC" followed by five blanks, which is the width of the inquiry
// vendor field it is compared with.
std::string Padded(const std::string& text, size_t width, char pad)
{
    std::string out = text;
    if (out.size() < width) out.resize(width, pad);
    return out;
}

std::string UsbStringField(const uint8_t* descriptor, size_t available)
{
    std::string field;
    // bLength comes from the descriptor's first byte, clamped to `available` so that a bad length
    // cannot read past the record; with `available` 0 the result is 30 blanks.
    const size_t length = available == 0 ? 0 : std::min<size_t>(descriptor[0], available);
    // Starting at 2 skips bLength and bDescriptorType. Dropping the zero bytes turns UTF-16LE
    // ASCII into one byte per character, so "A\0B\0" gives "AB".
    for (size_t i = 2; i < length && field.size() < 30; ++i)
        if (descriptor[i] != 0) field.push_back(static_cast<char>(descriptor[i]));
    // The loop already stops at 30 characters, so this only pads a shorter text with blanks.
    field.resize(30, ' ');
    return field;
}

// Format types 2 and 3 are fixed; every other value picks a FAT type by the volume's size.
std::string ExpectedFileSystem(uint32_t formatType, uint32_t volumeMB)
{
    if (formatType == 2) return "FAT32";
    if (formatType == 3) return "NTFS";
    // Any result other than FAT12 or FAT16 is expected as FAT32.
    switch (FileSystem::ChooseFATType(volumeMB)) {
    case FileSystem::kFAT12: return "FAT12";
    case FileSystem::kFAT16: return "FAT16";
    default: return "FAT32";
    }
}

std::string ExpectedMegabytesText(double megabytes)
{
    char text[64];
    // std::to_chars without a format gives the shortest text that reads back as the same double,
    // so 4.0 gives "4". Any double's shortest form fits in 64 bytes.
    const auto result = std::to_chars(text, text + sizeof text, megabytes);
    return std::string(text, result.ptr);
}

// The text is truncated, not rounded: 3.999 gives "3.99" and 123.45 gives "123.".
std::string MegabytesText(double megabytes) { return ExpectedMegabytesText(megabytes).substr(0, 4); }

// ---- the drive's first volume ----

QCVolume::QCVolume(MPFlowAction74051& flow)
    : m_flow(flow), m_device(flow.clUFDFunction, flow.gstProcData.stHandles.hVolume, flow.gstProcData.stHandles.hPipeIn,
                             flow.gstProcData.stHandles.hPipeOut)
{
}

QCVolume::~QCVolume() = default;

QCVolume::Step QCVolume::Find()
{
    uint32_t start = 0;
    uint8_t first[512] = {};
    // GetBootSectorFsType sets `start` to the first volume's sector; only when it refuses does
    // sector 0 get its own NTFS test.
    if (!m_flow.GetBootSectorFsType(0, start)) {
        // The copier's check refuses NTFS; a whole-disk NTFS volume is the QC checks' own to read.
        if (!m_device.ReadSectors(first, 0, 1) || first[510] != 0x55 || first[511] != 0xAA ||
            VolumeLayout::SignatureKind(first) != VolumeLayout::kNTFS)
            return Step::kFind;
        // Such a volume fills the disk from sector 0.
        start = 0;
    }
    m_start = start;
    // The volume's first sector is read again into m_boot, which Boot(), Kind() and Ntfs() all
    // use; a missing signature here gives kRead instead of kFind.
    if (!m_device.ReadSectors(m_boot, m_start, 1) || m_boot[510] != 0x55 || m_boot[511] != 0xAA) return Step::kRead;
    // The kind can be kUnknown while Find still returns kNone, so callers test Kind() themselves
    // and raise E98.
    m_kind = VolumeLayout::SignatureKind(m_boot);
    return Step::kNone;
}

VolumeReader* QCVolume::Reader()
{
    // A reader is cached only after it opens, so a failed open is retried on the next call and
    // m_error is rewritten.
    if (m_reader) return m_reader.get();
    auto reader = std::make_unique<VolumeReader>(m_device);
    // The volume reader serves FAT and exFAT only, so an NTFS volume is refused here. When the
    // reader gives no error text, a fixed text is used.
    if (!reader->OpenVolume(m_start) || reader->Kind() == VolumeLayout::kNTFS) {
        m_error = reader->Error().empty() ? "not a FAT or exFAT volume" : reader->Error();
        return nullptr;
    }
    m_reader = std::move(reader);
    return m_reader.get();
}

NtfsTools* QCVolume::Ntfs()
{
    if (m_ntfs) return m_ntfs.get();
    if (m_kind != VolumeLayout::kNTFS) {
        m_error = "not an NTFS volume";
        return nullptr;
    }
    // The volume's sectors and its backup boot sector, within the disk.
    uint64_t sectors = 0;
    std::memcpy(&sectors, m_boot + 40, 8);
    // The eight bytes at offset 40 are little-endian. For example, a field of 1,000 gives 1,001
    // sectors to copy.
    sectors = le64toh(sectors) + 1;
    const stDriveHandles& h = m_flow.gstProcData.stHandles;
    uint8_t capacity[8] = {};
    UFDCommand cmd(m_flow.pAFMI, m_flow.clUFDFunction.Environment());
    if (!cmd.ScsiReadCapacity(capacity, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        m_error = "the capacity does not read";
        return nullptr;
    }
    // READ CAPACITY gives the last LBA big-endian in its first four bytes, hence the +1. Widening
    // to 64 bits keeps a last LBA of 0xFFFFFFFF from wrapping to 0.
    const uint64_t disk = uint64_t{ReadBE32(capacity)} + 1;
    if (m_start >= disk) {
        m_error = "the volume lies past the disk";
        return nullptr;
    }
    // For example, a volume at sector 2,048 with 1,001 sectors on a disk of 2,500 sectors is cut
    // to 452 sectors.
    sectors = std::min(sectors, disk - m_start);
    std::error_code ec;
    // Passing `ec` makes a missing path return false instead of throwing. A volume that starts
    // past sector 0 always goes through an image, so the tools see it at offset 0.
    if (m_start == 0 && std::filesystem::is_block_file(m_flow.strVolumePath, ec)) {
        // A real drive: the tools read the block device itself.
        m_ntfs = std::make_unique<NtfsTools>(m_flow.strVolumePath);
        return m_ntfs.get();
    }
    // Otherwise an image of the volume, its all-zero pieces left as holes.
    auto image = std::make_unique<NtfsTools::TempFile>(sectors * SectorDevice::kSectorBytes);
    // An empty path means no temporary file exists.
    const int fd = image->Path().empty() ? -1 : ::open(image->Path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = "no image file for the NTFS volume";
        return nullptr;
    }
    std::vector<uint8_t> piece(SectorDevice::kMaxRun * SectorDevice::kSectorBytes);
    bool ok = true;
    for (uint64_t at = 0; ok && at < sectors; at += SectorDevice::kMaxRun) {
        // Each piece holds kMaxRun sectors, except the last, which holds whatever remains.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(SectorDevice::kMaxRun, sectors - at));
        const size_t bytes = size_t{n} * SectorDevice::kSectorBytes;
        ok = m_device.ReadSectors(piece.data(), m_start + at, n);
        // Only the first `bytes` are tested, because bytes past them may still hold the previous,
        // longer piece. The write lands at the same offset within the image as within the volume,
        // and a short write counts as a failure.
        if (ok && std::any_of(piece.begin(), piece.begin() + static_cast<long>(bytes), [](uint8_t b) { return b != 0; }))
            ok = ::pwrite(fd, piece.data(), bytes, static_cast<off_t>(at * SectorDevice::kSectorBytes)) ==
                 static_cast<ssize_t>(bytes);
    }
    ::close(fd);
    if (!ok) {
        m_error = "the NTFS volume does not read";
        return nullptr;
    }
    // m_ntfs is declared after m_image, so the tools are destroyed before the image file they
    // read.
    m_image = std::move(image);
    m_ntfs = std::make_unique<NtfsTools>(m_image->Path());
    return m_ntfs.get();
}

} // namespace stages::qc

using namespace stages::qc;

namespace {

// Reads the three system records into the QC read-back buffers (2,048 bytes each, the rest zero).
void ReadBackSystemData(MPFlowAction74051& flow)
{
    // The pairs are the destination buffer and the ReadSysData selector: 0 for the system record,
    // 2 for the card record and 3 for the device record.
    const stDriveHandles& h = flow.gstProcData.stHandles;
    UFDCommand cmd(flow.pAFMI, flow.clUFDFunction.Environment());
    const std::pair<uint8_t*, uint8_t> reads[] = {
        {flow.stQCSysInfo.u8Data, 0},
        {flow.stQCCardInfo.u8Data, 2},
        {reinterpret_cast<uint8_t*>(&flow.stQCDevInfo), 3},
    };
    constexpr uint32_t kLength = 2048;
    // All three records are cleared first, so every byte past the 2,048 read stays zero.
    std::memset(flow.stQCSysInfo.u8Data, 0, sizeof flow.stQCSysInfo.u8Data);
    std::memset(flow.stQCCardInfo.u8Data, 0, sizeof flow.stQCCardInfo.u8Data);
    std::memset(static_cast<void*>(&flow.stQCDevInfo), 0, sizeof flow.stQCDevInfo);
    for (const auto& [buffer, selector] : reads) {
        if (!cmd.ReadSysData(buffer, kLength, selector, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            // A failed read leaves its buffer all zero, whatever the command put there, and the
            // loop goes on to the other records.
            std::memset(buffer, 0, kLength);
            flow.ofsFlowLog << "    Read system data " << int{selector} << " fail." << std::endl;
        }
    }
}

// The NUL-ended text of a field.
std::string FieldText(const uint8_t* field, size_t width)
{
    // strnlen stops at `width`, so a field without a NUL gives all of its `width` bytes.
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

// A hexadecimal edit's value; 0 when empty or not a number.
uint32_t HexValue(const std::string& text)
{
    // Base 16 takes no "0x" prefix. "1234" gives 0x1234, while "0x1234", "12 " and values past 32
    // bits all give 0.
    uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() ? value : 0;
}

// A QC check the drive failed: the port log names the check, what the settings expected and what the
// drive holds, then the check's code is set.
bool FailCheck(MPFlowAction74051& flow, const char* code, const char* check, const std::string& expected,
               const std::string& found)
{
    // Every QC stage uses true to mean "failed, stop the flow", and this helper returns true so
    // that a check can end with `return FailCheck(...)`.
    flow.ofsFlowLog << "    " << check << ": expected " << expected << ", found " << found << "." << std::endl;
    flow.SetErrorInfo(code, "");
    return true;
}

// A text as the log shows it: in quotes, so that padding blanks show.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The value is masked to 16 bits and printed as four upper-case digits, so 0xABC gives "0ABC".
std::string Hex16(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// The first bytes of a code-information block in hexadecimal.
std::string HexBytes(const uint8_t* bytes, size_t count)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        // Every byte but the first gets a leading blank, so {0x01, 0xAB} gives "01 AB". Four bytes
        // hold " XX" and its NUL.
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// The volume label as the drive holds it; "no label" when it has none.
std::string LabelText(VolumeReader& reader)
{
    VolumeReader::Label label;
    if (!reader.ReadLabel(label) || label.state != VolumeReader::Label::kPresent) return "no label";
    // A FAT label shows its raw field with its padding; an exFAT label is UTF-16 and is converted.
    if (reader.Layout().IsFAT()) return Quoted(label.field);
    return Quoted(gw::classes::Utf16ToUtf8(label.text));
}

// Sets E71 with the stage's extra text for the step of the volume search that failed.
bool FailBootSector(MPFlowAction74051& flow, QCVolume::Step step, const char* findExtra, const char* readExtra)
{
    // The log names QC-01 or QC-02, while the error carries the stage's own text (QC-11/12 or
    // QC-21/22), so it tells the stages apart.
    flow.ofsFlowLog << (step == QCVolume::Step::kFind ? "    Check Partition Boot Sector Fail(QC-01)."
                                                      : "    Check Partition Boot Sector Fail(QC-02).")
                    << std::endl;
    flow.SetErrorInfo("E71", step == QCVolume::Step::kFind ? findExtra : readExtra);
    return true;
}

// These names are compared with ExpectedFileSystem's names, and "EXFAT" is never among them; that
// is why QCCompareCardInfo2 passes exFAT over. kUnknown gives "".
const char* KindName(VolumeLayout::Kind kind)
{
    switch (kind) {
    case VolumeLayout::kFAT12: return "FAT12";
    case VolumeLayout::kFAT16: return "FAT16";
    case VolumeLayout::kFAT32: return "FAT32";
    case VolumeLayout::kExFAT: return "EXFAT";
    case VolumeLayout::kNTFS: return "NTFS";
    default: return "";
    }
}

// These are byte offsets into the device record's descriptor bytes, where UsbStringField reads the
// vendor and product string descriptors.
constexpr size_t kManufacturerString = 64, kProductString = 126;
// These are byte offsets into the system record: a one-byte shift and a 32-bit big-endian page,
// combined into the block tested for EC8.
constexpr size_t kSysInfoPageShift = 726, kSysInfoDevInfoPage = 736;

} // namespace

bool MPFlowAction74051::QCCompareCardInfo1()
{
    const stDriveHandles& h = gstProcData.stHandles;
    // The preset value is always replaced by the settings value.
    uint8_t readSys = 1;
    GetQCReadSysEnable(readSys);
    // The read-back runs even when QC is off, so the records are refreshed either way.
    if (readSys) ReadBackSystemData(*this);
    const stQCSetting& qc = stParam.stQC;
    // With QC off only the write/read compare remains, and it returns false at once unless
    // bRWCompare is set.
    if (!qc.u8QCEnable) return QCWriteReadCompare();

    // Without the read-back the records are those the system-data search found on the drive.
    const tstDevInfo& dev = readSys ? stQCDevInfo : gstProcData.stDevInfo;
    const tstCardInfo& card = readSys ? stQCCardInfo : gstProcData.stStoredCardInfo;
    // The port mapping supplies the IDs when there was no read-back.
    const stUSBPortMapping port = PortMapStore::Station().Get(u8Port);
    if (qc.u8ChkVID) {
        ofsFlowLog << "    Check VID." << std::endl;
        // Bytes 8 and 9 of a USB device descriptor hold idVendor little-endian, so 0x34, 0x12
        // gives 0x1234.
        const uint16_t vid = readSys ? static_cast<uint16_t>(dev.u8Descriptors[8] | dev.u8Descriptors[9] << 8) : port.VendorID;
        // An expected text that does not parse gives 0, which a non-zero ID never matches.
        if (vid != HexValue(stQCWindow.strVID)) return FailCheck(*this, "E91", "VID", Hex16(HexValue(stQCWindow.strVID)), Hex16(vid));
    }
    if (qc.u8ChkPID) {
        ofsFlowLog << "    Check PID." << std::endl;
        const uint16_t pid = readSys ? static_cast<uint16_t>(dev.u8Descriptors[10] | dev.u8Descriptors[11] << 8) : port.ProductID;
        if (pid != HexValue(stQCWindow.strPID)) return FailCheck(*this, "E92", "PID", Hex16(HexValue(stQCWindow.strPID)), Hex16(pid));
    }

    // The buffer is zeroed, so after a failed inquiry the fields hold NULs and a non-empty
    // expected text fails the check.
    uint8_t inquiry[128] = {};
    {
        UFDCommand cmd(pAFMI, clUFDFunction.Environment());
        if (!cmd.ScsiInquiry(inquiry, h.hVolume, h.hPipeIn, h.hPipeOut)) ofsFlowLog << "    Inquiry fail." << std::endl;
    }
    // In standard INQUIRY data the vendor field is bytes 8–15 and the product field is bytes
    // 16–31, both blank-padded.
    const std::string inquiryVendor(reinterpret_cast<const char*>(inquiry + 8), 8);
    const std::string inquiryProduct(reinterpret_cast<const char*>(inquiry + 16), 16);
    if (qc.u8ChkInqVendorStr) {
        ofsFlowLog << "    Check Vendor Str." << std::endl;
        const std::string expected = Padded(stQCWindow.strInqVendor, 8, ' ');
        if (expected != inquiryVendor) return FailCheck(*this, "E93", "Inquiry vendor", Quoted(expected), Quoted(inquiryVendor));
    }
    if (qc.u8ChkInqProductStr) {
        ofsFlowLog << "    Check Product Str." << std::endl;
        const std::string expected = Padded(stQCWindow.strInqProduct, 16, ' ');
        if (expected != inquiryProduct)
            return FailCheck(*this, "E94", "Inquiry product", Quoted(expected), Quoted(inquiryProduct));
    }
    const size_t descriptors = sizeof dev.u8Descriptors;
    if (qc.u8ChkVendorStr) {
        ofsFlowLog << "    Check Vendor Str." << std::endl;
        // `available` is the rest of the record from the offset, which keeps UsbStringField inside
        // it.
        const std::string field = UsbStringField(dev.u8Descriptors + kManufacturerString, descriptors - kManufacturerString);
        // The setting is cut to 30 characters and then padded, so a longer setting is compared by
        // its first 30 only.
        const std::string expected = Padded(stQCWindow.strVendor.substr(0, 30), 30, ' ');
        if (expected != field) return FailCheck(*this, "E93", "USB vendor string", Quoted(expected), Quoted(field));
    }
    if (qc.u8ChkProductStr) {
        ofsFlowLog << "    Check Product Str." << std::endl;
        const std::string field = UsbStringField(dev.u8Descriptors + kProductString, descriptors - kProductString);
        const std::string expected = Padded(stQCWindow.strProduct.substr(0, 30), 30, ' ');
        if (expected != field) return FailCheck(*this, "E94", "USB product string", Quoted(expected), Quoted(field));
    }

    const uint32_t capacity = clUFDFunction.GetDiskCapacityMB(false, false, h.hVolume, h.hPipeIn, h.hPipeOut);
    // A zero capacity fails with E51 before any other check.
    if (capacity == 0) {
        SetErrorInfo("E51", "");
        return true;
    }
    // A CD-ROM drive skips the firmware, capacity and volume checks and goes straight to the
    // write/read compare.
    if (clUFDFunction.USBStorType() != "CDROM") {
        // The block and flash-part checks run only when the code state reads as SCODE.
        if (clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) == CODE_STATE_SCODE) {
            if (readSys && GetQCCompareSysBlk()) {
                const uint8_t shift = stQCSysInfo.u8Data[kSysInfoPageShift];
                const uint32_t page = stages::ReadBE32(stQCSysInfo.u8Data + kSysInfoDevInfoPage);
                // The guard avoids shifting a 32-bit value by 32 or more. For example, page 0x400
                // with shift 9 gives block 2, which fails with EC8.
                const uint32_t block = shift < 32 ? page >> shift : 0;
                if (block != 0)
                    return FailCheck(*this, "EC8", "Device information block", "block 0", "block " + std::to_string(block));
            }
            if (!strFlashListText.empty()) {
                std::string stored = FieldText(card.u8Data + stages::CardInfoPos::szFlashName, 16);
                const std::string recordName = FieldText(card.u8Data + stages::CardInfoPos::u8AFMI, 16);
                // When the two fields differ, the AFMI field's name is the one compared.
                if (stored != recordName) stored = recordName;
                const std::string expected = FlashNameAlias(strFlashListText);
                if (expected != stored) return FailCheck(*this, "E95", "Flash part", Quoted(expected), Quoted(stored));
            }
        }
        uint8_t codeInfo[32] = {};
        const bool read = clUFDFunction.GetCodeInfo(codeInfo, h.hVolume, h.hPipeIn, h.hPipeOut);
        const std::string expected = m_spFlashPart ? HexBytes(m_spFlashPart->SCodeCodeInfo.data(), 16) : "the sCode of a flash part";
        // The check fails when the code information does not read, when there is no flash part, or
        // when the first 16 bytes differ.
        if (!read || !m_spFlashPart || std::memcmp(codeInfo, m_spFlashPart->SCodeCodeInfo.data(), 16) != 0)
            return FailCheck(*this, "EB1", "Firmware version", expected, read ? HexBytes(codeInfo, 16) : "no code information");

        // The capacity is stored before its own check, so it is kept even when E9C follows.
        u32DiskCapacityMB = capacity;
        if (qc.u8ChkCapacity && capacity != qc.u32ChkCapacityMB)
            return FailCheck(*this, "E9C", "Capacity", std::to_string(qc.u32ChkCapacityMB) + " MB",
                             std::to_string(capacity) + " MB");
        QCVolume volume(*this);
        if (const QCVolume::Step failed = volume.Find(); failed != QCVolume::Step::kNone)
            return FailBootSector(*this, failed, "QC-11", "QC-12");
        if (volume.Kind() == VolumeLayout::kUnknown) {
            SetErrorInfo("E98", "Un-know File System.");
            return true;
        }
    }
    return QCWriteReadCompare();
}

bool MPFlowAction74051::QCCompareCardInfo2()
{
    const stDriveHandles& h = gstProcData.stHandles;
    ofsFlowLog << "  QC Compare Card Info 2." << std::endl;
    // The capacity is refreshed before the early return, so it is set even when QC is off or the
    // drive is a CD-ROM.
    u32DiskCapacityMB = clUFDFunction.GetDiskCapacityMB(false, false, h.hVolume, h.hPipeIn, h.hPipeOut);
    const stQCSetting& qc = stParam.stQC;
    // Here false means passed; for a CD-ROM or with QC off, nothing is checked.
    if (clUFDFunction.USBStorType() == "CDROM" || !qc.u8QCEnable) return false;

    QCVolume volume(*this);
    if (const QCVolume::Step failed = volume.Find(); failed != QCVolume::Step::kNone)
        return FailBootSector(*this, failed, "QC-21", "QC-22");
    const VolumeLayout::Kind kind = volume.Kind();
    if (kind == VolumeLayout::kUnknown) {
        SetErrorInfo("E98", "Un-know File System.");
        return true;
    }
    VolumeReader* reader = nullptr;
    // For FAT and exFAT the reader and label must read even when the label check is off, or the
    // stage fails with E71 QC-23. For NTFS `reader` stays null, which skips the label check below.
    if (kind != VolumeLayout::kNTFS) {
        VolumeReader::Label label;
        reader = volume.Reader();
        if (!reader || !reader->ReadLabel(label)) {
            ofsFlowLog << "    Check Disk Label's Sector Fail." << std::endl;
            SetErrorInfo("E71", "QC-23");
            return true;
        }
    }

    if (qc.u8ChkDiskFormat) {
        // The size of the first volume as the formatter took it: partition 1, or the whole disk.
        const uint32_t volumeMB = stParam.stPartition1.Enable
                                      ? stParam.stPartition1.DiskSize
                                      : clUFDFunction.GetDiskCapacityMB(true, false, h.hVolume, h.hPipeIn, h.hPipeOut);
        const std::string expected = ExpectedFileSystem(stParam.u32FormatType, volumeMB);
        // For example, with format type 2 and a FAT16 volume, the expected FAT32 against the found
        // FAT16 gives E98.
        if (kind != VolumeLayout::kExFAT && expected != KindName(kind))
            return FailCheck(*this, "E98", "File system", expected, KindName(kind));
    }
    if (qc.u8ChkDiskLabel && reader && !stages::VolumeLabelMatches(*reader, stQCWindow.strFormatLabel))
        return FailCheck(*this, "E9E", "Volume label",
                         stQCWindow.strFormatLabel.empty() ? "no label" : Quoted(stQCWindow.strFormatLabel),
                         LabelText(*reader));
    uint64_t used = 0;
    // The used size is read once for both checks; QCGetUsedSize sets E71 itself and returns false,
    // which ends the stage.
    if ((qc.u8ChkUsedSize || qc.u8ChkUsedSizeMB) && !QCGetUsedSize(used)) return true;
    // Integer division applies: 1,536 bytes count as 1 KB.
    if (qc.u8ChkUsedSize && used / 1024 != qc.u32ChkUsedKB)
        return FailCheck(*this, "E9D", "Used size", std::to_string(qc.u32ChkUsedKB) + " KB",
                         std::to_string(used / 1024) + " KB");
    // The preload compare sits between the KB and MB checks, so its error code can come before an
    // MB mismatch.
    if (stQCWindow.bCompareFile && !QCComparePreload()) return true;
    if (qc.u8ChkUsedSizeMB) {
        // For example, 4,000,000 bytes is 3.814697265625 MB, which gives "3.81" and matches an
        // expected 3.81.
        const std::string text = MegabytesText(static_cast<double>(used) / 1048576.0);
        if (text != ExpectedMegabytesText(qc.dblChkUsedMB))
            return FailCheck(*this, "E9D", "Used size", ExpectedMegabytesText(qc.dblChkUsedMB) + " MB", text + " MB");
    }
    return false;
}

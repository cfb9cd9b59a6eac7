/*
 * Formats an area of a SectorDevice in one of three ways: it copies a raw image, hands sizes above
 * 32768 MiB to FormatExFAT, or lays out FAT12, FAT16 or FAT32. For FAT, ComputeFATLayout sizes
 * everything first. Then the MBR, the reserved area, both FAT copies and the root directory are
 * passed in that order through WriteOrVerify, which either writes or only compares. In verify mode
 * the disk signature and volume serial are read back from the disk instead of generated.
 */
#include "FileSystem.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BootCode.h"
#include "HostFolder.h"
#include "LittleEndian.h"
#include "UFDSectorDevice.h"

namespace {

// These are the cluster-count limits readers use to tell the FAT types apart: up to 4084 clusters
// is FAT12, up to 65524 is FAT16, and from 65525 it is FAT32.
constexpr uint32_t kFAT12MaxClusters = 4084;
constexpr uint32_t kFAT16MaxClusters = 65524;
constexpr uint32_t kFAT32MinClusters = 65525;

// The generator behind the serial numbers: 15-bit output, state per thread.
thread_local uint32_t t_randomState = 1;

// Rounds the quotient up and cuts the result to 32 bits, e.g. CeilDiv(1000, 512) = 2.
uint32_t CeilDiv(uint64_t a, uint64_t b)
{
    return static_cast<uint32_t>((a + b - 1) / b);
}

}  // namespace

// Letters keep their case (the disk-label check compares the entry with the label as entered); a
// character that a FAT label cannot hold (outside ASCII, or one of the reserved signs) becomes '_', and
// blanks in front are dropped, since checkers refuse a label that starts with one.
std::string FileSystem::LabelField(const std::string& label)
{
    std::string out;
    // Each UTF-16 unit is checked on its own, and the field stops at 11 characters. For example, "
    // my disk*" becomes "my disk_".
    for (char16_t c : gw::classes::Utf8ToUtf16(label)) {
        if (out.size() == 11) break;
        if (out.empty() && c == ' ') continue;
        // The c >= 0x20 test also keeps out the zero unit, which strchr would otherwise match
        // against the string's terminator.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             (c < 0x80 && c >= 0x20 && std::strchr(" !#$%&'()-@^_`{}~", static_cast<char>(c)));
        out.push_back(allowed ? static_cast<char>(c) : '_');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

FormatEnvironment FormatEnvironment::System()
{
    FormatEnvironment env;
    env.now = [] { return std::chrono::system_clock::now(); };
    env.seedRandom = [](uint32_t seed) { t_randomState = seed; };
    // A linear congruential step modulo 2^32 that returns bits 16 to 30 of the state, so values
    // run from 0 to 32767.
    env.nextRandom = [] {
        t_randomState = t_randomState * 214013u + 2531011u;
        return (t_randomState >> 16) & 0x7FFFu;
    };
    return env;
}

const char* FileSystem::ResultText(uint8_t code)
{
    switch (code) {
    case kDone: return "";
    case kDiskSizeError: return "Disk Size Error.";
    case kCreateMBRError: return "Create MBR Error.";
    case kMakeBootSectorError: return "Make Boot Sector Error.";
    case kMakeFATError: return "Make FAT Error.";
    case kWriteDiskLabelError: return "Write Disk Label Error.";
    default: return "Format Error.";
    }
}

const char* FileSystem::ResultLogLine(uint8_t code)
{
    switch (code) {
    case kDone: return "Format : Pass!";
    case kDiskSizeError: return "Format : Error!";
    case kCreateMBRError: return "Format Error : Create MBR Error.";
    case kMakeBootSectorError: return "Make Boot Sector Error.";
    case kMakeFATError: return "Format Error : Make FAT Error.";
    case kWriteDiskLabelError: return "Format Error : Write Disk Label Error.";
    default: return "Format : Error!";
    }
}

// The delegating constructor leaves m_device null. It is then pointed at the owned
// UFDSectorDevice, which lives exactly as long as this object.
FileSystem::FileSystem(uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut,
                       std::ostream& stepLog, const UFDEnvironment& ufdEnvironment, FormatEnvironment environment)
    : FileSystem(nullptr, fatType, mbrOption, hVolume, hIn, hOut, stepLog, std::move(environment))
{
    m_function = std::make_unique<UFDFunction>(ufdEnvironment);
    m_ownDevice = std::make_unique<UFDSectorDevice>(*m_function, hVolume, hIn, hOut);
    m_device = m_ownDevice.get();
}

// Only the address of the caller's device is kept, so the device must outlive this object.
FileSystem::FileSystem(SectorDevice& device, uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn,
                       UFDHandle hOut, std::ostream& stepLog, FormatEnvironment environment)
    : FileSystem(&device, fatType, mbrOption, hVolume, hIn, hOut, stepLog, std::move(environment))
{
}

FileSystem::FileSystem(SectorDevice* device, uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn,
                       UFDHandle hOut, std::ostream& stepLog, FormatEnvironment environment)
    : m_device(device),
      m_volumeHandle(hVolume),
      m_inPipeHandle(hIn),
      m_outPipeHandle(hOut),
      m_fatType(fatType),
      m_mbrOption(mbrOption),
      m_stepLog(stepLog),
      m_env(std::move(environment))
{
    const FormatEnvironment system = FormatEnvironment::System();
    if (!m_env.now) m_env.now = system.now;
    // The seed and next functions are replaced as a pair, because the system ones share one
    // per-thread state.
    if (!m_env.seedRandom || !m_env.nextRandom) {
        m_env.seedRandom = system.seedRandom;
        m_env.nextRandom = system.nextRandom;
    }
}

FileSystem::~FileSystem() = default;

// Chooses by size in MiB: 15 MiB gives FAT12, 16 to 1999 MiB gives FAT16, and 2000 MiB or more
// gives FAT32.
uint8_t FileSystem::ChooseFATType(uint32_t sizeMiB)
{
    if (sizeMiB < 16) return kFAT12;
    if (sizeMiB < 2000) return kFAT16;
    return kFAT32;
}

// These are the MBR partition type codes: 0x01 for FAT12, 0x04 for FAT16 below 32 MiB, 0x0E for
// FAT16 with LBA, and 0x0C for FAT32 with LBA.
uint8_t FileSystem::PartitionTypeForSize(uint32_t sizeMiB)
{
    if (sizeMiB < 16) return 0x01;
    if (sizeMiB < 32) return 0x04;
    if (sizeMiB < 2048) return 0x0E;
    return 0x0C;
}

// Returns only the starting cluster size, which ComputeFATLayout then halves or doubles. Any type
// other than FAT12 or FAT16 takes the FAT32 table.
uint32_t FileSystem::SectorsPerCluster(uint8_t fatType, uint32_t sizeMiB)
{
    if (fatType == kFAT12) return 8;
    if (fatType == kFAT16) {
        if (sizeMiB < 128) return 4;
        if (sizeMiB < 256) return 8;
        if (sizeMiB < 512) return 16;
        if (sizeMiB < 1024) return 32;
        return 64;
    }
    if (sizeMiB < 256) return 2;
    if (sizeMiB < 8192) return 8;
    if (sizeMiB < 16384) return 16;
    if (sizeMiB < 32768) return 32;
    return 64;
}

FileSystem::FATLayout FileSystem::ComputeFATLayout(uint8_t fatType, uint32_t volumeSectors, uint32_t hidden)
{
    FATLayout l;
    l.type = fatType;
    l.hidden = hidden;
    l.volumeSectors = volumeSectors;
    const uint64_t v = volumeSectors;
    auto build = [&](uint32_t p) {
        l.sectorsPerCluster = p;
        if (fatType == kFAT32) {
            // c is the largest cluster count that fits when each cluster costs p sectors plus a
            // 4-byte entry in each of the two FATs, with 16 bytes kept for the head entries. For
            // example, v = 4194304 and p = 8 give c = 523265 and fatSectors = 4089.
            const uint64_t c = (v * SectorDevice::kSectorBytes - 16) / (static_cast<uint64_t>(p) * SectorDevice::kSectorBytes + 8);
            l.fatSectors = CeilDiv(4 * c + 8, SectorDevice::kSectorBytes);
            // The leftover sectors plus 32 become the reserved area, cut to fit the 16-bit field.
            // The data area is then c*p - 32 sectors; in the example that gives reserved 38 and
            // 523261 clusters.
            l.reserved = static_cast<uint32_t>((v - 2ull * l.fatSectors - c * p + 32) % 65536);
            l.rootDirSectors = p;
            const int64_t data = static_cast<int64_t>(v) - l.reserved - 2ll * l.fatSectors;
            l.clusters = data > 0 ? static_cast<uint32_t>(data / p) : 0;
        } else {
            // The same count with 2-byte entries, used for FAT12 as well. For example, v = 204800
            // and p = 4 give c = 51100, fatSectors = 200, a leftover of 0, reserved 8 and 51090
            // clusters.
            const uint64_t c = (v * SectorDevice::kSectorBytes - 16) / (static_cast<uint64_t>(p) * SectorDevice::kSectorBytes + 4);
            l.fatSectors = CeilDiv(2 * c + 4, SectorDevice::kSectorBytes);
            const uint32_t e = static_cast<uint32_t>(v - 2ull * l.fatSectors - c * p);
            // The reserved area takes the leftover modulo 8, or 8 when that is zero, so it always
            // holds at least the boot sector.
            l.reserved = e % 8 ? e % 8 : 8;
            l.rootDirSectors = 32;
            const int64_t data = static_cast<int64_t>(v) - l.reserved - 2ll * l.fatSectors - 32;
            l.clusters = data > 0 ? static_cast<uint32_t>(data / p) : 0;
        }
    };
    if (volumeSectors < 64) return l;
    uint32_t p = SectorsPerCluster(fatType, volumeSectors >> 11);
    build(p);
    // Keep the cluster count inside the range that makes readers see the intended FAT type.
    if (fatType == kFAT32) {
        while (l.clusters < kFAT32MinClusters && p > 1) build(p /= 2);
        l.valid = l.clusters >= kFAT32MinClusters;
    } else if (fatType == kFAT12) {
        while (l.clusters > kFAT12MaxClusters && p < 128) build(p *= 2);
        l.valid = l.clusters >= 1 && l.clusters <= kFAT12MaxClusters;
    } else {
        while (l.clusters > kFAT16MaxClusters && p < 128) build(p *= 2);
        l.valid = l.clusters > kFAT12MaxClusters && l.clusters <= kFAT16MaxClusters;
    }
    return l;
}

// Uses a 255-head, 63-sector geometry, and bits 8 and 9 of the cylinder go into the top of the
// sector byte. For example, LBA 16065 gives cylinder 1, head 0, sector 1, which is 00 01 01.
void FileSystem::CHSBytes(uint64_t lba, uint8_t out[3])
{
    const uint64_t c = lba / (255 * 63);
    if (c >= 1024) {
        out[0] = 0xFE;
        out[1] = 0xFF;
        out[2] = 0xFF;
        return;
    }
    const uint32_t h = static_cast<uint32_t>((lba / 63) % 255);
    const uint32_t s = static_cast<uint32_t>(lba % 63) + 1;
    out[0] = static_cast<uint8_t>(h);
    out[1] = static_cast<uint8_t>((((c >> 8) & 3) << 6) | s);
    out[2] = static_cast<uint8_t>(c & 0xFF);
}

FileSystem::MBRLayout FileSystem::MakeMBR(uint32_t n)
{
    MBRLayout m;
    // Up to 16384 sectors the partition starts right after the MBR. Larger disks start at sector
    // 64 with a type chosen by size, e.g. n = 204800 gives count 204736 and type 0x0E.
    if (n <= 16384) {
        m.start = 1;
        m.count = n > 0 ? n - 1 : 0;
        m.type = 0x0E;
    } else {
        m.start = 64;
        m.count = n - 64;
        m.type = PartitionTypeForSize(n >> 11);
    }
    // Both ends are real addresses; areas past cylinder 1023 take the FE FF FF mark, so any area the
    // partition table can describe passes.
    m.chsValid = m.count > 0;
    CHSBytes(m.start, m.chsStart);
    CHSBytes(static_cast<uint64_t>(m.start) + m.count - 1, m.chsEnd);
    return m;
}

uint32_t FileSystem::HandleValue() const
{
    // Falls back to the input pipe handle when the volume handle is 0 or -1, and keeps only the
    // low 32 bits.
    const int64_t h = (m_volumeHandle == 0 || m_volumeHandle == -1) ? m_inPipeHandle : m_volumeHandle;
    return static_cast<uint32_t>(h);
}

// The low byte comes from the handle and the upper three bytes from three generator outputs.
// Because the generator is reseeded with the current second, the same handle within the same
// second repeats the value.
uint32_t FileSystem::DiskSignature()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_env.now().time_since_epoch()).count();
    m_env.seedRandom(static_cast<uint32_t>(seconds));
    uint32_t sig = HandleValue() & 0xFF;
    for (int i = 1; i <= 3; ++i) sig |= (m_env.nextRandom() & 0xFF) << (8 * i);
    return sig;
}

// Bits 0 to 15 come from the handle and bits 16 to 30 from the generator, so bit 31 is always
// clear.
uint32_t FileSystem::VolumeSerial()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_env.now().time_since_epoch()).count();
    m_env.seedRandom(static_cast<uint32_t>(seconds));
    return (HandleValue() & 0xFFFF) | ((m_env.nextRandom() & 0x7FFF) << 16);
}

bool FileSystem::WriteOrVerify(const uint8_t* buffer, uint64_t first, uint64_t count, bool verifyOnly)
{
    return m_device->WriteSectorsVerify(buffer, first, verifyOnly, count);
}

// Writes in runs of at most kMaxRun sectors from one shared zero buffer, e.g. 300 sectors go as
// 128, 128 and 44. It stops at the first run that fails.
bool FileSystem::ZeroSectors(uint64_t first, uint64_t count, bool verifyOnly)
{
    static const std::vector<uint8_t> zeros(static_cast<size_t>(SectorDevice::kMaxRun) * SectorDevice::kSectorBytes, 0);
    while (count > 0) {
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, SectorDevice::kMaxRun));
        if (!WriteOrVerify(zeros.data(), first, part, verifyOnly)) return false;
        first += part;
        count -= part;
    }
    return true;
}

bool FileSystem::ReadSector(uint64_t sector, uint8_t* out)
{
    return m_device->ReadSectors(out, sector, 1);
}

bool FileSystem::VerifyHead(const uint8_t* expected, uint64_t sector, size_t bytes)
{
    uint8_t actual[SectorDevice::kSectorBytes];
    return ReadSector(sector, actual) && std::memcmp(actual, expected, bytes) == 0;
}

// Boot code fills bytes 0 to 439 and the signature sits at 440. The single partition entry at 446
// is marked active, and the other three stay zero.
void FileSystem::BuildMBRSector(const MBRLayout& m, uint32_t signature, const char* message, uint8_t* s)
{
    std::memset(s, 0, SectorDevice::kSectorBytes);
    PutBootCode(s, 0, 440, message);
    le::Put32(s + 440, signature);
    uint8_t* e = s + 446;
    e[0] = 0x80;
    std::memcpy(e + 1, m.chsStart, 3);
    e[4] = m.type;
    std::memcpy(e + 5, m.chsEnd, 3);
    le::Put32(e + 8, m.start);
    le::Put32(e + 12, m.count);
    s[510] = 0x55;
    s[511] = 0xAA;
}

uint8_t FileSystem::WriteMBR(uint32_t start, uint32_t count, bool verifyOnly, uint32_t& hidden,
                             uint32_t& volumeSectors)
{
    const MBRLayout m = MakeMBR(count);
    if (!m.chsValid) {
        m_stepLog << kCHSErrorLine << '\n';
        return kCreateMBRError;
    }
    uint32_t signature = 0;
    // In verify mode the signature is read from the sector already on disk, because a new one
    // would never match it.
    if (verifyOnly) {
        uint8_t old[SectorDevice::kSectorBytes];
        if (!ReadSector(start, old)) return kCreateMBRError;
        signature = le::Get32(old + 440);
    } else {
        signature = DiskSignature();
    }
    // The whole area from the MBR up to the partition start is written, with every sector after
    // the MBR as zeros.
    std::vector<uint8_t> area(static_cast<size_t>(m.start) * SectorDevice::kSectorBytes, 0);
    BuildMBRSector(m, signature, "Non-system disk. Press any key to restart.\r\n", area.data());
    if (!WriteOrVerify(area.data(), start, m.start, verifyOnly)) return kCreateMBRError;
    hidden = m.start;
    volumeSectors = m.count;
    return kDone;
}

void FileSystem::MakeFATBootSector(const FATLayout& l, uint32_t serial, const std::string& label, uint8_t* s) const
{
    std::memset(s, 0, SectorDevice::kSectorBytes);
    const bool fat32 = l.type == kFAT32;
    // The jump lands just past the BPB, at the boot code: 0x58 + 2 = 90 for FAT32 and 0x3C + 2 =
    // 62 for FAT12/16.
    s[0] = 0xEB;
    s[1] = fat32 ? 0x58 : 0x3C;
    s[2] = 0x90;
    std::memcpy(s + 3, "MSDOS5.0", 8);
    le::Put16(s + 11, SectorDevice::kSectorBytes);
    s[13] = static_cast<uint8_t>(l.sectorsPerCluster);
    le::Put16(s + 14, l.reserved);
    s[16] = 2;
    s[21] = 0xF8;
    le::Put16(s + 24, 63);
    le::Put16(s + 26, 255);
    le::Put32(s + 28, l.hidden);
    uint8_t* ext;
    if (fat32) {
        le::Put32(s + 32, l.volumeSectors);
        le::Put32(s + 36, l.fatSectors);
        // For FAT32 the root directory is at cluster 2 and FSInfo at sector 1. The boot backup
        // goes at sector 6 only when the reserved area reaches sector 8.
        le::Put32(s + 44, 2);
        le::Put16(s + 48, 1);
        le::Put16(s + 50, l.reserved >= 8 ? 6 : 0);
        ext = s + 64;
        std::memcpy(s + 82, "FAT32   ", 8);
        PutBootCode(s, 90, 510, "Non-system disk. Press any key to restart.\r\n");
    } else {
        le::Put16(s + 17, 512);
        // Below 32 MiB the total fits the 16-bit field; from 32 MiB on it goes to the 32-bit one.
        if ((l.volumeSectors >> 11) < 32) {
            le::Put16(s + 19, l.volumeSectors);
        } else {
            le::Put32(s + 32, l.volumeSectors);
        }
        le::Put16(s + 22, l.fatSectors);
        ext = s + 36;
        std::memcpy(s + 54, l.type == kFAT12 ? "FAT12   " : "FAT16   ", 8);
        PutBootCode(s, 62, 510, "Non-system disk. Press any key to restart.\r\n");
    }
    // The extended fields hold drive number 0, signature 0x29, the serial and a blank-padded
    // label. The label is "NO NAME" when the cleaned label is empty.
    ext[0] = 0x00;
    ext[2] = 0x29;
    le::Put32(ext + 3, serial);
    const std::string field = LabelField(label);
    std::memcpy(ext + 7, "NO NAME    ", 11);
    if (!field.empty()) {
        std::memset(ext + 7, ' ', 11);
        std::memcpy(ext + 7, field.data(), field.size());
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

// Fills FAT entries 0 and 1 (3, 4 or 12 bytes); for FAT32 this also includes entry 2, which ends
// the root directory's one-cluster chain.
void FileSystem::PutFATHead(uint8_t type, uint8_t* b)
{
    static const uint8_t fat12[] = {0xF8, 0xFF, 0xFF};
    static const uint8_t fat16[] = {0xF8, 0xFF, 0xFF, 0xFF};
    static const uint8_t fat32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    if (type == kFAT12) std::memcpy(b, fat12, sizeof(fat12));
    else if (type == kFAT16) std::memcpy(b, fat16, sizeof(fat16));
    else std::memcpy(b, fat32, sizeof(fat32));
}

// The file must be a regular, non-empty file under 4 GiB that fits the area. Any failure returns
// quietly and leaves m_formatted unset.
void FileSystem::WriteImage(uint32_t startSector, uint32_t sectorCount, const std::string& path, bool verifyOnly)
{
    if (path.empty() || path.size() > 199) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool sizeOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                        static_cast<uint64_t>(st.st_size) < (1ull << 32) &&
                        static_cast<uint64_t>(st.st_size) <= static_cast<uint64_t>(sectorCount) * SectorDevice::kSectorBytes;
    bool ok = sizeOk;
    std::vector<uint8_t> buffer(static_cast<size_t>(SectorDevice::kMaxRun) * SectorDevice::kSectorBytes);
    uint64_t left = sizeOk ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t sector = startSector;
    while (ok && left > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        // The buffer is zeroed for every piece so the last one is padded to a whole sector. For
        // example, a 1000-byte file goes as 2 sectors, with bytes 1000 to 1023 zero.
        std::fill(buffer.begin(), buffer.end(), 0);
        size_t got = 0;
        while (got < piece) {
            const ssize_t r = ::read(fd, buffer.data() + got, piece - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        const uint32_t sectors = CeilDiv(piece, SectorDevice::kSectorBytes);
        ok = got == piece && WriteOrVerify(buffer.data(), sector, sectors, verifyOnly);
        left -= piece;
        sector += sectors;
    }
    ::close(fd);
    if (ok) m_formatted = true;
}

uint8_t FileSystem::Format(uint32_t startSector, uint32_t sectorCount, bool verifyOnly, const std::string& imagePath,
                           bool imageFlag, const std::string& label)
{
    // A CD-ROM area gets its image whatever its size.
    if (imageFlag) {
        // The result is kDone whether or not the image was written; only m_formatted shows the
        // outcome.
        WriteImage(startSector, sectorCount, imagePath, verifyOnly);
        return kDone;
    }
    const uint32_t sizeMiB = sectorCount >> 11;
    // Above 32768 MiB exFAT is used, whatever FAT type was asked for.
    if (sizeMiB > 32768) {
        const bool ok = FormatExFAT(startSector, sectorCount, label, verifyOnly);
        m_formatted = ok;
        return ok ? kDone : kMakeFATError;
    }
    if (sectorCount == 0) return kDiskSizeError;
    if (m_fatType == kChooseBySize) m_fatType = ChooseFATType(sizeMiB);

    uint32_t hidden = 0;
    uint32_t volumeSectors = sectorCount;
    if (m_mbrOption && sectorCount <= 64) return kDiskSizeError;
    FATLayout l;
    {
        // The layout for the partition the MBR will describe is computed before anything is
        // written, so a size that fails leaves the disk untouched.
        const uint32_t v = m_mbrOption ? MakeMBR(sectorCount).count : sectorCount;
        l = ComputeFATLayout(m_fatType, v, 0);
        if (!l.valid && m_fatType == kFAT32) {
            // Too small to hold a FAT32 volume: take the type the size calls for.
            m_fatType = ChooseFATType(sizeMiB);
            l = ComputeFATLayout(m_fatType, v, 0);
        }
        if (!l.valid) return kDiskSizeError;
    }
    if (m_mbrOption) {
        const uint8_t r = WriteMBR(startSector, sectorCount, verifyOnly, hidden, volumeSectors);
        if (r != kDone) return r;
    }
    l.hidden = hidden;
    const uint64_t volumeStart = static_cast<uint64_t>(startSector) + hidden;

    // Reserved area: boot sector, and for FAT32 the FSInfo sector and their backups at 6 and 7.
    std::vector<uint8_t> reserved;
    uint32_t serial = 0;
    try {
        reserved.assign(static_cast<size_t>(l.reserved) * SectorDevice::kSectorBytes, 0);
    } catch (const std::bad_alloc&) {
        return kMakeBootSectorError;
    }
    if (verifyOnly) {
        uint8_t old[SectorDevice::kSectorBytes];
        if (!ReadSector(volumeStart, old)) return kMakeBootSectorError;
        // The serial sits at offset 3 of the extended fields: 64 + 3 = 67 for FAT32 and 36 + 3 =
        // 39 otherwise. Reading it back lets the rebuilt sector compare equal.
        serial = le::Get32(old + (m_fatType == kFAT32 ? 67 : 39));
    } else {
        serial = VolumeSerial();
    }
    MakeFATBootSector(l, serial, label, reserved.data());
    if (m_fatType == kFAT32) {
        uint8_t* info = reserved.data() + SectorDevice::kSectorBytes;
        // FSInfo carries signatures at 0 and 484, the free count at 488, and the next-free hint of
        // 3 at 492.
        le::Put32(info, 0x41615252);
        le::Put32(info + 484, 0x61417272);
        le::Put32(info + 488, l.clusters - 1);  // cluster 2 holds the root directory
        le::Put32(info + 492, 3);
        info[510] = 0x55;
        info[511] = 0xAA;
        // Sectors 6 and 7 get copies of the boot and FSInfo sectors only when the reserved area is
        // long enough to hold them.
        if (l.reserved >= 8) {
            std::memcpy(reserved.data() + 6 * SectorDevice::kSectorBytes, reserved.data(), 2 * SectorDevice::kSectorBytes);
        }
        // A copy has changed the free count and the next-free hint: take them as they are.
        const uint32_t infoSectors[] = {1, 7};
        for (uint32_t at : infoSectors) {
            if (!verifyOnly || !m_afterCopy || at >= l.reserved) continue;
            uint8_t actual[SectorDevice::kSectorBytes];
            if (!ReadSector(volumeStart + at, actual)) return kMakeBootSectorError;
            std::memcpy(reserved.data() + at * SectorDevice::kSectorBytes + 488, actual + 488, 8);
        }
    }
    if (!WriteOrVerify(reserved.data(), volumeStart, l.reserved, verifyOnly)) return kMakeBootSectorError;

    const std::string field = LabelField(label);
    // After a copy, only what the copy leaves alone is checked: the head entries of both FATs and
    // the label entry.
    if (verifyOnly && m_afterCopy) {
        uint8_t head[SectorDevice::kSectorBytes] = {};
        PutFATHead(m_fatType, head);
        const size_t headBytes = m_fatType == kFAT12 ? 3 : m_fatType == kFAT16 ? 4 : 8;   // entries 0 and 1
        for (uint32_t copy = 0; copy < 2; ++copy)
            if (!VerifyHead(head, volumeStart + l.reserved + uint64_t{copy} * l.fatSectors, headBytes)) return kMakeFATError;
        if (!field.empty()) {
            uint8_t entry[32];
            std::memset(entry, 0, sizeof entry);
            std::memset(entry, ' ', 11);
            std::memcpy(entry, field.data(), field.size());
            entry[11] = 0x08;
            if (!VerifyHead(entry, volumeStart + l.reserved + 2ull * l.fatSectors, sizeof entry)) return kWriteDiskLabelError;
        }
        m_formatted = true;
        return kDone;
    }

    // Two FAT copies, in runs of 128 sectors; only the first run of each copy carries the head.
    std::vector<uint8_t> run(static_cast<size_t>(SectorDevice::kMaxRun) * SectorDevice::kSectorBytes, 0);
    for (int copy = 0; copy < 2; ++copy) {
        uint64_t at = volumeStart + l.reserved + static_cast<uint64_t>(copy) * l.fatSectors;
        uint32_t left = l.fatSectors;
        bool first = true;
        while (left > 0) {
            const uint32_t part = std::min(left, SectorDevice::kMaxRun);
            // Clearing 16 bytes is enough to drop the head, at most 12 bytes, left by the first
            // run. The rest of the buffer is never written and stays zero.
            std::fill(run.begin(), run.begin() + 16, 0);
            if (first) PutFATHead(m_fatType, run.data());
            if (!WriteOrVerify(run.data(), at, part, verifyOnly)) return kMakeFATError;
            first = false;
            at += part;
            left -= part;
        }
    }

    // Root directory, with the label entry when there is a label.
    std::vector<uint8_t> root(static_cast<size_t>(l.rootDirSectors) * SectorDevice::kSectorBytes, 0);
    // The label entry is blank-padded to 11 characters and carries attribute 0x08 (volume label)
    // at byte 11.
    if (!field.empty()) {
        std::memset(root.data(), ' ', 11);
        std::memcpy(root.data(), field.data(), field.size());
        root[11] = 0x08;
    }
    // The root area starts right after the second FAT, which for FAT32 is cluster 2.
    if (!WriteOrVerify(root.data(), volumeStart + l.reserved + 2ull * l.fatSectors, l.rootDirSectors, verifyOnly)) {
        return kWriteDiskLabelError;
    }
    m_formatted = true;
    return kDone;
}

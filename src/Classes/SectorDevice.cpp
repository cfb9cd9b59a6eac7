/*
 * Moves 512-byte sectors to and from an image file or an in-memory buffer behind the SectorDevice
 * interface. ReadMany cuts any length into runs of at most kMaxRun, the limit each backend's
 * ReadSectors enforces. Both backends check a request against their whole-sector count before
 * touching data, and both add written bytes to m_bytesWritten. The image writes with pwrite and
 * reads back only on a verify-only pass; the memory device copies or compares in one step.
 */
#include "SectorDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool SectorDevice::ReadMany(uint8_t* buffer, uint64_t first, uint64_t count)
{
    while (count > 0) {
        // Example: 300 sectors go as 128, 128 and 44; part never exceeds 128, so the narrowing
        // cast keeps its value.
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRun));
        if (!ReadSectors(buffer, first, part)) return false;
        buffer += static_cast<size_t>(part) * kSectorBytes;
        first += part;
        count -= part;
    }
    return true;
}

ImageSectorDevice::~ImageSectorDevice()
{
    Close();
}

void ImageSectorDevice::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ImageSectorDevice::Open(const std::string& path, uint64_t sizeBytes, bool create)
{
    // Any earlier descriptor is closed first, and every failure path closes again, so m_fd is -1
    // whenever Open returns false.
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (m_fd < 0) {
        m_error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_error = "cannot stat " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    // A positive size that differs grows or shortens the file; growing with ftruncate leaves the
    // new area as a hole.
    if (sizeBytes > 0 && static_cast<uint64_t>(st.st_size) != sizeBytes) {
        if (::ftruncate(m_fd, static_cast<off_t>(sizeBytes)) != 0) {
            m_error = "cannot size " + path + ": " + std::strerror(errno);
            Close();
            return false;
        }
        m_size = sizeBytes;
    } else {
        m_size = static_cast<uint64_t>(st.st_size);
    }
    return true;
}

bool ImageSectorDevice::InRange(uint64_t first, uint64_t count) const
{
    // Bytes past the last whole sector are unreachable; comparing against sectors - first avoids
    // overflowing first + count, e.g. with 1000 sectors, first 990 and count 20 fail as 20 > 10.
    const uint64_t sectors = m_size / kSectorBytes;
    return m_fd >= 0 && first <= sectors && count <= sectors - first;
}

static bool FullPread(int fd, uint8_t* p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        // EINTR repeats the call; end of file (0) or another error ends with false, and a short
        // read continues at the new offset.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

bool ImageSectorDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count)
{
    if (count == 0 || count > kMaxRun || !InRange(first, count)) return false;
    return FullPread(m_fd, buffer, static_cast<size_t>(count) * kSectorBytes, static_cast<off_t>(first * kSectorBytes));
}

bool ImageSectorDevice::WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count)
{
    if (!InRange(first, count)) return false;
    if (verifyOnly) {
        std::vector<uint8_t> back(static_cast<size_t>(kMaxRun) * kSectorBytes);
        while (count > 0) {
            const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRun));
            const size_t bytes = static_cast<size_t>(part) * kSectorBytes;
            if (!ReadSectors(back.data(), first, part) || std::memcmp(back.data(), buffer, bytes) != 0) return false;
            buffer += bytes;
            first += part;
            count -= part;
        }
        return true;
    }
    // m_bytesWritten grows per pwrite, so a write that fails midway still counts the bytes already
    // handed over.
    size_t left = static_cast<size_t>(count * kSectorBytes);
    off_t at = static_cast<off_t>(first * kSectorBytes);
    while (left > 0) {
        const ssize_t put = ::pwrite(m_fd, buffer, left, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        buffer += put;
        left -= static_cast<size_t>(put);
        at += put;
        m_bytesWritten += static_cast<uint64_t>(put);
    }
    return true;
}

bool MemorySectorDevice::InRange(uint64_t first, uint64_t count) const
{
    const uint64_t sectors = m_bytes.size() / kSectorBytes;
    return first <= sectors && count <= sectors - first;
}

bool MemorySectorDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count)
{
    if (count == 0 || count > kMaxRun || !InRange(first, count)) return false;
    std::memcpy(buffer, m_bytes.data() + first * kSectorBytes, static_cast<size_t>(count) * kSectorBytes);
    return true;
}

bool MemorySectorDevice::WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count)
{
    if (!InRange(first, count)) return false;
    uint8_t* at = m_bytes.data() + first * kSectorBytes;
    const size_t bytes = static_cast<size_t>(count * kSectorBytes);
    // Verify-only compares the whole range in one memcmp and changes neither the buffer nor the
    // byte count.
    if (verifyOnly) return std::memcmp(at, buffer, bytes) == 0;
    std::memcpy(at, buffer, bytes);
    m_bytesWritten += bytes;
    return true;
}

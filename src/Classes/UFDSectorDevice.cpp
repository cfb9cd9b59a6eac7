/*
 * Adapts UFDFunction's sector calls to the SectorDevice interface with the drive's stored handles,
 * refusing runs that end past sector 2^32 − 1, since those calls take a 32-bit first sector.
 */
#include "UFDSectorDevice.h"

bool UFDSectorDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count)
{
    if (count == 0 || count > kMaxRun || first + count > (1ull << 32)) return false;
    return m_function.ReadSectors(buffer, static_cast<uint32_t>(first), static_cast<uint16_t>(count), m_hVolume, m_hIn,
                                  m_hOut);
}

bool UFDSectorDevice::WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count)
{
    if (first + count > (1ull << 32)) return false;
    if (!m_function.WriteSectorsVerify(buffer, static_cast<uint32_t>(first), verifyOnly, count, m_hVolume, m_hIn, m_hOut)) {
        return false;
    }
    // Verify-only passes write nothing, so only real writes add to the byte count.
    if (!verifyOnly) m_bytesWritten += count * kSectorBytes;
    return true;
}

// FAT layout arithmetic: 4-byte FAT entries, two FAT copies, two reserved entries and 32 reserved
// sectors whatever the kind; only the cluster size follows the kind.
#include "FATLayout.h"

#include "Classes/AFMI.h"

namespace {

constexpr std::uint32_t kReservedSectors = 32;
constexpr std::uint32_t kHiddenSectors = 64;   // ahead of the volume when a partition table is written

struct Layout {
    std::uint32_t S = 0;   // sectors of the whole MiB
    std::uint32_t c = 0;   // sectors per cluster
    std::uint32_t q = 0;   // clusters
    std::uint32_t F = 0;   // sectors of one FAT
    std::uint32_t L = 0;   // slack, 16-bit
    std::uint32_t H = 0;   // hidden sectors
};

Layout ComputeLayout(std::uint32_t m, bool mbr)
{
    Layout l;
    l.S = m * SECTORS_PER_MIB;
    l.c = GetClusterSectors(l.S, GetFATTypeBySize(l.S));
    // Each cluster costs c sectors of data and 4 bytes in each of two FATs; the two reserved entries
    // of both FATs cost 16 bytes.
    const std::uint64_t bytes = 512ull * l.S;
    l.q = bytes < 16 ? 0 : static_cast<std::uint32_t>((bytes - 16) / (512ull * l.c + 8));
    l.F = (4u * l.q + 8u + 511u) / 512u;
    l.L = (l.S - 2u * l.F - l.q * l.c) & 0xFFFFu;
    l.H = mbr ? kHiddenSectors : 0;
    return l;
}

} // namespace

std::uint8_t GetFATTypeBySize(std::uint32_t sectors)
{
    const std::uint32_t m = sectors / SECTORS_PER_MIB;
    if (m < 16)
        return FAT_KIND_12;
    if (m < 2000)
        return FAT_KIND_16;
    return FAT_KIND_32;
}

std::uint8_t GetClusterSectors(std::uint32_t sectors, std::uint8_t kind)
{
    const std::uint32_t m = sectors / SECTORS_PER_MIB;
    switch (kind) {
    case FAT_KIND_12:
        return m < 16 ? 8 : m < 128 ? 4 : 0;
    case FAT_KIND_16:
        if (m < 64) return 2;
        if (m < 128) return 4;
        if (m < 256) return 8;
        if (m < 512) return 16;
        if (m < 1024) return 32;
        if (m < 2048) return 64;
        return 0;
    case FAT_KIND_32:
        if (m < 256) return 2;
        if (m < 8192) return 8;
        if (m < 16384) return 16;
        if (m < 32768) return 32;
        return 64;
    default:
        return 0;
    }
}

void SetFATAlignOffset(std::uint32_t clusterSectors, std::uint8_t* pAFMI, std::uint8_t* alignOffset)
{
    if (pAFMI == nullptr)
        return;
    if (alignOffset == nullptr)
        alignOffset = pAFMI + AFMI_FAT_ALIGN_BYTE;
    const std::uint32_t planes = 1u << AFMI::PlaneShift(pAFMI);
    const std::uint32_t pageSectors = 1u << ((AFMI::Byte(pAFMI, AFMIPos::u8PageSizeCode) + 2u) & 31u);
    *alignOffset = static_cast<std::uint8_t>(planes * pageSectors - clusterSectors);
}

std::uint32_t CheckFATLayout(std::uint32_t sectors, bool testAlign, bool exactFill, bool mbr,
                             std::uint8_t* pAFMI, std::uint8_t* alignOffset)
{
    const std::uint32_t m = static_cast<std::uint32_t>((std::uint64_t{sectors} + 63) / SECTORS_PER_MIB);
    if (m > FAT_LAYOUT_MAX_MIB) {
        if (alignOffset != nullptr)
            *alignOffset = 0;
        return m;
    }
    const Layout l = ComputeLayout(m, mbr);
    if (testAlign) {
        const std::uint32_t x = l.H + 2u * l.F + l.L + l.c + kReservedSectors;
        if (x % 64u != l.c || (exactFill && l.L != 0))
            return 0;
        SetFATAlignOffset(l.c, pAFMI, alignOffset);
        return m;
    }
    // A size too small to hold its own system area has no data area.
    const std::uint64_t system = 2ull * l.F + l.L + kReservedSectors + l.H;
    return l.S > system ? static_cast<std::uint32_t>((l.S - system) / SECTORS_PER_MIB) : 0;
}

std::uint32_t FitFATLayout(std::uint32_t sizeMiB, bool mbr, std::uint8_t* pAFMI, std::uint8_t* alignOffset)
{
    for (bool exact : {true, false}) {
        for (std::uint32_t i = 0; i < 60; ++i) {
            const std::uint32_t r =
                CheckFATLayout((sizeMiB + i) * SECTORS_PER_MIB, true, exact, mbr, pAFMI, alignOffset);
            if (r != 0)
                return r;
        }
    }
    return sizeMiB;
}

std::uint32_t CalcFATOverhead(std::uint32_t sizeMiB, bool mbr)
{
    const std::uint32_t m = (sizeMiB * SECTORS_PER_MIB + 63u) / SECTORS_PER_MIB;
    const Layout l = ComputeLayout(m, mbr);
    return (l.H + kReservedSectors + 2u * l.F + l.L + l.c) / SECTORS_PER_MIB;
}

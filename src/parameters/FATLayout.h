// FAT layout arithmetic of a volume: the FAT kind and cluster size by size, the test that a size lines
// the FAT data area up with the flash pages, the upward search for such a size, the usable size and
// the system area. Pure functions: the MBR option, the flash part record and the byte that receives
// the alignment offset are arguments, so port workers call them on their own copies.
#pragma once

#include <cstdint>

// The kinds GetFATTypeBySize returns.
enum : std::uint8_t { FAT_KIND_12 = 0, FAT_KIND_16 = 1, FAT_KIND_32 = 2 };

// Sizes above this many MiB are not tested (no FAT32 layout test above 32 GiB).
inline constexpr std::uint32_t FAT_LAYOUT_MAX_MIB = 32768;
// Sectors of one MiB.
inline constexpr std::uint32_t SECTORS_PER_MIB = 2048;
// Where the alignment offset goes in a flash part record when no other byte is given.
inline constexpr std::uint32_t AFMI_FAT_ALIGN_BYTE = 113;

// Kind by whole MiB of `sectors`: below 16 MiB 12-bit, below 2000 MiB 16-bit, else 32-bit.
std::uint8_t GetFATTypeBySize(std::uint32_t sectors);
// Sectors per cluster by kind and whole MiB of `sectors` (0 for sizes a kind does not serve).
std::uint8_t GetClusterSectors(std::uint32_t sectors, std::uint8_t kind);

// The flash part record `pAFMI` (128 bytes, may be null) gives the page size and plane shift; the
// alignment offset goes to *alignOffset when that byte is given, else to byte 113 of the record.
// Callers on a port's worker pass their own record copy and their own byte.

// The FAT alignment offset for cluster size `clusterSectors`: the 512-byte sectors of one page on all
// planes of the part less one cluster, modulo 256. Nothing is computed without a record.
void SetFATAlignOffset(std::uint32_t clusterSectors, std::uint8_t* pAFMI, std::uint8_t* alignOffset);

// With testAlign: the whole MiB of `sectors` when that size passes the alignment test (and, with
// exactFill, leaves no slack), else 0; a pass stores the alignment offset. Without testAlign: the MiB
// left for data after both FATs, the slack, 32 reserved sectors and, with `mbr`, 64 hidden sectors.
// Sizes above 32768 MiB return themselves untested and set a given *alignOffset to 0 (the record's
// byte is then left alone).
std::uint32_t CheckFATLayout(std::uint32_t sectors, bool testAlign, bool exactFill, bool mbr,
                             std::uint8_t* pAFMI = nullptr, std::uint8_t* alignOffset = nullptr);

// The first size from `sizeMiB` up (60 MiB at most) that fills exactly, else the first that is only
// aligned, else `sizeMiB` itself. Never less than the request.
std::uint32_t FitFATLayout(std::uint32_t sizeMiB, bool mbr, std::uint8_t* pAFMI = nullptr,
                           std::uint8_t* alignOffset = nullptr);

// The system area (hidden sectors, reserved sectors, both FATs, slack, one cluster) in whole MiB.
std::uint32_t CalcFATOverhead(std::uint32_t sizeMiB, bool mbr);

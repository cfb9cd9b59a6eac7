// Capacity and disk size of a recipe: the raw capacity of the selected flash part, the nominal
// capacity, the disk size by the Default, Percentage or Disk Size mode, the FAT-fitted disk size and
// its usable MiB, the MiB edit's checks and the upgrade check's size bounds. Pure functions over
// explicit inputs; the parameter window feeds them its controls and shows the results.
#pragma once

#include "Classes/AFMI.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Disk-size modes, as [DiskSize] SizeType stores them.
enum : std::uint32_t { SIZE_TYPE_DEFAULT = 0, SIZE_TYPE_PERCENTAGE = 1, SIZE_TYPE_DISK_SIZE = 2 };

// The percentage taken when the part has no default percentage (a Default caption without a number).
inline constexpr double FALLBACK_DEFAULT_PERCENT = 93.0;

// n rounded down to a power of two when 32 < n < 262144; any other n unchanged.
std::uint32_t RoundDownPow2(std::uint32_t n);

// MiB of one chip enable: page KiB x pages per block x blocks / 1024; three quarters of that for a TLC
// part whose blocks are used three of every four.
std::uint32_t CalcRawCapacity(const stFlashGeometry& geometry, bool tlc);
// The raw capacity rounded down to a power of two, times the chip enables.
std::uint32_t CalcNominalCapacity(const stFlashGeometry& geometry, std::uint16_t ceCount, bool tlc);

// The percentage (in percent) the mode takes: the part's default (or the fallback when it has none)
// in Default and Disk Size mode, the percentage edit in Percentage mode.
double GetDiskSizePercent(std::uint32_t sizeType, std::optional<double> defaultPercent, double editPercent);

struct stCapacityInput {
    stFlashGeometry geometry;
    std::uint16_t u16FlashCECnt = 1;
    bool bTLC = false;                        // record byte 62 is 1
    std::uint32_t u32SizeType = SIZE_TYPE_DEFAULT;
    std::optional<double> defaultPercent;     // the part's default percentage, if it has one
    double editPercent = 0;                   // the percentage edit (Percentage mode)
    std::uint32_t u32CardSize = 0;            // the disk size held so far (Disk Size mode)
    bool bMBR = false;                        // the window's MBR option
    bool bPreviewDefault = false;             // compute with the default percentage, store nothing
};

struct stCapacityResult {
    std::uint32_t u32NoneFATMB = 0;           // the size before the FAT layout ("(None FAT: n MB)")
    std::uint32_t u32DiskCapacity = 0;        // the disk size (window disk capacity, total label)
    std::uint32_t u32CardSize = 0;            // the disk size field after the computation
    std::uint32_t u32CardSizeSectors = 0;
    std::uint32_t u32CardSizeBlocks = 0;
    std::uint32_t u32Usable = 0;              // usable MiB of the disk size (the size text)
};

// The disk size of the part by the mode. Empty when the geometry has no blocks. `pAFMI` is the part's
// record (may be null): its byte 113 receives the FAT alignment offset of a fitted size, or 0 for a
// size from 1881 to 2047 MiB.
std::optional<stCapacityResult> CalcFlashCapacity(const stCapacityInput& in, std::uint8_t* pAFMI);

// Flash blocks that a disk size needs.
std::uint32_t CalcCardSizeBlocks(std::uint32_t cardSizeMiB, const stFlashGeometry& geometry, bool tlc);

// The usable size shown for a disk size: above 32768 MiB one less.
std::uint32_t ShownUsableSize(std::uint32_t cardSizeMiB, bool mbr);

// The smallest FAT-fitted disk size, from `request` up, whose usable area holds `request` MiB.
std::uint32_t FitDiskSizeForUsable(std::uint32_t request, bool mbr, std::uint8_t* pAFMI);

// What the MiB edit's checks leave: the disk size and the edit's new text.
struct stDiskSizeEditResult {
    std::uint32_t u32CardSize = 0;
    std::string strEditText;
};
struct stDiskSizeEditInput {
    std::uint32_t u32Nominal = 0;             // CalcNominalCapacity
    std::int32_t iMaxTenths = 960;            // the percentage up-down's Max (tenths of a percent)
    std::uint32_t u32SizeType = SIZE_TYPE_DISK_SIZE;
    std::optional<double> defaultPercent;
    double editPercent = 0;
    bool bMBR = false;
    std::string strUsableLabel;               // shown when the disk size comes out 0
};
// Leaving the MiB edit: 0 or empty takes the default percentage of the nominal capacity (capped at
// the nominal capacity); any other value up to 2048 MiB adds 1, a larger one is fitted so its usable
// area holds it; the result is capped at Max/10 percent of the nominal capacity.
stDiskSizeEditResult DiskSizeEditLeave(std::string_view editText, const stDiskSizeEditInput& in, std::uint8_t* pAFMI);
// The disk size a settings file gave, capped as above.
stDiskSizeEditResult ClampDiskSizeMB(std::uint32_t cardSize, const stDiskSizeEditInput& in);

// The upgrade check's sizes for item `index` of the size list ("128 M" .. "256 G") and the percent
// edit's number: high = 128 x 2^index MiB, low = (percent - 0.3) % of high. Empty while no item is
// selected (index outside 0..11): then no size check runs.
struct stUpgradeSizeBounds {
    std::uint32_t u32Low = 0;
    std::uint32_t u32High = 0;
};
std::optional<stUpgradeSizeBounds> UpgradeSizeBounds(int index, double percent);
inline constexpr int UPGRADE_SIZE_ITEMS = 12;

// The leading unsigned decimal number of a text (0 when it has no leading digit); at most `maxChars`
// characters are considered and values past 32 bits saturate.
std::uint32_t LeadingNumber(std::string_view text, std::size_t maxChars = std::string_view::npos);

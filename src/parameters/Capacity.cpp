// Capacity and disk size arithmetic.
#include "Capacity.h"

#include "FATLayout.h"

#include <cmath>
#include <limits>

namespace {

// The whole text as an unsigned decimal number; nullopt for an empty text, any other character or a
// value past 32 bits.
std::optional<std::uint32_t> WholeNumber(std::string_view text)
{
    // Only spaces are trimmed, so " 42 " reads as 42, while a tab fails the digit test below.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    // Accumulating in 64 bits lets each digit be checked before anything wraps: "4294967296" gives
    // nullopt on its last digit.
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::uint32_t Truncate(double v)
{
    // NaN fails v > 0 and gives 0, like negatives and zero; a value such as 2047.9 truncates to
    // 2047.
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint32_t CapLimit(std::uint32_t nominal, std::int32_t maxTenths)
{
    // maxTenths counts tenths of a percent, so 960 and a nominal 16384 MiB give 15728.64,
    // truncated to 15728.
    return Truncate(nominal * (maxTenths * 0.001));
}

} // namespace

std::uint32_t RoundDownPow2(std::uint32_t n)
{
    // p runs from 32 to 131072, and only an n strictly between p and 2p moves down, so 12288 gives
    // 8192 and exact powers stay.
    for (unsigned k = 5; k <= 17; ++k) {
        const std::uint32_t p = 1u << k;
        if (p < n && n < (p << 1))
            return p;
    }
    return n;
}

std::uint32_t CalcRawCapacity(const stFlashGeometry& g, bool tlc)
{
    // 16 KiB pages x 256 pages x 4096 blocks / 1024 = 16384 MiB; the TLC branch keeps 12288.
    std::uint32_t raw = (std::uint32_t{g.u16PageKB} * g.u16PagesPerBlock * g.u32Blocks) / 1024u;
    if (tlc)
        raw = Truncate(raw * 3 * 0.25);
    return raw;
}

std::uint32_t CalcNominalCapacity(const stFlashGeometry& g, std::uint16_t ceCount, bool tlc)
{
    return RoundDownPow2(CalcRawCapacity(g, tlc)) * ceCount;
}

double GetDiskSizePercent(std::uint32_t sizeType, std::optional<double> defaultPercent, double editPercent)
{
    if (sizeType == SIZE_TYPE_PERCENTAGE)
        return editPercent;
    return defaultPercent.value_or(FALLBACK_DEFAULT_PERCENT);
}

std::uint32_t CalcCardSizeBlocks(std::uint32_t cap, const stFlashGeometry& g, bool tlc)
{
    const double blockKiB = static_cast<double>(g.u16PageKB) * g.u16PagesPerBlock;
    if (blockKiB <= 0)
        return 0;
    if (tlc) {
        // A TLC block holds one and a half of its whole MiB; a block below 1 MiB counts exactly.
        std::uint32_t t = (std::uint32_t{g.u16PageKB} * g.u16PagesPerBlock) / 1024u;
        // A 4 MiB block gives t = 6, so 16000 MiB needs (16000 + 5) / 6 = 2667 blocks.
        t = t + t / 2;
        if (t == 0)
            return Truncate(std::ceil(cap * 1024.0 / (blockKiB * 1.5)));
        return (cap + t - 1) / t;
    }
    if (g.u8Planes == 0)
        return 0;
    // 4 MiB blocks, 8000 MiB and two planes give ceil(8000 / 4 / 2) = 1000.
    return Truncate(std::ceil(cap / (blockKiB / 1024.0) / g.u8Planes));
}

std::uint32_t ShownUsableSize(std::uint32_t cap, bool mbr)
{
    std::uint32_t usable = CheckFATLayout(cap * SECTORS_PER_MIB, false, false, mbr);
    // Up to the limit the usable size is below cap, so only the untested sizes above 32768 MiB
    // lose one.
    if (usable > FAT_LAYOUT_MAX_MIB)
        usable -= 1;
    return usable;
}

std::optional<stCapacityResult> CalcFlashCapacity(const stCapacityInput& in, std::uint8_t* pAFMI)
{
    if (in.geometry.u32Blocks == 0)
        return std::nullopt;
    stCapacityResult r;
    r.u32CardSize = in.u32CardSize;
    const std::uint32_t raw = CalcNominalCapacity(in.geometry, in.u16FlashCECnt, in.bTLC);
    const bool diskSizeMode = in.u32SizeType == SIZE_TYPE_DISK_SIZE;
    const bool defaultMode = (in.u32CardSize == 0 && diskSizeMode) || in.bPreviewDefault;

    double p = 0;
    if (in.u32SizeType == SIZE_TYPE_DEFAULT || defaultMode)
        p = in.defaultPercent.value_or(FALLBACK_DEFAULT_PERCENT) * 0.01;
    // A preview keeps the default percentage even in Percentage mode; with a held Disk Size, p
    // stays 0 and the held size replaces cap below.
    if (in.u32SizeType == SIZE_TYPE_PERCENTAGE && !in.bPreviewDefault)
        p = in.editPercent * 0.01;

    // Nominal 16384 MiB at 93 percent gives 15237.12, truncated to 15237.
    std::uint32_t cap = Truncate(raw * p);
    r.u32NoneFATMB = cap;
    if (diskSizeMode && !defaultMode) {
        cap = in.u32CardSize;
    } else {
        // Fitting may raise cap by up to 59 MiB; the held size is rewritten only in default mode
        // outside a preview.
        if (cap >= 2048)
            cap = FitFATLayout(cap, in.bMBR, pAFMI);
        else if (cap >= 1881 && pAFMI != nullptr)
            pAFMI[AFMI_FAT_ALIGN_BYTE] = 0;
        if (defaultMode && !in.bPreviewDefault)
            r.u32CardSize = cap;
    }
    r.u32DiskCapacity = cap;
    r.u32CardSizeBlocks = CalcCardSizeBlocks(cap, in.geometry, in.bTLC);
    r.u32CardSizeSectors = cap * SECTORS_PER_MIB;
    r.u32Usable = ShownUsableSize(cap, in.bMBR);
    return r;
}

std::uint32_t FitDiskSizeForUsable(std::uint32_t request, bool mbr, std::uint8_t* pAFMI)
{
    std::uint32_t r = request;
    for (;;) {
        // Each pass adds the system area, fits the total and tests its usable MiB, growing by 3
        // MiB on a miss; a total above 32768 MiB comes back untested and is at least the request,
        // so the loop ends there.
        std::uint32_t t = r + CalcFATOverhead(r, mbr);
        if (t >= 2048 && t < FAT_LAYOUT_MAX_MIB)
            t = FitFATLayout(t, mbr, pAFMI);
        if (CheckFATLayout(t * SECTORS_PER_MIB, false, false, mbr) >= request)
            return t;
        r += 3;
    }
}

namespace {

stDiskSizeEditResult ShowDiskSize(std::uint32_t cardSize, const stDiskSizeEditInput& in)
{
    stDiskSizeEditResult r;
    r.u32CardSize = cardSize;
    // The edit shows the usable MiB, not the disk size itself; a size of 0 shows the label
    // instead.
    r.strEditText = cardSize > 0 ? std::to_string(CheckFATLayout(cardSize * SECTORS_PER_MIB, false, false, in.bMBR))
                                 : in.strUsableLabel;
    return r;
}

} // namespace

stDiskSizeEditResult DiskSizeEditLeave(std::string_view editText, const stDiskSizeEditInput& in, std::uint8_t* pAFMI)
{
    std::uint32_t limit = CapLimit(in.u32Nominal, in.iMaxTenths);
    std::uint32_t v = WholeNumber(editText).value_or(0);
    // Unreadable text counts as 0, and then the limit becomes the full nominal capacity instead of
    // the Max percentage.
    if (v == 0) {
        const double p = GetDiskSizePercent(in.u32SizeType, in.defaultPercent, in.editPercent);
        v = Truncate(in.u32Nominal * p * 0.01);
        limit = in.u32Nominal;
    }
    // For example, 1000 becomes 1001, while 4000 is fitted upward.
    std::uint32_t cardSize = v > 2048 ? FitDiskSizeForUsable(v, in.bMBR, pAFMI) : v + 1;
    if (limit < cardSize)
        cardSize = limit;
    return ShowDiskSize(cardSize, in);
}

stDiskSizeEditResult ClampDiskSizeMB(std::uint32_t cardSize, const stDiskSizeEditInput& in)
{
    const std::uint32_t limit = CapLimit(in.u32Nominal, in.iMaxTenths);
    if (limit < cardSize)
        cardSize = limit;
    return ShowDiskSize(cardSize, in);
}

std::optional<stUpgradeSizeBounds> UpgradeSizeBounds(int index, double percent)
{
    if (index < 0 || index >= UPGRADE_SIZE_ITEMS)
        return std::nullopt;
    stUpgradeSizeBounds b;
    b.u32High = 128u << index;
    // Item 3 gives a high of 1024 MiB; percent 93 gives 0.01 x 92.7 x 1024 = 949.248, so low is
    // 949.
    b.u32Low = Truncate(0.01 * (percent - 0.3) * b.u32High);
    return b;
}

std::uint32_t LeadingNumber(std::string_view text, std::size_t maxChars)
{
    // The cut comes before the scan: "12345" with maxChars 3 gives 123, and "42abc" gives 42.
    text = text.substr(0, maxChars);
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            break;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

// Partition size arithmetic.
#include "Partitions.h"

#include "Capacity.h"
#include "FATLayout.h"
#include "ParameterRecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

// Digit limit passed to LeadingNumber whenever a size edit's text is read as MiB.
constexpr std::size_t kSizeEditDigits = 11;

// NaN fails the v > 0 test and gives 0. Values from 4294967295 up saturate, and the rest truncate
// toward zero, so 1234.9 gives 1234.
std::uint32_t TruncatePositive(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// The whole text as a number, as the class library's float conversion reads an edit.
std::optional<double> NumberOf(std::string_view text)
{
    double v = 0;
    if (!ParseNumberText(text, v))
        return std::nullopt;
    return v;
}

// Tenths as an int, cut toward zero; a typed or stored value far beyond every up-down's range is
// bounded so that the conversion stays defined.
int BoundedTenths(double tenths)
{
    // Clamping before the cast keeps the value well inside int, whatever the edit text held.
    constexpr double kBound = 1e6;
    return static_cast<int>(std::clamp(tenths, -kBound, kBound));
}

// The position of a size as a share of the nominal capacity (tenths of a percent, truncated).
int SharePosition(std::uint32_t size, std::uint32_t nominal)
{
    // A zero nominal capacity gives position 0 instead of dividing by zero.
    if (nominal == 0)
        return 0;
    // Example: size 3000 of nominal 7500 is 0.4 * 1000, which gives 400 tenths (40.0 percent).
    return static_cast<int>(TruncatePositive(double(size) / nominal * 100 * 10));
}

void SetPosition(stPartitionPanel& p, int position)
{
    p.iPosition = std::clamp(position, p.iMin, p.iMax);
}

// A CD-ROM partition's share follows its ISO size (shown in the size edit): at least 0.1 percent.
std::uint32_t CDROMShare(stPartitionPanel& p, std::uint32_t nominal)
{
    const std::uint32_t size = LeadingNumber(p.strSizeEdit, kSizeEditDigits);
    // Example: a 5 MiB ISO on nominal 7500 is about 0.067 percent. It is raised to 0.1, giving
    // position 1 and edit text "0.1". The ISO size is returned, not the share.
    double percent = nominal == 0 ? 0 : double(size) / nominal * 100;
    if (percent < 0.1)
        percent = 0.1;
    SetPosition(p, static_cast<int>(percent * 10));
    p.strPercentEdit = PercentText(percent);
    return size;
}

// Moves a panel's position to a shrunk size's share, one less when that would not move it.
void MoveToShrunk(stPartitionPanel& p, std::uint32_t size, std::uint32_t nominal)
{
    int position = SharePosition(size, nominal);
    if (position == p.iPosition)
        position -= 1;
    SetPosition(p, position);
}

} // namespace

std::string PercentText(double percent)
{
    char buf[32];
    // One decimal place: 40 gives "40.0" and 5 gives " 5.0", since the width of 2 pads with a
    // leading space.
    std::snprintf(buf, sizeof buf, "%2.1f", percent);
    return buf;
}

std::uint32_t PartitionShare(int position, std::uint32_t nominal, bool mbr, std::uint8_t* pAFMI)
{
    // A position in tenths of a percent gives nominal * position / 1000. For example, 7500 at
    // position 400 gives 3000. Shares of 2048 MiB or more are then passed to FitFATLayout; smaller
    // ones are returned as they are.
    std::uint32_t share = TruncatePositive(nominal * (position * 0.1) * 0.01);
    if (share >= 2048)
        share = FitFATLayout(share, mbr, pAFMI);
    return share;
}

std::uint32_t ShrinkToFit(std::uint32_t rem, bool mbr, std::uint8_t* pAFMI)
{
    // Tries candidates in 10 MiB steps below rem until the fitted layout is no larger than rem.
    // Once a candidate falls under 2048 it is returned directly, so the loop always ends before x
    // could wrap around.
    if (rem <= 10 || rem - 10 < 2048)
        return rem;
    for (std::uint32_t x = rem - 10;; x -= 10) {
        const std::uint32_t r = x >= 2048 ? FitFATLayout(x, mbr, pAFMI) : x;
        if (r <= rem)
            return r;
    }
}

std::uint32_t PartitionRemainder(std::uint32_t disk, std::uint32_t other, std::uint32_t security)
{
    // The sum is taken in 64 bits so other + security cannot overflow. When they take the whole
    // disk the remainder is 0.
    const std::uint64_t used = std::uint64_t{other} + security;
    return disk > used ? static_cast<std::uint32_t>(disk - used) : 0;
}

std::uint32_t PartitionUsableSize(std::uint32_t sizeMiB, int partitionIndex, bool mbr)
{
    std::uint32_t usable = CheckFATLayout(sizeMiB * SECTORS_PER_MIB, false, false, mbr);
    // Only the first partition, and only above FAT_LAYOUT_MAX_MIB, loses one more MiB from the
    // usable size CheckFATLayout reports.
    if (partitionIndex == 0 && usable > FAT_LAYOUT_MAX_MIB)
        usable -= 1;
    return usable;
}

void RecalcPartition1Size(stPartitionLayout& l, std::uint8_t* pAFMI)
{
    stPartitionPanel& p1 = l.p1;
    // A CD-ROM partition 1 takes its size from its ISO, so there is nothing to recompute.
    if (!p1.bChecked || p1.bCDROM)
        return;
    std::uint32_t s2 = 0;
    // CDROMShare also resets partition 2's position and percent edit as a side effect.
    if (l.p2.bChecked)
        s2 = l.p2.bCDROM ? CDROMShare(l.p2, l.u32Nominal) : PartitionShare(l.p2.iPosition, l.u32Nominal, l.bMBR, pAFMI);
    const std::uint32_t rem = PartitionRemainder(l.u32Total, s2, l.u32Security);
    std::uint32_t s1 = PartitionShare(p1.iPosition, l.u32Nominal, l.bMBR, pAFMI);
    // Example: total 7500, no security, partition 2 using 4000 leaves 3500. A partition 1 position
    // of 500 asks for 3750, so it is shrunk to fit 3500 and its slider is moved to match.
    if (rem < s1) {
        s1 = ShrinkToFit(rem, l.bMBR, pAFMI);
        MoveToShrunk(p1, s1, l.u32Nominal);
    }
    p1.u32DiskSize = s1;
    p1.strPercentEdit = PercentText(p1.iPosition * 0.1);
    // u32DiskSize keeps the layout share, while the size edit shows the usable size of that share.
    p1.strSizeEdit = std::to_string(PartitionUsableSize(s1, 0, l.bMBR));
}

void RecalcPartition2Size(stPartitionLayout& l, std::uint8_t* pAFMI)
{
    stPartitionPanel& p2 = l.p2;
    if (!p2.bChecked)
        return;
    if (p2.bCDROM) {
        CDROMShare(p2, l.u32Nominal);
        return;
    }
    std::uint32_t s1 = 0;
    if (l.p1.bChecked)
        s1 = l.p1.bCDROM ? LeadingNumber(l.p1.strSizeEdit, kSizeEditDigits)
                         : PartitionShare(l.p1.iPosition, l.u32Nominal, l.bMBR, pAFMI);
    const std::uint32_t rem = PartitionRemainder(l.u32Total, s1, l.u32Security);
    std::uint32_t s2 = PartitionShare(p2.iPosition, l.u32Nominal, l.bMBR, pAFMI);
    if (rem < s2 && s2 > 0) {
        s2 = ShrinkToFit(rem, l.bMBR, pAFMI);
        MoveToShrunk(p2, s2, l.u32Nominal);
    }
    p2.strPercentEdit = PercentText(p2.iPosition * 0.1);
    p2.u32DiskSize = s2;
    // A zero share shows "0" without asking PartitionUsableSize.
    p2.strSizeEdit = s2 > 0 ? std::to_string(PartitionUsableSize(s2, 1, l.bMBR)) : "0";
}

void RecalcPartitionSizes(stPartitionLayout& l, std::uint8_t* pAFMI)
{
    stPartitionPanel& p1 = l.p1;
    stPartitionPanel& p2 = l.p2;
    if (!p1.bChecked)
        return;
    // A CD-ROM partition 2 has a fixed size, so partition 1 is first fitted around it. The share
    // below then uses partition 1's possibly moved position.
    if (p2.bCDROM)
        RecalcPartition1Size(l, pAFMI);
    const std::uint32_t s1 = PartitionShare(p1.iPosition, l.u32Nominal, l.bMBR, pAFMI);
    std::uint32_t s2 = 0;
    // Partition 2 receives whatever partition 1 and the security partition leave, shrunk to fit
    // the FAT layout. Its slider is set to that share.
    if (p2.bChecked && p2.iPosition >= 0) {
        const std::uint32_t rem = PartitionRemainder(l.u32Total, s1, l.u32Security);
        s2 = ShrinkToFit(rem, l.bMBR, pAFMI);
        SetPosition(p2, SharePosition(s2, l.u32Nominal));
        if (rem == 0 && !p2.bCDROM) {
            // Nothing is left for partition 2: it is dropped rather than kept at a stale size.
            p2.bChecked = false;
            p2.u32DiskSize = 0;
            p2.strSizeEdit.assign(1, '0');
        }
    } else {
        SetPosition(p2, 0);
    }
    // CD-ROM panels keep the ISO-driven size edits that CDROMShare wrote.
    if (s1 > 0 && !p1.bCDROM) {
        p1.u32DiskSize = s1;
        p1.strSizeEdit = std::to_string(PartitionUsableSize(s1, 0, l.bMBR));
    }
    if (s2 > 0 && !p2.bCDROM) {
        p2.strPercentEdit = PercentText(p2.iPosition * 0.1);
        p2.u32DiskSize = s2;
        p2.strSizeEdit = std::to_string(PartitionUsableSize(s2, 1, l.bMBR));
    }
}

bool PartitionSizesFit(const stPartitionLayout& l, std::uint32_t diskCapacity)
{
    // The check passes when the capacity is unknown (0) or when the two partitions are not both
    // checked. The sum is taken in 64 bits.
    if (diskCapacity == 0 || !l.p1.bChecked || !l.p2.bChecked)
        return true;
    const std::uint64_t sum = std::uint64_t{LeadingNumber(l.p1.strSizeEdit, kSizeEditDigits)} +
                              LeadingNumber(l.p2.strSizeEdit, kSizeEditDigits);
    return sum <= diskCapacity;
}

std::optional<int> PercentTextToTenths(std::string_view text)
{
    const std::optional<double> v = NumberOf(text);
    if (!v)
        return std::nullopt;
    // Numbers above 100 are taken as already in tenths. So "45.5" gives 455, "100" gives 1000 and
    // "150" gives 150.
    return BoundedTenths(*v > 100 ? *v : *v * 10);
}

int SyncPercentUpDown(int position, bool up, std::string_view editText)
{
    // old is the position before this up-down step. Example: after an up step to 401, old is 400
    // ("40.0"); typed "45" gives v 450, which is more than 3 away, so 451 is returned. Text that
    // still reads "40.0" keeps 401.
    const int old = up ? position - 1 : position + 1;
    const std::optional<double> typed = NumberOf(editText);
    if (!typed)
        return position;
    const int v = BoundedTenths(*typed * 10);
    if (editText != PercentText(old * 0.1) && std::abs(old - v) > 3)
        return up ? v + 1 : v - 1;
    return position;
}

stPercentEditLeave PercentEditLeave(std::string_view editText, int minPos, int maxPos)
{
    stPercentEditLeave r;
    const std::optional<double> number = NumberOf(editText);
    if (!number)
        return r;
    // Example: "120" with maxPos 1000 gives 1200. Only clippedText "100.0" is set, and position
    // keeps r's default. In range, the cast truncates, so "45.57" gives 455.
    const double v = *number * 10;
    if (v > maxPos)
        r.clippedText = PercentText(maxPos * 0.1);
    else if (v < minPos)
        r.clippedText = PercentText(minPos * 0.1);
    else
        r.position = static_cast<int>(v);
    return r;
}

std::uint32_t GetISOFileSize(const std::filesystem::path& path)
{
    std::error_code ec;
    // A blank path, a missing file, a directory or a file that cannot be opened gives 0.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec)
        return 0;
    // Rounds up to whole MiB, so a 1-byte file gives 1 and 1048577 bytes give 2.
    return static_cast<std::uint32_t>((bytes + 1048575u) / 1048576u);
}

// Partition sizes of a recipe: partition 1 takes its percentage of the nominal capacity, partition 2
// its own percentage or what partition 1 and the security partition leave of the disk size; each
// share is moved up to a FAT-aligned size. Pure functions over the panels' values; the parameter
// window copies its controls into a stPartitionLayout, runs a routine and shows the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// One partition panel as the routines see it.
struct stPartitionPanel {
    bool bChecked = false;
    bool bCDROM = false;
    int iPosition = 0;            // percentage up-down, tenths of a percent
    int iMin = 0;                 // the up-down's range
    int iMax = 960;
    std::string strSizeEdit = "0";   // usable MiB (the ISO size for a CD-ROM partition)
    std::string strPercentEdit;   // position x 0.1, "%2.1f"
    std::uint32_t u32DiskSize = 0;   // stPublicPartition DiskSize
};

struct stPartitionLayout {
    static stPartitionPanel Panel(int position, int minPos)
    {
        stPartitionPanel p;
        p.iPosition = position;
        p.iMin = minPos;
        return p;
    }

    stPartitionPanel p1 = Panel(600, 600);
    stPartitionPanel p2 = Panel(0, 0);
    std::uint32_t u32Nominal = 0;    // CalcNominalCapacity
    std::uint32_t u32Total = 0;      // the disk size (total label)
    std::uint32_t u32Security = 0;   // GetSecuritySize
    bool bMBR = false;
};

// A percentage position as the edits show it ("%2.1f" of position x 0.1).
std::string PercentText(double percent);

// share(position) = nominal x position / 1000, truncated; 2048 MiB and more are FAT-fitted (the
// alignment offset goes to byte 113 of `pAFMI` when given).
std::uint32_t PartitionShare(int position, std::uint32_t nominal, bool mbr, std::uint8_t* pAFMI);
// The largest FAT-fitted size that fits `rem` MiB: `rem` itself up to 2057 MiB, else the first fit of
// rem - 10, rem - 20, ... that is at most `rem`.
std::uint32_t ShrinkToFit(std::uint32_t rem, bool mbr, std::uint8_t* pAFMI);
// disk - other - security, 0 when that would go below 0.
std::uint32_t PartitionRemainder(std::uint32_t disk, std::uint32_t other, std::uint32_t security);
// The usable MiB a partition's size edit shows; partition 1 shows one less above 32768 MiB.
std::uint32_t PartitionUsableSize(std::uint32_t sizeMiB, int partitionIndex, bool mbr);

// Partition 1 from its percentage, partition 2 gets the rest. A partition 2 that gets nothing (the
// remainder is 0) is unticked with size 0.
void RecalcPartitionSizes(stPartitionLayout& l, std::uint8_t* pAFMI);
// One partition from its percentage, limited by what the other leaves.
void RecalcPartition1Size(stPartitionLayout& l, std::uint8_t* pAFMI);
void RecalcPartition2Size(stPartitionLayout& l, std::uint8_t* pAFMI);

// The check after a recomputation: the usable sizes of both partitions must fit the disk capacity.
// False when they overflow (the set is then invalid). Nothing to check without a capacity or while
// partitions are off.
bool PartitionSizesFit(const stPartitionLayout& l, std::uint32_t diskCapacity);

// A percentage text as tenths of a percent; a value above 100 is taken as already in tenths ("93.0"
// and "930" both give 930). Empty for a text that is no number.
std::optional<int> PercentTextToTenths(std::string_view text);
// The up-down position after a click when the operator may have typed a new value: `position` is the
// up-down's position after the click, `editText` the percentage edit.
int SyncPercentUpDown(int position, bool up, std::string_view editText);
// Leaving a percentage edit: the new position (empty: unchanged) and the edit's text when clipped.
struct stPercentEditLeave {
    std::optional<int> position;
    std::optional<std::string> clippedText;
};
stPercentEditLeave PercentEditLeave(std::string_view editText, int minPos, int maxPos);

// Size of a file in MiB, rounded up; 0 when it does not exist or cannot be opened for reading.
std::uint32_t GetISOFileSize(const std::filesystem::path& path);

// What the collector, composer and settings loader ask of the flash-part, capacity and partition
// routines and of the operator console. Each hook has a neutral default so the window works before
// (and without) its neighbours; the window's owner binds the real routines.
#pragma once

#include "RunSnapshot.h"

#include <cstdint>
#include <functional>
#include <string>

struct ParameterPartHooks {
    // The flash-list change handler: loads the selected part, sets u8ProcessType, may set status 0.
    std::function<void()> FlashListChange;
    // Capacity from the selected part's geometry (empty caption); false when it fails.
    std::function<bool()> CalcFlashCapacity;
    // Size of an ISO image in MiB, rounded up; 0 when there is no such file.
    std::function<std::uint64_t(const std::string& path)> GetISOFileSize;
    // Unticks partition n's (0 or 1) CD-ROM box when its ISO file is not found.
    std::function<void(int partition)> CheckISOExists;
    std::function<void()> RecalcPartitionSizes;
    std::function<void()> ValidateAllParameter;
    std::function<void()> ClampDiskSizeMB;
    std::function<double()> GetDiskSizePercent;
    std::function<void()> ApplyDiskSizeMode;
    // Percentage text -> tenths of a percent (a value above 100 counts as tenths already).
    std::function<int(const std::string& text)> PercentTextToTenths;
    // Loads a code bank with all or nothing; false when it fails.
    std::function<bool(const std::string& path)> LoadCodeFile;
    std::function<void()> FlashIDToHex;
    // Preload folder checks of partition 1 and 2 (silent): false when refused.
    std::function<bool(const std::string& folder)> CheckPartition1Preload;
    std::function<bool(const std::string& folder)> CheckPartition2Preload;
    // Copies the selected part's record, SLC table and images into a run snapshot.
    std::function<void(stRunSnapshot&)> CopyPartData;

    // Operator console: the TCP/IP link panel's port edit, and the default range of a new
    // serial-number file.
    std::function<std::string()> TCPIPPortEditText;
    std::function<void(const std::string& path)> WriteDefaultSNFile;
};

// What the collector, composer and settings loader call of the flash-part, capacity and partition
// routines and of the operator console, as replaceable functions: a window binds its own routines
// when it is made (tests give a window neutral ones); an unset function is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TvclFormParameter;

struct ParameterPartHooks {
    // The flash-list change handler: loads the selected part, sets u8ProcessType, may set status 0.
    std::function<void()> FlashListChange;
    // Capacity from the selected part's geometry (empty caption); false when it fails.
    std::function<bool()> CalcFlashCapacity;
    // Unticks partition n's (0 or 1) CD-ROM box when its ISO file is not found.
    std::function<void(int partition)> CheckISOExists;
    std::function<void()> RecalcPartitionSizes;
    std::function<void()> ValidateAllParameter;
    std::function<void()> ClampDiskSizeMB;
    std::function<double()> GetDiskSizePercent;
    std::function<void()> ApplyDiskSizeMode;
    // Loads a code bank with all or nothing; false when it fails (error: why).
    std::function<bool(const std::string& path, std::string& error)> LoadCodeFile;
    std::function<void()> FlashIDToHex;
    // Silent preload folder checks of partition 1 and 2.
    std::function<void(const std::string& folder)> CheckPartition1Preload;
    std::function<void(const std::string& folder)> CheckPartition2Preload;

    // Operator console: the TCP/IP link panel's port edit, and the default range of a new
    // serial-number file.
    std::function<std::string()> TCPIPPortEditText;
    std::function<void(const std::string& path)> WriteDefaultSNFile;
};

// The window's own flash-part, capacity and partition routines.
ParameterPartHooks WindowPartHooks(TvclFormParameter& form);

// How windows made from now on bind their hooks (tests); an empty function restores WindowPartHooks.
using PartHooksFactory = std::function<ParameterPartHooks(TvclFormParameter&)>;
void SetPartHooksFactory(PartHooksFactory factory);
ParameterPartHooks MakePartHooks(TvclFormParameter& form);

// The station's run state that the GUI thread and every port worker share: the stop request, the
// pass and fail counters, the error histogram and the working port map.
#pragma once

#include "Classes/USBPortMapping.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// Set by Stop (and by a close during a run); every worker tests it before each step.
extern std::atomic<std::uint8_t> g_StopRequest;
// Drives passed and failed since start-up or Reset.
extern std::atomic<std::uint32_t> g_PassCount;
extern std::atomic<std::uint32_t> g_FailCount;

// Failures per error code, indexed by the value of the code's two hexadecimal digits.
inline constexpr std::size_t kErrorHistogramSize = 300;
extern std::array<std::atomic<std::uint32_t>, kErrorHistogramSize> g_ErrorHistogram;
// Zeroes every counter of the histogram.
void ClearErrorHistogram();

// The working port map as the workers see it: written whole by the GUI thread, read as a copy.
class PortMapStore {
public:
    void Set(const USBPortMappingTable& map);
    USBPortMappingTable Get() const;
    stUSBPortMapping Port(std::size_t port) const;   // an empty entry for a port outside 0 to 15

private:
    mutable std::mutex mutex_;
    USBPortMappingTable map_{};
};
extern PortMapStore g_PortMapStore;

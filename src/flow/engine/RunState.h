// Station-wide state the port workers share with the console during a run. The console's windows
// read and write it on the GUI thread; workers read it (and rewrite their own port's mapping entry)
// on theirs.
#pragma once

#include "Classes/USBPortMapping.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

// The operator's (or the auto machine's) stop request; workers test it between steps.
extern std::atomic<uint8_t> g_StopRequest;
// Drives passed and failed since start-up or Reset.
extern std::atomic<std::uint32_t> g_PassCount;
extern std::atomic<std::uint32_t> g_FailCount;

// Failures per error code, indexed by the value of the code's two hexadecimal digits.
inline constexpr std::size_t kErrorHistogramSize = 300;
extern std::array<std::atomic<std::uint32_t>, kErrorHistogramSize> g_ErrorHistogram;
// Zeroes every counter of the histogram.
void ClearErrorHistogram();

// The yield of the pass and fail counts in percent with two decimals ("66.67"), "0.00" when both are
// 0; the same in every locale.
std::string YieldText(std::uint32_t pass, std::uint32_t fail);
// A local time as the report and the run's end time show it: "yyyy/mm/dd hh:nn:ss".
std::string ReportTimeText(std::time_t time);

// The report file when MPSetting.ini names a log folder for it; empty otherwise. Written by the
// console's report writer and read by the workers, both under threadMPFlow::CloseLock (and by the
// main window while no worker runs).
extern std::string g_ReportPath;
// The report file "Data_output.txt": g_ReportPath when set, else in the station's "Reference" folder.
std::string ReportFilePath();

// "Configuration Files/ErrorCodeList.txt" of the station folder: one error code and its text a line
// after a title line.
std::string ErrorCodeListPath();

// The system has no hub queries outside the vendor driver (never so on Linux; tests set it).
extern std::atomic<bool> g_IsWindows7;

// The 16 production ports' mapping entries behind one lock: reads copy out, updates change one entry.
class PortMapStore {
public:
    static PortMapStore& Station();

    stUSBPortMapping Get(int port) const;
    USBPortMappingTable All() const;
    void Set(int port, const stUSBPortMapping& entry);
    void SetAll(const USBPortMappingTable& table);
    // Runs the change on the port's entry under the lock.
    void Update(int port, const std::function<void(stUSBPortMapping&)>& change);

private:
    mutable std::mutex m_Mutex;
    USBPortMappingTable m_Table{};
};

// The station's own store (PortMapStore::Station()).
extern PortMapStore& g_PortMapStore;

/*
 * Holds the station-wide run state declared in RunState.h, plus helpers that format the yield and
 * the report time and build paths under the station folder. PortMapStore guards its table with one
 * mutex. Get and All return copies, while Set, SetAll and Update change the table under that lock.
 * g_PortMapStore is bound by calling Station, so the function-local static store is built on first
 * use, whatever order the globals are initialised in.
 */
#include "RunState.h"

#include "platform/os/StationFolder.h"

#include <charconv>

std::atomic<uint8_t> g_StopRequest{0};
std::atomic<bool> g_IsWindows7{false};
std::atomic<std::uint32_t> g_PassCount{0};
std::atomic<std::uint32_t> g_FailCount{0};
std::array<std::atomic<std::uint32_t>, kErrorHistogramSize> g_ErrorHistogram{};
std::string g_ReportPath;
PortMapStore& g_PortMapStore = PortMapStore::Station();

void ClearErrorHistogram()
{
    for (auto& counter : g_ErrorHistogram)
        counter.store(0, std::memory_order_relaxed);
}

std::string YieldText(std::uint32_t pass, std::uint32_t fail)
{
    const std::uint32_t total = pass + fail;
    // The zero-total guard keeps the division below from running with a zero divisor.
    if (total == 0) return "0.00";
    char text[32];
    // to_chars ignores the locale. Example: pass 2, fail 1 gives 66.666…, written as "66.67". The
    // longest result, "100.00", fits easily in 32 bytes.
    const auto end = std::to_chars(text, text + sizeof text, 100.0 * pass / total, std::chars_format::fixed, 2);
    return std::string(text, end.ptr);
}

std::string ReportTimeText(std::time_t time)
{
    std::tm local{};
    // localtime_r fills the caller's struct, so workers can format times at the same moment.
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

std::string ReportFilePath()
{
    if (!g_ReportPath.empty()) return g_ReportPath;
    return (gw::os::stationFolder() / "Reference" / "Data_output.txt").string();
}

std::string ErrorCodeListPath()
{
    return (gw::os::stationFolder() / "Configuration Files" / "ErrorCodeList.txt").string();
}

PortMapStore& PortMapStore::Station()
{
    static PortMapStore store;
    return store;
}

stUSBPortMapping PortMapStore::Get(int port) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // at() throws std::out_of_range for a port outside the table, here and in Set and Update.
    return m_Table.at(static_cast<size_t>(port));
}

USBPortMappingTable PortMapStore::All() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Table;
}

void PortMapStore::Set(int port, const stUSBPortMapping& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Table.at(static_cast<size_t>(port)) = entry;
}

void PortMapStore::SetAll(const USBPortMappingTable& table)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Table = table;
}

void PortMapStore::Update(int port, const std::function<void(stUSBPortMapping&)>& change)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The change runs while the mutex is held, so it must not call back into this store:
    // std::mutex is not recursive and would deadlock.
    change(m_Table.at(static_cast<size_t>(port)));
}

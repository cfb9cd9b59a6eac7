#include "RunState.h"

std::atomic<std::uint8_t> g_StopRequest{0};
std::atomic<std::uint32_t> g_PassCount{0};
std::atomic<std::uint32_t> g_FailCount{0};
std::array<std::atomic<std::uint32_t>, kErrorHistogramSize> g_ErrorHistogram{};
PortMapStore g_PortMapStore;

void ClearErrorHistogram()
{
    for (auto& counter : g_ErrorHistogram)
        counter.store(0, std::memory_order_relaxed);
}

void PortMapStore::Set(const USBPortMappingTable& map)
{
    std::lock_guard lock(mutex_);
    map_ = map;
}

USBPortMappingTable PortMapStore::Get() const
{
    std::lock_guard lock(mutex_);
    return map_;
}

stUSBPortMapping PortMapStore::Port(std::size_t port) const
{
    std::lock_guard lock(mutex_);
    return port < map_.size() ? map_[port] : stUSBPortMapping{};
}

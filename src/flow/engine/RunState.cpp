#include "RunState.h"

std::atomic<uint8_t> g_StopRequest{0};
std::atomic<bool> g_IsWindows7{false};

PortMapStore& PortMapStore::Station()
{
    static PortMapStore store;
    return store;
}

stUSBPortMapping PortMapStore::Get(int port) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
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
    change(m_Table.at(static_cast<size_t>(port)));
}

#include "FileReadAhead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "SectorDevice.h"

using gw::classes::HostItem;

namespace {

// Reads a whole file of the size the listing gave; the reasons match the copier's own reads.
void ReadWhole(FileReadAhead::File& file)
{
    const HostItem& item = *file.item;
    const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = "cannot open " + item.path + ": " + std::strerror(errno);
        return;
    }
    constexpr size_t kSector = SectorDevice::kSectorBytes;
    const size_t size = static_cast<size_t>(item.size);
    // The buffer may hold an earlier file: clear it first so that the padding is zero.
    file.data.clear();
    file.data.resize((size + kSector - 1) / kSector * kSector, 0);
    for (size_t got = 0; got < size;) {
        const ssize_t r = ::read(fd, file.data.data() + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            file.error = "cannot read " + item.path;
            break;
        }
        got += static_cast<size_t>(r);
    }
    ::close(fd);
}

}  // namespace

FileReadAhead::FileReadAhead(std::vector<const HostItem*> order)
    : m_order(std::move(order)), m_thread([this] { Run(); })
{
}

FileReadAhead::~FileReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_emptied.notify_one();
    m_thread.join();
}

void FileReadAhead::Run()
{
    for (const HostItem* item : m_order) {
        File file;
        file.item = item;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_spare.empty()) {
            file.data = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        ReadWhole(file);
        lock.lock();
        m_emptied.wait(lock, [this] { return m_stop || m_ready.size() < kDepth; });
        if (m_stop) return;
        m_ready.push_back(std::move(file));
        lock.unlock();
        m_filled.notify_one();
    }
}

const FileReadAhead::File* FileReadAhead::Take(const HostItem& item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_taken >= m_order.size() || m_order[m_taken] != &item) return nullptr;
    if (m_current.data.capacity() > 0) m_spare.push_back(std::move(m_current.data));
    m_filled.wait(lock, [this] { return !m_ready.empty(); });
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    ++m_taken;
    lock.unlock();
    m_emptied.notify_one();
    return &m_current;
}

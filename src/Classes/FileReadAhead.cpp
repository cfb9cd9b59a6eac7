/*
 * Runs a background reader that opens each listed host file in turn and queues its contents as
 * sector-padded pieces, while the consuming thread takes them one at a time with Take. Both sides
 * share a mutex-guarded queue: Push blocks while 64 pieces wait, and Take blocks until a piece
 * arrives or the reader ends. Each buffer that Take retires goes back to the reader through the
 * spare list. The destructor sets the stop flag, wakes a blocked Push and joins the thread.
 */
#include "FileReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "SectorDevice.h"

using gw::classes::HostItem;

// The thread starts inside the initializer list. m_thread is the last member declared, so the
// queue, mutex and flags already exist when Run begins.
FileReadAhead::FileReadAhead(std::vector<const HostItem*> files)
    : m_files(std::move(files)), m_thread([this] { Run(); })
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
    for (const HostItem* item : m_files) {
        ReadFile(*item);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This wakes a Take that is waiting on an empty queue, and that Take then returns nullptr
        // instead of blocking forever.
        m_finished = true;
    }
    m_filled.notify_one();
}

// Reads a file of the size the listing gave, piece by piece.
void FileReadAhead::ReadFile(const HostItem& item)
{
    const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Push(Piece{&item, {}, "cannot open " + item.path + ": " + std::strerror(errno)});
        return;
    }
    constexpr size_t kSector = SectorDevice::kSectorBytes;
    uint64_t left = item.size;
    // A do-while loop, so an empty file still yields exactly one piece, with no data.
    do {
        Piece piece{&item, SpareBuffer(), {}};
        const size_t size = static_cast<size_t>(std::min<uint64_t>(left, kPieceBytes));
        // The buffer may hold an earlier piece: clear it first so that the padding is zero.
        piece.data.clear();
        piece.data.resize((size + kSector - 1) / kSector * kSector, 0);
        for (size_t got = 0; got < size;) {
            const ssize_t r = ::read(fd, piece.data.data() + got, size - got);
            if (r < 0 && errno == EINTR) continue;
            // A zero return means the file ended before reaching the size the listing gave.
            if (r <= 0) {
                piece.error = "cannot read " + item.path;
                break;
            }
            got += static_cast<size_t>(r);
        }
        left -= size;
        const bool failed = !piece.error.empty();
        if (!Push(std::move(piece)) || failed) break;
    } while (left > 0);
    ::close(fd);
}

std::vector<uint8_t> FileReadAhead::SpareBuffer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.empty()) return {};
    std::vector<uint8_t> buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
}

bool FileReadAhead::Push(Piece&& piece)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_emptied.wait(lock, [this] { return m_stop || m_ready.size() < kDepth; });
    if (m_stop) return false;
    m_ready.push_back(std::move(piece));
    lock.unlock();
    m_filled.notify_one();
    return true;
}

const FileReadAhead::Piece* FileReadAhead::Take(const HostItem& item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_filled.wait(lock, [this] { return !m_ready.empty() || m_finished; });
    if (m_ready.empty() || m_ready.front().item != &item) return nullptr;
    if (m_current.data.capacity() > 0) m_spare.push_back(std::move(m_current.data));
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    m_emptied.notify_one();
    return &m_current;
}

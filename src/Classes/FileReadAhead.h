#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostFolder.h"

// Reads small host files on a thread of its own, in the order the folder copier writes them, so that
// reading the host's files overlaps writing the volume. At most a fixed number of files wait in
// memory; the reader stops when the object goes.
class FileReadAhead {
public:
    static constexpr uint64_t kMaxFileBytes = 64 * 1024;  // larger files are read by the copier itself

    struct File {
        const gw::classes::HostItem* item = nullptr;
        std::vector<uint8_t> data;  // the file's bytes, zero-filled to whole sectors
        std::string error;          // why the file could not be read, else empty
    };

    explicit FileReadAhead(std::vector<const gw::classes::HostItem*> order);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // Hands over the next file of the order, waiting until it is read; valid until the next call.
    // nullptr when the next file is not this item.
    const File* Take(const gw::classes::HostItem& item);

private:
    void Run();

    static constexpr size_t kDepth = 64;
    const std::vector<const gw::classes::HostItem*> m_order;
    size_t m_taken = 0;
    std::deque<File> m_ready;
    File m_current;                            // the file handed over last
    std::vector<std::vector<uint8_t>> m_spare;  // buffers handed back, for the reader to fill again
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_filled, m_emptied;
    std::thread m_thread;
};

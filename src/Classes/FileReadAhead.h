#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostFolder.h"

// Reads the host files of a copy on a thread of its own, in pieces of 64 KiB and in the order the
// folder copier writes them, so that reading the host's files overlaps writing the volume. At most a
// fixed number of pieces wait in memory; the reader stops when the object goes.
class FileReadAhead {
public:
    static constexpr uint32_t kPieceBytes = 64 * 1024;

    // One piece of a file: a file of n bytes comes in ceil(n / 64 KiB) pieces, an empty one in one.
    // After a piece with an error, no more pieces of that file come.
    struct Piece {
        const gw::classes::HostItem* item = nullptr;
        std::vector<uint8_t> data;  // the piece's bytes, zero-filled to whole sectors
        std::string error;          // why the file could not be read, else empty
    };

    explicit FileReadAhead(std::vector<const gw::classes::HostItem*> files);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // Hands over the next piece, waiting until it is read; valid until the next call. nullptr when
    // the next piece is not one of this item.
    const Piece* Take(const gw::classes::HostItem& item);

private:
    void Run();
    void ReadFile(const gw::classes::HostItem& item);
    bool Push(Piece&& piece);  // false when the reader is to stop
    std::vector<uint8_t> SpareBuffer();

    static constexpr size_t kDepth = 64;
    const std::vector<const gw::classes::HostItem*> m_files;
    std::deque<Piece> m_ready;
    Piece m_current;                            // the piece handed over last
    std::vector<std::vector<uint8_t>> m_spare;  // buffers handed back, for the reader to fill again
    bool m_stop = false;
    bool m_finished = false;  // every piece is read
    std::mutex m_mutex;
    std::condition_variable m_filled, m_emptied;
    std::thread m_thread;
};

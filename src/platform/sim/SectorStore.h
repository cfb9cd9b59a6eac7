// Stands in for a drive's user area: a sparse sector store. Sectors are kept in 4 KiB chunks; a
// chunk whose bytes are all alike costs no storage, and every other chunk is shared through a
// content-addressed pool, so the same data written to 16 drives is held once.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace gw::sim {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kChunkSize = 4096;
inline constexpr uint32_t kSectorsPerChunk = kChunkSize / kSectorSize;

// Reference-counted 4 KiB blocks keyed by content. Thread-safe; shared by the drives of a station.
class ChunkPool {
public:
    struct Blob {
        std::array<uint8_t, kChunkSize> data;
        uint64_t hash = 0;
        uint32_t refs = 0;   // guarded by the blob's shard
        Blob* next = nullptr;   // another blob with the same hash
    };

    // The pooled block with these bytes (added when new), with one more reference.
    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool();

    const Blob* Intern(const uint8_t* data);
    void Release(const Blob* blob);

    // Bytes held by pooled blocks (their data and bookkeeping).
    size_t BytesHeld() const;
    size_t BlobCount() const;

private:
    static constexpr size_t kShards = 16;
    static constexpr size_t kSlabBytes = size_t(2) << 20;   // one huge page where the system gives them
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<uint64_t, Blob*> blobs;   // first blob of each hash
        std::vector<void*> slabs;                    // the memory of every blob of the shard
        Blob* free = nullptr;                        // blobs to reuse, linked through `next`
    };
    Blob* Allocate(Shard& shard);
    std::array<Shard, kShards> shards_;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> slabCount_{0};
};

// The sectors of one drive. Unwritten sectors read as zeros. Not thread-safe on its own: the drive
// serialises access.
class SectorStore {
public:
    explicit SectorStore(std::shared_ptr<ChunkPool> pool);
    ~SectorStore();
    SectorStore(const SectorStore&) = delete;
    SectorStore& operator=(const SectorStore&) = delete;

    void Read(uint64_t lba, uint32_t count, uint8_t* out) const;
    void Write(uint64_t lba, uint32_t count, const uint8_t* in);
    void Clear();
    // Writes sectors `first` to `first + count - 1` to the open file `fd` from byte `fileOffset` on,
    // skipping chunks that read as zeros (the file keeps a hole there). False on a write error.
    bool Export(int fd, uint64_t fileOffset, uint64_t first, uint64_t count) const;

    // Bytes of bookkeeping held by this store (the pooled data is counted by the pool).
    size_t BytesHeld() const;

private:
    static constexpr uint32_t kChunksPerExtent = 16;   // 64 KiB per map entry
    struct Chunk {
        const ChunkPool::Blob* blob = nullptr;   // null: every byte is `fill`
        uint8_t fill = 0;
    };
    struct Extent {
        std::array<Chunk, kChunksPerExtent> chunks{};
    };
    void ReadChunk(uint64_t chunk, uint8_t* out) const;
    void WriteChunk(uint64_t chunk, const uint8_t* in);

    std::shared_ptr<ChunkPool> pool_;
    std::unordered_map<uint64_t, std::unique_ptr<Extent>> extents_;
};

} // namespace gw::sim

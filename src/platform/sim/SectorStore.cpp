/*
 * Holds the sectors of a simulated drive without storing repeated data twice. ChunkPool hashes
 * each 4 KiB chunk, picks one of 16 shards from the hash's top bits and, under that shard's mutex,
 * either adds a reference to a byte-equal blob in that hash's chain or takes a blob from the
 * shard's free list, mapping a new 2 MiB slab when the list is empty. SectorStore maps each extent
 * index (16 chunks) to slots holding either a pooled blob or, for a chunk whose bytes are all
 * alike, just the fill byte. Reads and writes are split per chunk. A partial write reads the
 * chunk, patches it and writes it back.
 */
#include "platform/sim/SectorStore.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace gw::sim {

namespace {

#if defined(__x86_64__)
// CRC-32C of four interleaved lanes (the instruction's latency hides behind three other lanes).
__attribute__((target("sse4.2"))) uint64_t HashChunkCrc(const uint8_t* p) {
    // The lanes start from different seeds, so the same word in two lanes does not give the same
    // lane value. Each 32-byte step feeds one 8-byte word to each lane: 128 words per lane for a
    // 4096-byte chunk.
    uint64_t h[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < kChunkSize; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t w;
            std::memcpy(&w, p + i + lane * 8, 8);
            h[lane] = __builtin_ia32_crc32di(h[lane], w);
        }
    }
    // Each CRC result fits in 32 bits, so pairing two lanes fills one 64-bit value. The second
    // pair is multiplied before the XOR so that the pairs do not simply cancel.
    return (h[0] << 32 | h[1]) ^ ((h[2] << 32 | h[3]) * 0x9E3779B97F4A7C15ull);
}
#endif

// Gives different values from the CRC path for the same bytes. That is harmless only because
// HashChunk picks one function for the whole process.
uint64_t HashChunkPortable(const uint8_t* p) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < kChunkSize; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t w;
            std::memcpy(&w, p + i + lane * 8, 8);
            h[lane] = (h[lane] ^ w) * kMul;
            h[lane] ^= h[lane] >> 29;
        }
    }
    // Each lane gets its own multiplier, so swapping two lanes' contents changes the result.
    uint64_t r = h[0] ^ (h[1] * 3) ^ (h[2] * 5) ^ (h[3] * 7);
    r ^= r >> 31;
    return r * kMul;
}

uint64_t HashChunk(const uint8_t* p) {
#if defined(__x86_64__)
    // Decided once per process by the function-local static. Every chunk interned and released is
    // then hashed by the same function, and the pool's hash keys stay consistent.
    static const bool crc = __builtin_cpu_supports("sse4.2");
    if (crc) return HashChunkCrc(p);
#endif
    return HashChunkPortable(p);
}

// True (with the byte) when all bytes of the chunk are alike.
bool UniformChunk(const uint8_t* p, uint8_t& fill) {
    uint64_t first;
    std::memcpy(&first, p, 8);
    // The first word must be the first byte repeated eight times, for example 0xAB gives
    // 0xABABABABABABABAB. After that every later word only has to equal the first word. Byte order
    // does not matter because all bytes are equal.
    if (first != (p[0] * 0x0101010101010101ull)) return false;
    for (size_t i = 8; i < kChunkSize; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w != first) return false;
    }
    fill = p[0];
    return true;
}

} // namespace

// Blobs are placement-constructed inside the slabs and need no destructor, so unmapping the slabs
// frees every blob at once, whether it is in use or free.
ChunkPool::~ChunkPool() {
    for (Shard& shard : shards_)
        for (void* slab : shard.slabs) ::munmap(slab, kSlabBytes);
}

// Called with the shard's mutex held. Slabs are never returned while the pool lives: a released
// blob only goes back on the shard's free list.
ChunkPool::Blob* ChunkPool::Allocate(Shard& shard) {
    if (!shard.free) {
        // Mapped with its pages at once: one call instead of a page fault per new chunk.
        void* slab = ::mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (slab == MAP_FAILED) throw std::bad_alloc();
        shard.slabs.push_back(slab);
        ++slabCount_;
        Blob* blobs = static_cast<Blob*>(slab);
        // Walks the slab from its last blob down to its first and pushes each onto the free list,
        // so the list hands out blobs in ascending address order.
        for (size_t i = kSlabBytes / sizeof(Blob); i-- > 0;) {
            Blob* b = new (&blobs[i]) Blob;
            b->next = shard.free;
            shard.free = b;
        }
    }
    Blob* b = shard.free;
    shard.free = b->next;
    b->next = nullptr;
    return b;
}

// A blob's hash decides its shard, so Intern and Release for the same content always lock the same
// mutex and look in the same map.
const ChunkPool::Blob* ChunkPool::Intern(const uint8_t* data) {
    const uint64_t hash = HashChunk(data);
    Shard& shard = shards_[(hash >> 58) % kShards];
    std::lock_guard lock(shard.mutex);
    // operator[] inserts a null head for an unseen hash. The reference lets a new blob be pushed
    // to the chain's front. Chunks with different bytes but the same hash share one chain, and
    // memcmp tells them apart.
    Blob*& first = shard.blobs[hash];
    for (Blob* b = first; b; b = b->next) {
        if (std::memcmp(b->data.data(), data, kChunkSize) == 0) {
            ++b->refs;
            return b;
        }
    }
    // Only reached when no blob in the chain holds these bytes, so each distinct content is stored
    // once per pool.
    Blob* blob = Allocate(shard);
    std::memcpy(blob->data.data(), data, kChunkSize);
    blob->hash = hash;
    blob->refs = 1;
    blob->next = first;
    first = blob;
    ++count_;
    return blob;
}

// A null blob is a no-op, so WriteChunk can release a slot that held a fill byte. A blob not found
// in its chain is ignored.
void ChunkPool::Release(const Blob* blob) {
    if (!blob) return;
    Shard& shard = shards_[(blob->hash >> 58) % kShards];
    std::lock_guard lock(shard.mutex);
    const auto it = shard.blobs.find(blob->hash);
    if (it == shard.blobs.end()) return;
    // Walks the chain through the link pointers so that the head and middle blobs unlink the same
    // way. The freed blob's next field then becomes its free-list link.
    for (Blob** link = &it->second; *link; link = &(*link)->next) {
        if (*link != blob) continue;
        if (--(*link)->refs == 0) {
            Blob* gone = *link;
            *link = gone->next;
            gone->next = shard.free;
            shard.free = gone;
            // Drops the map entry when the last blob of that hash goes, so a later Intern of the
            // hash starts an empty chain.
            if (!it->second) shard.blobs.erase(it);
            --count_;
        }
        return;
    }
}

size_t ChunkPool::BlobCount() const { return count_.load(); }

// Counts whole slabs, including blobs sitting on free lists, because slabs are only unmapped by
// the destructor. The 48 bytes per blob is a fixed estimate for the map's node and bucket.
size_t ChunkPool::BytesHeld() const {
    // The slabs the blobs live in, plus a hash-map node and bucket per blob.
    return slabCount_.load() * kSlabBytes + BlobCount() * 48;
}

SectorStore::SectorStore(std::shared_ptr<ChunkPool> pool) : pool_(std::move(pool)) {}

SectorStore::~SectorStore() { Clear(); }

// Slots holding only a fill byte have a null blob, which Release skips.
void SectorStore::Clear() {
    for (auto& [index, extent] : extents_)
        for (Chunk& c : extent->chunks) pool_->Release(c.blob);
    extents_.clear();
}

// Extents come out in hash-map order, so writes land at scattered file offsets. pwrite takes an
// explicit offset, so the order does not matter.
bool SectorStore::Export(int fd, uint64_t fileOffset, uint64_t first, uint64_t count) const {
    const uint64_t end = first + count;
    uint8_t buffer[kChunkSize];
    // Only stored chunks are visited: an unwritten area costs neither time nor file space.
    for (const auto& [index, extent] : extents_) {
        for (uint32_t i = 0; i < kChunksPerExtent; ++i) {
            const Chunk& c = extent->chunks[i];
            // Zero-fill slots are skipped: the file keeps a hole there and reads back as zeros.
            if (!c.blob && c.fill == 0) continue;
            // Sector number of the slot's first sector. For example, extent 2 slot 3 is chunk 35,
            // which starts at sector 280.
            const uint64_t chunkFirst = (index * kChunksPerExtent + i) * kSectorsPerChunk;
            // Clips the chunk to the requested range. A chunk wholly outside the range gives from
            // >= to and is skipped.
            const uint64_t from = std::max(chunkFirst, first), to = std::min(chunkFirst + kSectorsPerChunk, end);
            if (from >= to) continue;
            ReadChunk(chunkFirst / kSectorsPerChunk, buffer);
            const uint8_t* p = buffer + (from - chunkFirst) * kSectorSize;
            size_t left = size_t(to - from) * kSectorSize;
            off_t at = off_t(fileOffset + (from - first) * kSectorSize);
            while (left > 0) {
                const ssize_t n = ::pwrite(fd, p, left, at);
                // A zero-byte write is treated as a failure as well, so the loop cannot spin
                // forever.
                if (n <= 0) return false;
                p += n;
                at += n;
                left -= size_t(n);
            }
        }
    }
    return true;
}

size_t SectorStore::BytesHeld() const {
    // An estimate: each extent's slots plus a fixed 48 bytes of map node, and one pointer per
    // bucket.
    return extents_.size() * (sizeof(Extent) + 48) + extents_.bucket_count() * sizeof(void*);
}

void SectorStore::ReadChunk(uint64_t chunk, uint8_t* out) const {
    const auto it = extents_.find(chunk / kChunksPerExtent);
    // An extent never written reads as zeros.
    if (it == extents_.end()) {
        std::memset(out, 0, kChunkSize);
        return;
    }
    const Chunk& c = it->second->chunks[chunk % kChunksPerExtent];
    if (c.blob)
        std::memcpy(out, c.blob->data.data(), kChunkSize);
    else
        std::memset(out, c.fill, kChunkSize);
}

void SectorStore::WriteChunk(uint64_t chunk, const uint8_t* in) {
    uint8_t fill = 0;
    const bool uniform = UniformChunk(in, fill);
    auto it = extents_.find(chunk / kChunksPerExtent);
    if (it == extents_.end()) {
        // Writing zeros where no extent exists keeps the map sparse.
        if (uniform && fill == 0) return;   // still reads as zeros
        it = extents_.emplace(chunk / kChunksPerExtent, std::make_unique<Extent>()).first;
    }
    Chunk& c = it->second->chunks[chunk % kChunksPerExtent];
    // Interning before releasing matters when the chunk is rewritten with the same bytes. Intern
    // finds the blob and raises its count to 2, and Release brings it back to 1. Releasing first
    // could free the blob only to store it again.
    const ChunkPool::Blob* old = c.blob;
    if (uniform) {
        c.blob = nullptr;
        c.fill = fill;
    } else {
        c.blob = pool_->Intern(in);
    }
    pool_->Release(old);
}

namespace {
// Splits a run of sectors into its parts per chunk: part(chunk, first sector in the chunk, sectors,
// byte offset into the caller's buffer).
template <class Part>
void ForEachChunkPart(uint64_t lba, uint32_t count, Part part) {
    size_t offset = 0;
    while (count > 0) {
        // Example: lba 13, count 20 gives chunk 1 sectors 5-7 (3 sectors), chunks 2 and 3 whole (8
        // each), then chunk 4 sector 0 (1 sector).
        const uint32_t first = static_cast<uint32_t>(lba % kSectorsPerChunk);
        const uint32_t n = std::min(count, kSectorsPerChunk - first);
        part(lba / kSectorsPerChunk, first, n, offset);
        offset += size_t(n) * kSectorSize;
        lba += n;
        count -= n;
    }
}
} // namespace

void SectorStore::Read(uint64_t lba, uint32_t count, uint8_t* out) const {
    uint8_t buffer[kChunkSize];
    ForEachChunkPart(lba, count, [&](uint64_t chunk, uint32_t first, uint32_t n, size_t offset) {
        // A whole chunk is copied straight into the caller's buffer, with no staging copy.
        if (first == 0 && n == kSectorsPerChunk) {
            ReadChunk(chunk, out + offset);
        } else {
            ReadChunk(chunk, buffer);
            std::memcpy(out + offset, buffer + first * kSectorSize, size_t(n) * kSectorSize);
        }
    });
}

void SectorStore::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
    uint8_t buffer[kChunkSize];
    ForEachChunkPart(lba, count, [&](uint64_t chunk, uint32_t first, uint32_t n, size_t offset) {
        // A whole chunk needs no read. A partial one is read, patched and written back, so the
        // sectors around the patch are kept.
        if (first == 0 && n == kSectorsPerChunk) {
            WriteChunk(chunk, in + offset);
        } else {
            ReadChunk(chunk, buffer);
            std::memcpy(buffer + first * kSectorSize, in + offset, size_t(n) * kSectorSize);
            WriteChunk(chunk, buffer);
        }
    });
}

} // namespace gw::sim

// Stands in for the NAND flash behind a controller: chip enables of blocks of pages, each page with
// 64 spare bytes; erased bytes read 0xFF, a page is programmed once per erase, factory bad blocks read
// 0x00 everywhere (so every factory mark position shows the mark). Sparse: only programmed pages
// take memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

namespace gw::sim {

inline constexpr uint32_t kSpareBytes = 64;

// The geometry the controller takes from a flash part's 128-byte AFMI record.
struct NandGeometry {
    uint32_t pageKiB = 8;           // 2 ^ (byte 38 + 1)
    uint32_t dataBytes = 8192;      // bytes of data per page (12 KiB for 12K parts)
    uint32_t blocksPerCE = 4096;    // 2 ^ byte 39 - fake blocks
    uint32_t pagesPerBlock = 256;   // 2 ^ byte 43 - fake pages
    uint32_t pageShift = 8;         // page address = block << pageShift | page

    static NandGeometry FromAFMI(const uint8_t* afmi);
    uint32_t PageAddress(uint32_t block, uint32_t page) const { return (block << pageShift) | page; }
    uint32_t BlockOf(uint32_t address) const { return address >> pageShift; }
    uint32_t PageOf(uint32_t address) const { return address & ((1u << pageShift) - 1); }
};

class NandArray {
public:
    enum class Program { Ok, AlreadyProgrammed, Failed, OutOfRange };

    NandArray(const NandGeometry& geometry, uint32_t ceCount);

    const NandGeometry& Geometry() const { return geometry_; }
    uint32_t CECount() const { return ceCount_; }
    bool Contains(uint32_t ce, uint32_t block, uint32_t page = 0) const {
        return ce < ceCount_ && block < geometry_.blocksPerCE && page < geometry_.pagesPerBlock;
    }
    uint32_t GlobalBlock(uint32_t ce, uint32_t block) const { return ce * geometry_.blocksPerCE + block; }

    // Faults and marks, by global block number (CE x blocks per CE + block).
    void SetFactoryBad(uint32_t globalBlock) { factoryBad_.insert(globalBlock); }
    void SetEraseFails(uint32_t globalBlock) { eraseFails_.insert(globalBlock); }
    void SetProgramFails(uint32_t globalBlock) { programFails_.insert(globalBlock); }
    // A block that passes the factory scan but goes bad with its first erase.
    void SetGrowsBad(uint32_t globalBlock) { growsBad_.insert(globalBlock); }
    bool IsFactoryBad(uint32_t ce, uint32_t block) const { return factoryBad_.count(GlobalBlock(ce, block)) != 0; }
    // Bad now: factory bad, failing erase or program, or grown bad.
    bool IsBad(uint32_t ce, uint32_t block) const;

    // Page image: dataBytes of data then 64 spare bytes.
    void ReadPage(uint32_t ce, uint32_t block, uint32_t page, uint8_t* out) const;
    bool IsProgrammed(uint32_t ce, uint32_t block, uint32_t page) const;
    // The stored image of a programmed page (data then spare bytes); null for an erased page or a
    // factory bad block. Valid until the page's block is erased.
    const uint8_t* Stored(uint32_t ce, uint32_t block, uint32_t page) const;
    // `data` holds up to dataBytes bytes (the rest of the page stays 0xFF); `spare` 64 bytes.
    Program ProgramPage(uint32_t ce, uint32_t block, uint32_t page, const uint8_t* data, uint32_t length,
                        const uint8_t* spare);
    // False when the block fails to erase (its pages are then left as they were).
    bool Erase(uint32_t ce, uint32_t block);
    // Drops every programmed page, as a factory-fresh array (bad blocks and faults stay).
    void Clear() { pages_.clear(); }

    size_t ProgrammedPages() const { return pages_.size(); }
    size_t BytesHeld() const;

private:
    uint64_t Key(uint32_t ce, uint32_t block, uint32_t page) const {
        return (uint64_t(ce) << 48) | (uint64_t(block) << 24) | page;
    }
    NandGeometry geometry_;
    uint32_t ceCount_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> pages_;
    std::set<uint32_t> factoryBad_, eraseFails_, programFails_, growsBad_, grown_;
};

} // namespace gw::sim

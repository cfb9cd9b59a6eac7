/*
 * Builds a flash geometry from an AFMI record and keeps a sparse NAND array whose page images sit
 * in a map keyed by chip enable, block and page. Faults are sets of global block numbers: factory
 * bad blocks read zeros and have no stored image, programming refuses any bad block, and erase
 * refuses factory bad, erase-failing and grown bad blocks. A block set to grow bad enters the
 * grown set on its first successful erase, so its later programs and erases fail.
 */
#include "platform/sim/NandArray.h"

#include "Classes/AFMI.h"

#include <algorithm>
#include <cstring>

namespace gw::sim {

NandGeometry NandGeometry::FromAFMI(const uint8_t* afmi) {
    NandGeometry g;
    // The code is capped at 3, so pages are 2, 4, 8 or 16 KiB; for example, code 2 gives 1 << 3 =
    // 8 KiB.
    const uint32_t code = std::min<uint32_t>(afmi[38], 3);
    g.pageKiB = 1u << (code + 1);
    // Byte 66 turns a 16 KiB code into 12288 data bytes.
    g.dataBytes = (code == 3 && afmi[66] != 0) ? 12288 : g.pageKiB * 1024;
    const uint32_t fakeBlocks = (uint32_t(afmi[41]) << 8) | afmi[42];
    const uint32_t fakePages = (uint32_t(afmi[45]) << 8) | afmi[46];
    // Both logs are capped before shifting, so 1u << cannot overflow.
    const uint32_t blockLog2 = std::min<uint32_t>(afmi[39], 16);
    const uint32_t pageLog2 = std::min<uint32_t>(afmi[43], 10);
    // More fake blocks or pages than the power of two leave zero, not a wrapped count; for
    // example, log 12 with 96 fake blocks gives 4096 - 96 = 4000.
    g.blocksPerCE = (1u << blockLog2) > fakeBlocks ? (1u << blockLog2) - fakeBlocks : 0;
    g.pagesPerBlock = (1u << pageLog2) > fakePages ? (1u << pageLog2) - fakePages : 0;
    // Blocks of 512 pages with fake pages are addressed as 256-page blocks.
    g.pageShift = AFMI::BlockPageShift(uint8_t(pageLog2), uint16_t(fakePages));
    // Pages the page shift cannot address are cut off, so PageAddress never spills a page number
    // into the block bits.
    g.pagesPerBlock = std::min(g.pagesPerBlock, 1u << g.pageShift);
    return g;
}

NandArray::NandArray(const NandGeometry& geometry, uint32_t ceCount) : geometry_(geometry), ceCount_(ceCount) {}

bool NandArray::IsBad(uint32_t ce, uint32_t block) const {
    const uint32_t b = GlobalBlock(ce, block);
    // A block only set to grow bad is not bad yet; it becomes bad once it is in grown_.
    return factoryBad_.count(b) || eraseFails_.count(b) || programFails_.count(b) || grown_.count(b);
}

void NandArray::ReadPage(uint32_t ce, uint32_t block, uint32_t page, uint8_t* out) const {
    const size_t size = size_t(geometry_.dataBytes) + kSpareBytes;
    // Checked before the map, so a block marked factory bad reads zeros whatever it holds.
    if (IsFactoryBad(ce, block)) {
        std::memset(out, 0x00, size);
        return;
    }
    const auto it = pages_.find(Key(ce, block, page));
    if (it == pages_.end())
        std::memset(out, 0xFF, size);
    else
        std::memcpy(out, it->second.data(), size);
}

bool NandArray::IsProgrammed(uint32_t ce, uint32_t block, uint32_t page) const {
    return pages_.count(Key(ce, block, page)) != 0;
}

const uint8_t* NandArray::Stored(uint32_t ce, uint32_t block, uint32_t page) const {
    if (IsFactoryBad(ce, block)) return nullptr;
    const auto it = pages_.find(Key(ce, block, page));
    return it == pages_.end() ? nullptr : it->second.data();
}

NandArray::Program NandArray::ProgramPage(uint32_t ce, uint32_t block, uint32_t page, const uint8_t* data,
                                          uint32_t length, const uint8_t* spare) {
    // The checks run in order: range, then bad block, then a page already programmed since the
    // last erase.
    if (!Contains(ce, block, page)) return Program::OutOfRange;
    if (IsBad(ce, block)) return Program::Failed;
    const uint64_t key = Key(ce, block, page);
    if (pages_.count(key)) return Program::AlreadyProgrammed;
    std::vector<uint8_t> image(size_t(geometry_.dataBytes) + kSpareBytes, 0xFF);
    // At most dataBytes are copied, and shorter data leaves the rest 0xFF; the spare copy always
    // takes kSpareBytes, so `spare` must hold 64 bytes.
    std::memcpy(image.data(), data, std::min(length, geometry_.dataBytes));
    std::memcpy(image.data() + geometry_.dataBytes, spare, kSpareBytes);
    pages_.emplace(key, std::move(image));
    return Program::Ok;
}

bool NandArray::Erase(uint32_t ce, uint32_t block) {
    if (!Contains(ce, block)) return false;
    const uint32_t b = GlobalBlock(ce, block);
    if (factoryBad_.count(b) || eraseFails_.count(b) || grown_.count(b)) return false;
    // Erasing drops each page's entry, so the block reads 0xFF again.
    for (uint32_t page = 0; page < geometry_.pagesPerBlock; ++page) pages_.erase(Key(ce, block, page));
    if (growsBad_.count(b)) grown_.insert(b);   // fails from the next use on
    return true;
}

size_t NandArray::BytesHeld() const {
    // Each programmed page counts its image plus 64 bytes; for example, 8192-byte pages count 8192
    // + 64 + 64 = 8320 bytes each.
    return pages_.size() * (size_t(geometry_.dataBytes) + kSpareBytes + 64);
}

} // namespace gw::sim

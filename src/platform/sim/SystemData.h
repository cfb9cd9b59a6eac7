// Stands in for the controller's boot ROM and for a production line's last step: reads the system
// data a drive boots from out of its NAND (safe block, safe information, common sCode, system
// information, sCode banks, bad-block table, card and device information, MGB division pages), and
// writes a complete produced set onto a blank NAND. Both follow the on-flash layouts byte by byte and
// share nothing with the station's stages, so each checks the other.
#pragma once
#include "platform/sim/NandArray.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gw::sim {

// The records a drive boots from, as the BrokenRecord fault names them.
enum class RecordKind { None, SafeBlock, SafeInfo, SysInfo, DevInfo, SCode, D0 };
const char* RecordKindName(RecordKind kind);
// "SafeBlock", "SafeInfo", ... (case-insensitive); None for any other text.
RecordKind RecordKindFromName(const std::string& name);

// The record a page about to be programmed holds, told by its marks and signatures.
RecordKind KindOfPage(const uint8_t* data, uint32_t dataBytes, const uint8_t* spare);
// Changes one byte of a page of that kind so that the boot check refuses it.
void DamagePage(RecordKind kind, uint8_t* data, uint32_t dataBytes);

// The set the drive booted from, or why it did not boot.
struct BootedSet {
    bool ok = false;
    std::string failure;             // the first failed check ("SysInfo: ..."); empty when booted
    uint32_t systemBlockPage = 0;    // first page of the system block booted from (device-wide)
    std::vector<uint8_t> sysInfo, devInfo, cardInfo;   // the records as read (4096, 2054, 2337 bytes)
    std::array<uint8_t, 32> codeInfo{};                // the booted sCode's version block
    std::set<uint32_t> systemBlocks; // device-wide numbers of the blocks holding system data
};

// Reads the NAND the way the boot ROM does: candidate system blocks in the search order, the first
// one holding a complete, consistent set against the part's sCode image wins; the MGB tables must be
// there too.
BootedSet BootFromFlash(const NandArray& nand, const std::vector<uint8_t>& afmi, const std::vector<uint8_t>& sCode);

// The first pages of the candidate system blocks, in search order (fixed table, then scan pages).
std::vector<uint32_t> SystemBlockCandidates(const NandGeometry& g, uint32_t ceCount);

// What a produced drive answers as.
struct ProducedIdentity {
    uint64_t sectors = 0;            // disk size: the device information's last LBA is sectors - 1
    uint8_t portIndex = 0;
    uint16_t vendorId = 0, productId = 0;
    std::string serial;
    uint8_t unitType = 0;            // SCSI device type of unit 0 (5: CD-ROM)
    uint8_t unitAttribute = 0;       // 0 normal, 3 read-only, 0x82 CD-ROM
};

// One page of a produced flash.
struct ProducedPage {
    uint32_t ce = 0, block = 0, page = 0;
    std::vector<uint8_t> data;       // up to a page of data
    std::array<uint8_t, kSpareBytes> spare{};
};

// The pages of a complete produced set for this NAND (its bad blocks avoided), or an empty list with
// `error` when the part cannot hold one.
std::vector<ProducedPage> EncodeProducedFlash(const NandArray& nand, const std::vector<uint8_t>& afmi,
                                              const std::vector<uint8_t>& sCode,
                                              const std::vector<uint32_t>& factoryBadBlocks,
                                              const ProducedIdentity& identity, std::string& error);

} // namespace gw::sim

/*
 * Checks and builds the system data of a simulated flash array. BootFromFlash scans candidate
 * blocks for a safe-block page and follows its chain with a SystemBlockReader: the safe
 * information, the common sCode, the system information, the later sCode banks and the bad-block,
 * card and device records. It then finds the MGB tables. The reader keeps the block being checked
 * and the last failure text between calls, and CheckMGB reads the system information that CheckSet
 * stored, so CheckSet must succeed first. EncodeProducedFlash lays out pages in the same formats
 * the reader checks. KindOfPage and DamagePage let tests classify a page and spoil its key byte.
 */
#include "platform/sim/SystemData.h"

#include "Classes/BigEndian.h"
#include "Classes/SysBlkSearch.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace gw::sim {

namespace {

constexpr char kSafeInfoTag[] = "QuorinSafeInfoTg";
constexpr char kBrand[] = "QuorinTek";
constexpr char kDevInfoSignature[] = "QuorinTekDevInfo";
constexpr uint32_t kBrandAt = 512;
constexpr uint32_t kBankEntriesAt = 528;     // system information: first entry of each sCode bank
constexpr uint32_t kDivisionCountAt = 720;
constexpr uint32_t kObbPageAt = 728, kCardPageAt = 732, kDevPageAt = 736;
constexpr uint32_t kDevSignatureAt = 1394;
constexpr uint32_t kDevTotalSectorsAt = 270;
constexpr uint32_t kLun0At = 280;            // logical-unit entry 0 of the device information
constexpr uint32_t kBankBytes = 4096;
constexpr uint32_t kSysInfoBytes = 4096, kSysInfoProgrammed = 2048;
constexpr uint32_t kDevInfoBytes = 2054, kCardInfoBytes = 2337;
constexpr uint32_t kSafeRecordBytes = 108, kSafeDataBytes = 224;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Codes above 4 are read as 4; Bank0Repeat gives 3 for both 0 and 4.
uint32_t PageSizeCode(const std::vector<uint8_t>& afmi) { return std::min<uint32_t>(afmi[38], 4); }
// Repeat counts of the sCode bank entries: bank 0's sectors and the later banks' parts.
uint8_t Bank0Repeat(uint32_t code) { return code == 1 ? 6 : code == 2 ? 12 : code == 3 ? 16 : 3; }
uint8_t LaterRepeat(uint32_t code) { return code == 0 ? 2 : 4; }
uint32_t SafeInfoSectors(uint32_t code) { return code == 1 ? 6 : code == 2 ? 13 : code == 3 ? 16 : 3; }
// Banks of the image, a partial last bank counted: the stages lay out and program it too.
uint32_t BankCount(const std::vector<uint8_t>& sCode) {
    // Rounds up and keeps the count between 1 and 32: an image of 9,000 bytes gives 3 banks.
    return std::clamp<uint32_t>(uint32_t((sCode.size() + kBankBytes - 1) / kBankBytes), 1, 32);
}
bool PlaneCopies(const std::vector<uint8_t>& afmi) { return afmi[79] == 1 && ((afmi[67] >> 3) & 7) != 0; }

// Where the MGB's D0 table keeps its list of division blocks: the TLC layouts with a head word
// (ED3M for cell types 1-3 with byte 75 up to 8, Hynix TLC for cell type 5 with byte 75 up to 4)
// at byte 8, every other layout at byte 4.
uint32_t DivisionListAt(const std::vector<uint8_t>& afmi) {
    const uint32_t cell = afmi[60] & 0x0F, b75 = afmi[75];
    if (cell >= 1 && cell <= 3 && b75 <= 8) return 8;
    if (cell == 5 && b75 <= 4) return 8;
    return 4;
}

// Stretches of the sCode the firmware fills with the chips' decoded read-retry tables, by the
// retry method of bytes 102-103 (little-endian): the image and the flash may differ there.
std::vector<std::pair<uint32_t, uint32_t>> RetrySlots(const std::vector<uint8_t>& afmi, uint32_t chips) {
    // Offsets are in the whole sCode image. With method 11, chip 1 adds 0x4097 for 27 bytes and
    // 0x41C0 for 216 bytes.
    const uint32_t method = afmi[102] | (uint32_t(afmi[103]) << 8);
    std::vector<std::pair<uint32_t, uint32_t>> slots;
    if (method == 5 || method == 7) slots.emplace_back(0x4FC0, 64);
    for (uint32_t c = 0; c < chips; ++c) {
        if (method == 8 || method == 10) slots.emplace_back(0x4848 + 32 * c, 32);
        if (method == 11) {
            slots.emplace_back(0x407C + 27 * c, 27);
            slots.emplace_back(0x40E8 + 216 * c, 216);
        }
    }
    return slots;
}

// Device-wide page addresses: the block number shifted left by the programming shift, blocks
// counted over the chip enables.
struct Where {
    bool ok = false;
    uint32_t ce = 0, block = 0, page = 0;
};
Where Locate(const NandArray& nand, uint32_t address) {
    const NandGeometry& g = nand.Geometry();
    // With pageShift 8 and 1,000 blocks per CE, address 0x3E901 gives device-wide block 1001, so
    // CE 1, block 1, page 1.
    const uint32_t global = address >> g.pageShift;
    Where w;
    // A geometry with no blocks per CE cannot be divided, so the address is reported as not found.
    if (g.blocksPerCE == 0) return w;
    w.ce = global / g.blocksPerCE;
    w.block = global % g.blocksPerCE;
    w.page = address & ((1u << g.pageShift) - 1);
    w.ok = nand.Contains(w.ce, w.block, w.page);
    return w;
}
// The inverse of Locate, with no check that the block exists.
uint32_t Address(const NandGeometry& g, uint32_t globalBlock, uint32_t page) { return (globalBlock << g.pageShift) | page; }

// A safe-block page: 28 groups of 9 a, 9 b, 9 (0xFF - a), 9 (0xFF - b), then 16 zeros. The distance a
// to the safe information is 1 to 255 (a distance of 0 would name the safe block itself).
bool IsSafeBlockPage(const uint8_t* data, uint32_t dataBytes) {
    if (dataBytes < 1024) return false;
    const uint8_t a = data[0], b = data[9];
    // A distance of zero would point at the safe-block page itself.
    if (a == 0) return false;
    const uint8_t run[4] = {a, b, uint8_t(0xFF - a), uint8_t(0xFF - b)};
    // 1008 bytes are 28 groups of 36. (i % 36) / 9 selects which of the four 9-byte runs byte i
    // belongs to.
    for (uint32_t i = 0; i < 1008; ++i)
        if (data[i] != run[(i % 36) / 9]) return false;
    for (uint32_t i = 1008; i < 1024; ++i)
        if (data[i] != 0) return false;
    return true;
}

// One record's bytes as the firmware keeps them: whole KiB programmed from the page, zeros after.
std::vector<uint8_t> RecordBytes(const uint8_t* page, uint32_t dataBytes, uint32_t size, uint32_t programmed) {
    std::vector<uint8_t> bytes(size, 0);
    // Copies the smallest of the three sizes. For device information on a 4096-byte page: 2054
    // bytes, 2048 programmed, so the last 6 stay zero.
    std::memcpy(bytes.data(), page, std::min({programmed, dataBytes, size}));
    return bytes;
}

class SystemBlockReader {
public:
    SystemBlockReader(const NandArray& nand, const std::vector<uint8_t>& afmi, const std::vector<uint8_t>& sCode)
        : nand_(nand), g_(nand.Geometry()), afmi_(afmi), sCode_(sCode) {}

    // The stored page at a device-wide address, or null (with `failure_` naming it) when erased or,
    // for a page of the set, outside the system block being checked: one block holds the whole set
    // (so the system information of copy k names the sCode banks of block k's own table).
    const uint8_t* Page(const char* kind, uint32_t address, const char* what, bool ofTheSet = true) {
        // block_ is a device-wide block number. Division pages of the MGB pass ofTheSet = false
        // because they lie in other blocks.
        if (ofTheSet && address >> g_.pageShift != block_) {
            Fail(kind, std::string(what) + " page " + Hex(address) + " lies outside system block " + std::to_string(block_));
            return nullptr;
        }
        const Where w = Locate(nand_, address);
        // A location outside the array or an unstored page both come back null and are reported as
        // not programmed.
        const uint8_t* page = w.ok ? nand_.Stored(w.ce, w.block, w.page) : nullptr;
        if (!page) Fail(kind, std::string(what) + " page " + Hex(address) + " is not programmed");
        return page;
    }
    // The spare bytes follow the data bytes in each stored page.
    const uint8_t* Spare(const uint8_t* page) const { return page + g_.dataBytes; }
    bool Fail(const char* kind, const std::string& text) {
        // Overwrites any earlier failure. It returns false so that callers can write return
        // Fail(...).
        failure_ = std::string(kind) + ": " + text;
        return false;
    }

    // The set of one system block whose safe-block page is at `safeBlock`.
    bool CheckSet(uint32_t safeBlock, BootedSet& set) {
        // Set before any Page call so that every page of the set is held to this block.
        block_ = safeBlock >> g_.pageShift;
        const uint8_t* sb = Page("SafeBlock", safeBlock, "safe-block");
        if (!sb) return false;
        // The safe-block page's first byte is the page distance to the safe information.
        const uint32_t infoAt = safeBlock + sb[0];
        const uint8_t* info = Page("SafeInfo", infoAt, "safe-information");
        if (!info) return false;
        if (Spare(info)[0] != 0xFB) return Fail("SafeInfo", "page " + Hex(infoAt) + " has no 0xFB spare mark");
        if (std::memcmp(info, kSafeInfoTag, 16) != 0) return Fail("SafeInfo", "no tag at page " + Hex(infoAt));
        // The 116 bytes after the 108-byte record must equal the image from offset 3980, as
        // EncodeProducedFlash copies them.
        if (std::memcmp(info + kSafeRecordBytes, sCode_.data() + 3980, kSafeDataBytes - kSafeRecordBytes) != 0)
            return Fail("SafeInfo", "the sCode tail of page " + Hex(infoAt) + " differs from the image");
        // The common sCode: eight pages, page k holding r copies of sector k of bank 0.
        for (uint32_t k = 0; k < 8; ++k) {
            // Entry layout: byte 1 is the repeat count, and bytes 2-5 are big-endian with the page
            // address in the top 24 bits. Entry 00 06 00 01 23 00 gives 6 copies at page 0x123.
            const uint8_t* entry = info + 34 + 6 * k;
            const uint32_t r = entry[1], at = be::Get32(entry + 2) >> 8;
            // Every copy must fit in the page's data area.
            if (r == 0 || r * 512 > g_.dataBytes) return Fail("SCode", "common entry " + std::to_string(k) + " repeat count " + std::to_string(r));
            const uint8_t* page = Page("SCode", at, "common sCode");
            if (!page) return false;
            if (Spare(page)[0] != 0xFD) return Fail("SCode", "common page " + Hex(at) + " has no 0xFD spare mark");
            for (uint32_t c = 0; c < r; ++c)
                if (std::memcmp(page + 512 * c, sCode_.data() + 512 * k, 512) != 0)
                    return Fail("SCode", "common page " + Hex(at) + " copy " + std::to_string(c) + " differs from sector " + std::to_string(k));
        }
        const uint32_t sysAt = be::Get32(info + 30);
        const uint8_t* sys = Page("SysInfo", sysAt, "system-information");
        if (!sys) return false;
        if (Spare(sys)[0] != 0xFD || Spare(sys)[1] != 0xFF) return Fail("SysInfo", "page " + Hex(sysAt) + " has no FD FF spare mark");
        if (std::memcmp(sys + kBrandAt, kBrand, 9) != 0) return Fail("SysInfo", "no \"QuorinTek\" at byte 512 of page " + Hex(sysAt));
        if (!CheckBanks(sys)) return false;
        // Three big-endian page addresses sit side by side in the system information.
        const uint32_t obbAt = be::Get32(sys + kObbPageAt), cardAt = be::Get32(sys + kCardPageAt), devAt = be::Get32(sys + kDevPageAt);
        const uint8_t* obb = Page("SysInfo", obbAt, "bad-block table");
        if (!obb) return false;
        if (std::memcmp(Spare(obb), "KOOK", 4) != 0) return Fail("SysInfo", "bad-block table page " + Hex(obbAt) + " has no KOOK mark");
        const uint8_t* card = Page("SysInfo", cardAt, "card-information");
        if (!card) return false;
        if (std::memcmp(Spare(card), "KCCK", 4) != 0) return Fail("SysInfo", "card-information page " + Hex(cardAt) + " has no KCCK mark");
        // The device information is found by its signature wherever the page holds it (a 2 KiB page
        // holds the record's first 2,048 bytes).
        const uint8_t* dev = Page("DevInfo", devAt, "device-information");
        if (!dev) return false;
        // A page too small to reach byte 1410 cannot hold the signature.
        if (g_.dataBytes < kDevSignatureAt + 16 || std::memcmp(dev + kDevSignatureAt, kDevInfoSignature, 16) != 0)
            return Fail("DevInfo", "no signature at byte 1394 of page " + Hex(devAt));
        // The running code reports the version block of its image: state word 0x0301, then the
        // project code and the sCode's kind letter.
        bool version = false;
        // Scans 16-byte steps of the first bank, and the first block that matches wins.
        for (uint32_t at = 0; at + 32 <= kBankBytes && !version; at += 16) {
            const uint8_t* v = sCode_.data() + at;
            if (v[0] == 0x03 && v[1] == 0x01 && v[21] == 'S') {
                std::memcpy(set.codeInfo.data(), v, 32);
                version = true;
            }
        }
        if (!version) return Fail("SCode", "the image has no version block");
        // Only the first 2,048 bytes of each record are kept; the rest of each record stays zero.
        set.sysInfo = RecordBytes(sys, g_.dataBytes, kSysInfoBytes, kSysInfoProgrammed);
        set.devInfo = RecordBytes(dev, g_.dataBytes, kDevInfoBytes, kDevInfoBytes / 1024 * 1024);
        set.cardInfo = RecordBytes(card, g_.dataBytes, kCardInfoBytes, kCardInfoBytes / 1024 * 1024);
        return true;
    }

    // sCode banks 1 to N - 1: the system information names each bank's first page; that page starts
    // with the bank's row of the bank table, which names every page of the bank.
    bool CheckBanks(const uint8_t* sys) {
        const uint32_t banks = BankCount(sCode_);
        // Retry slots are computed per chip enable, which stands for the number of chips.
        const auto slots = RetrySlots(afmi_, nand_.CECount());
        for (uint32_t i = 1; i < banks; ++i) {
            const std::string bank = "bank " + std::to_string(i);
            // Bank i's entry sits at 528 + 6i in the same 6-byte format as the common entries.
            // Bank 0's entry is not checked here.
            const uint8_t* entry = sys + kBankEntriesAt + 6 * i;
            const uint32_t firstAt = be::Get32(entry + 2) >> 8;
            const uint8_t* first = Page("SCode", firstAt, bank.c_str());
            if (!first) return false;
            // The bank's first page starts with its own row, so the row's first entry must equal
            // the system information's entry.
            if (std::memcmp(first, entry, 6) != 0) return Fail("SCode", bank + " page " + Hex(firstAt) + " does not start with its entry");
            uint8_t row[48];
            std::memcpy(row, first, sizeof row);
            // The part size is 1 KiB per repeat of the row's first entry: a repeat of 2 means two
            // 2 KiB pages cover the bank, and a repeat of 4 means one 4 KiB page.
            const uint32_t part = 1024u * row[1];
            if (part == 0 || part > g_.dataBytes) return Fail("SCode", bank + " part of " + std::to_string(part) + " bytes");
            // The expected bank is the image's bank, zero-padded when the last bank is partial,
            // with its first 48 bytes replaced by the row.
            std::vector<uint8_t> expected(kBankBytes, 0);
            std::memcpy(expected.data(), sCode_.data() + i * kBankBytes, std::min<size_t>(kBankBytes, sCode_.size() - i * kBankBytes));
            std::memcpy(expected.data(), row, sizeof row);
            uint32_t covered = 0;
            // Walks at most 8 entries and stops at a zero repeat or once 4096 bytes are covered.
            for (uint32_t j = 0; j < 8 && row[6 * j + 1] != 0 && covered < kBankBytes; ++j) {
                const uint32_t at = be::Get32(row + 6 * j + 2) >> 8;
                const uint8_t* page = Page("SCode", at, bank.c_str());
                if (!page) return false;
                if (Spare(page)[0] != 0xFD) return Fail("SCode", bank + " page " + Hex(at) + " has no 0xFD spare mark");
                // The last page may supply fewer than part bytes.
                const uint32_t n = std::min(part, kBankBytes - covered);
                for (uint32_t b = 0; b < n; ++b) {
                    const uint32_t offset = i * kBankBytes + covered + b;
                    // A differing byte is accepted only inside a retry slot, measured from the
                    // start of the whole image.
                    if (page[b] == expected[covered + b]) continue;
                    const bool slot = std::any_of(slots.begin(), slots.end(), [&](const auto& s) {
                        return offset >= s.first && offset < s.first + s.second;
                    });
                    if (!slot) return Fail("SCode", bank + " page " + Hex(at) + " differs from the image at byte " + std::to_string(b));
                }
                covered += n;
            }
            if (covered < kBankBytes) return Fail("SCode", bank + " covers " + std::to_string(covered) + " of 4096 bytes");
        }
        return true;
    }

    // The MGB tables: D0 (spare E0 00 01, "QUOR") and page 0 of every further division's block.
    bool CheckMGB(const BootedSet& set) {
        const uint8_t* d0 = nullptr;
        // Takes the first page 0 with the D0 mark, scanning CE by CE and block by block.
        for (uint32_t ce = 0; ce < nand_.CECount() && !d0; ++ce)
            for (uint32_t b = 0; b < g_.blocksPerCE && !d0; ++b) {
                const uint8_t* page = nand_.Stored(ce, b, 0);
                if (page && Spare(page)[0] == 0xE0 && Spare(page)[1] == 0 && Spare(page)[2] == 1 &&
                    std::memcmp(page, "QUOR", 4) == 0)
                    d0 = page;
            }
        if (!d0) return Fail("D0", "no page 0 with spare E0 00 01 and \"QUOR\"");
        // Comes from set.sysInfo, so the set must have passed CheckSet first.
        const uint32_t divisions = set.sysInfo[kDivisionCountAt];
        const uint32_t listAt = DivisionListAt(afmi_);
        // At most 34 list entries are read, the number EncodeProducedFlash writes.
        for (uint32_t d = 1; d < divisions && d < 34; ++d) {
            // Big-endian device-wide block numbers, with division d at slot d; slot 0 is D0's own
            // block.
            const uint16_t block = be::Get16(d0 + listAt + 2 * d);
            const std::string name = "division " + std::to_string(d);
            if (block == 0xFFFF) return Fail("D0", name + " has no block in the list");
            const uint8_t* page = Page("D0", Address(g_, block, 0), name.c_str(), false);
            if (!page) return false;
            // Division d's mark is 0xE0 + d, so division 1 needs E1 00 01.
            if (Spare(page)[0] != 0xE0 + d || Spare(page)[1] != 0 || Spare(page)[2] != 1)
                return Fail("D0", name + " page 0 of block " + std::to_string(block) + " has no E" + std::to_string(d) + " 00 01 mark");
        }
        return true;
    }

    std::string failure_;

private:
    const NandArray& nand_;
    const NandGeometry& g_;
    const std::vector<uint8_t>& afmi_;
    const std::vector<uint8_t>& sCode_;
    uint32_t block_ = 0;   // the system block whose set is being checked (device-wide)
};

} // namespace

const char* RecordKindName(RecordKind kind) {
    switch (kind) {
    case RecordKind::SafeBlock: return "SafeBlock";
    case RecordKind::SafeInfo: return "SafeInfo";
    case RecordKind::SysInfo: return "SysInfo";
    case RecordKind::DevInfo: return "DevInfo";
    case RecordKind::SCode: return "SCode";
    case RecordKind::D0: return "D0";
    case RecordKind::None: break;
    }
    // RecordKind::None and any value outside the switch give an empty name.
    return "";
}

RecordKind RecordKindFromName(const std::string& name) {
    // Compares without regard to case, and an unknown name gives RecordKind::None.
    for (RecordKind k : {RecordKind::SafeBlock, RecordKind::SafeInfo, RecordKind::SysInfo, RecordKind::DevInfo,
                         RecordKind::SCode, RecordKind::D0})
        if (strcasecmp(name.c_str(), RecordKindName(k)) == 0) return k;
    return RecordKind::None;
}

RecordKind KindOfPage(const uint8_t* data, uint32_t dataBytes, const uint8_t* spare) {
    // The first rule that matches wins. A page with FD FF, the brand and the device signature is
    // SysInfo. The device-information test needs no spare mark.
    if (spare[0] == 0xE0 && spare[1] == 0 && spare[2] == 1 && std::memcmp(data, "QUOR", 4) == 0) return RecordKind::D0;
    if (spare[0] == 0xFB && std::memcmp(data, kSafeInfoTag, 16) == 0) return RecordKind::SafeInfo;
    if (spare[0] == 0xFD && spare[1] == 0xFF && dataBytes >= kBrandAt + 9 && std::memcmp(data + kBrandAt, kBrand, 9) == 0)
        return RecordKind::SysInfo;
    if (dataBytes >= kDevSignatureAt + 16 && std::memcmp(data + kDevSignatureAt, kDevInfoSignature, 16) == 0)
        return RecordKind::DevInfo;
    // The FF second byte sends system-information pages to the rule above, so only FD FD pages
    // reach this one.
    if (spare[0] == 0xFD && spare[1] == 0xFD) return RecordKind::SCode;
    if (IsSafeBlockPage(data, dataBytes)) return RecordKind::SafeBlock;
    return RecordKind::None;
}

void DamagePage(RecordKind kind, uint8_t* data, uint32_t dataBytes) {
    // For these kinds the first byte is flipped; a safe-block distance of 2 becomes 0x58.
    uint32_t at = 0;   // the safe block's distance, the safe information's tag, D0's signature
    if (kind == RecordKind::SysInfo) at = kBrandAt;
    if (kind == RecordKind::DevInfo) at = kDevSignatureAt;
    if (kind == RecordKind::SCode) at = 100;   // inside the first sector, past the bank-table row
    // Pages of unknown kind and offsets past the data area are left alone.
    if (kind != RecordKind::None && at < dataBytes) data[at] ^= 0x5A;
}

std::vector<uint32_t> SystemBlockCandidates(const NandGeometry& g, uint32_t ceCount, uint32_t pageCountShift) {
    // The address space of all pages on all CEs, capped to 32 bits for the search list, as is the
    // shift.
    const uint64_t limit = uint64_t(g.blocksPerCE) * ceCount << g.pageShift;
    std::vector<uint32_t> list;
    sysblk::BuildSearchList(list, uint32_t(std::min<uint64_t>(limit, UINT32_MAX)), uint8_t(std::min<uint32_t>(pageCountShift, 31)),
                            uint8_t(g.pageShift));
    return list;
}

BootedSet BootFromFlash(const NandArray& nand, const std::vector<uint8_t>& afmi, const std::vector<uint8_t>& sCode) {
    BootedSet set;
    const NandGeometry& g = nand.Geometry();
    // Bytes up to 103 of the record and one full sCode bank are read below.
    if (afmi.size() < 128 || sCode.size() < kBankBytes) {
        set.failure = "SCode: the part's sCode image is shorter than one bank";
        return set;
    }
    SystemBlockReader reader(nand, afmi, sCode);
    std::string firstFailure;
    // Byte 43 of the record is passed as the page-count shift of the search.
    const std::vector<uint32_t> candidates = SystemBlockCandidates(g, nand.CECount(), afmi[43]);
    std::vector<uint32_t> safeBlocks;   // one per candidate block that holds a safe-block page
    for (uint32_t c : candidates) {
        const Where w = Locate(nand, c);
        if (!w.ok) continue;
        // Only the first safe-block page of each candidate block is recorded.
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            const uint8_t* page = nand.Stored(w.ce, w.block, p);
            if (page && IsSafeBlockPage(page, g.dataBytes)) {
                // The candidate is treated as the block's first page, so adding p gives the page's
                // address.
                safeBlocks.push_back(c + p);
                const uint32_t block = c >> g.pageShift;
                set.systemBlocks.insert(block);
                // The plane copies lie one block further (page + 2^s by the programming shift).
                if (PlaneCopies(afmi)) set.systemBlocks.insert(block + 1);
                break;
            }
        }
    }
    // Sets are tried in candidate order, and the first that passes CheckSet decides the result. If
    // its MGB check fails, later sets are not tried.
    for (uint32_t at : safeBlocks) {
        BootedSet candidate;
        if (reader.CheckSet(at, candidate)) {
            candidate.systemBlocks = set.systemBlocks;
            // Clears the page bits, leaving the first page of the system block.
            candidate.systemBlockPage = (at >> g.pageShift) << g.pageShift;
            set = std::move(candidate);
            set.ok = reader.CheckMGB(set);
            if (!set.ok) set.failure = reader.failure_;
            return set;
        }
        // Keeps the first failure, not the last, for the report.
        if (firstFailure.empty()) firstFailure = reader.failure_;
    }
    set.failure = firstFailure.empty() ? "SafeBlock: no safe-block page in any candidate system block" : firstFailure;
    return set;
}

std::vector<ProducedPage> EncodeProducedFlash(const NandArray& nand, const std::vector<uint8_t>& afmi,
                                              const std::vector<uint8_t>& sCode,
                                              const std::vector<uint32_t>& factoryBadBlocks,
                                              const ProducedIdentity& id, std::string& error,
                                              const ProducedLayout* layout) {
    const NandGeometry& g = nand.Geometry();
    std::vector<ProducedPage> pages;
    if (afmi.size() < 128 || sCode.size() < kBankBytes) {
        error = "the part's sCode image is shorter than one bank";
        return {};
    }
    // With code 0, later banks use a repeat of 2, split over two 2 KiB pages. Other codes use a
    // repeat of 4 on one page.
    const uint32_t code = PageSizeCode(afmi), banks = BankCount(sCode);
    const uint8_t r0 = Bank0Repeat(code), rL = LaterRepeat(code);
    const uint32_t perBank = code == 0 ? 2 : 1;
    // A value of 1 in byte 58 makes four system blocks; anything else makes two.
    const uint32_t systemCount = afmi[58] == 1 ? 4 : 2;
    // Pages of each system block: safe block 0, safe information 2, common sCode 3-10, the later
    // banks, then the bad-block table, system, device and card information.
    const uint32_t safeInfoAt = 2, commonAt = 3, banksAt = 11, sCodeEnd = banksAt + (banks - 1) * perBank;
    // The records after the sCode: on the layout's SLC pages, or on the pages right after it.
    const bool placed = layout && !layout->blockAddresses.empty();
    SystemBlockPlace place;
    if (placed) {
        place = layout->place;
    } else {
        // Without a layout the table is the identity, so the records take the pages right after
        // the sCode. Three banks with two pages each end the sCode at 15, giving pages 15 to 18.
        for (uint32_t i = 0; i < place.slcTable.size(); ++i) place.slcTable[i] = uint8_t(std::min<uint32_t>(i, 255));
        place.firstIndex = sCodeEnd;
    }
    // The real page size replaces the layout's.
    place.pageBytes = g.dataBytes;
    constexpr uint32_t recordCount = 4;
    std::vector<uint32_t> at;   // bad-block table, system, device, card information
    for (uint32_t k = 0; k < recordCount; ++k)
        at.push_back(place.firstIndex + k < place.slcTable.size() ? place.slcTable[place.firstIndex + k] : 0);
    const uint32_t obbAt = at[0], sysAt = at[1], devAt = at[2], cardAt = at[3];
    bool fits = g.dataBytes >= 2048;
    for (uint32_t k = 0; k < recordCount; ++k)
        fits = fits && at[k] >= sCodeEnd && at[k] < g.pagesPerBlock && (k == 0 || at[k] > at[k - 1]);
    if (!fits) {
        error = "a block of the part cannot hold the system data";
        return {};
    }
    auto isBad = [&](uint32_t global) {
        // A block beyond the last CE counts as bad, so it is never chosen.
        return global / g.blocksPerCE >= nand.CECount() ||
               nand.IsBad(global / g.blocksPerCE, global % g.blocksPerCE);
    };
    std::vector<uint32_t> first;   // first pages of the system blocks
    std::set<uint32_t> used;
    for (uint32_t c : placed ? layout->blockAddresses : SystemBlockCandidates(g, nand.CECount(), afmi[43])) {
        const uint32_t block = c >> g.pageShift;
        // Stops once enough blocks are chosen. Bad blocks, reused blocks and the block taken by a
        // plane copy are skipped.
        if (first.size() == systemCount) break;
        if (isBad(block) || used.count(block)) continue;
        first.push_back(c);
        used.insert(block);
        if (PlaneCopies(afmi)) used.insert(block + 1);   // where the plane copies would go
    }
    if (first.size() < systemCount) {
        error = "too few good candidate system blocks";
        return {};
    }
    std::vector<uint32_t> mgb;
    // The MGB takes the two lowest good blocks not used by the system blocks.
    for (uint32_t b = 0; b < g.blocksPerCE * nand.CECount() && mgb.size() < 2; ++b)
        if (!isBad(b) && !used.count(b)) mgb.push_back(b);
    if (mgb.size() < 2) {
        error = "no good blocks for the MGB tables";
        return {};
    }
    // A system page goes to its address and, on a multi-plane part with byte 79 = 1, once more one
    // block further (page + 2^s by the programming shift).
    auto add = [&](uint32_t address, std::vector<uint8_t> data, std::array<uint8_t, kSpareBytes> spare) {
        data.resize(std::min<size_t>(data.size(), g.dataBytes));
        // D0-style marks (0xE0 or above with byte 2 equal to 1) are not copied. An all-0xFF spare
        // counts as system.
        const bool system = spare[0] < 0xE0 || spare[2] != 1;
        for (uint32_t copy = 0; copy < (system && PlaneCopies(afmi) ? 2u : 1u); ++copy) {
            // The plane copy lies one block later: the address plus 1 << pageShift.
            const Where w = Locate(nand, address + (copy << g.pageShift));
            pages.push_back(ProducedPage{w.ce, w.block, w.page, data, spare});
        }
    };
    auto fill = [](uint8_t v) {
        std::array<uint8_t, kSpareBytes> s;
        s.fill(v);
        return s;
    };
    auto mark = [](std::initializer_list<uint8_t> bytes) {
        std::array<uint8_t, kSpareBytes> s{};
        std::copy(bytes.begin(), bytes.end(), s.begin());
        return s;
    };
    // The bank table row of bank i in system block k: 6-byte entries {option, repeat, page << 8}.
    auto row = [&](uint32_t k, uint32_t i) {
        std::vector<uint8_t> r(48, 0);
        // Bank 0 has eight entries for common pages 3-10. With first page 0x1000 and two pages per
        // bank, bank 2 names pages 0x100D and 0x100E, each shifted left by 8.
        const uint32_t entries = i == 0 ? 8 : perBank;
        for (uint32_t e = 0; e < entries; ++e) {
            r[6 * e + 1] = i == 0 ? r0 : rL;
            be::Put32(r.data() + 6 * e + 2, (first[k] + (i == 0 ? commonAt + e : banksAt + (i - 1) * perBank + e)) << 8);
        }
        return r;
    };
    const uint8_t mode = afmi[37] | 0x80;
    for (uint32_t k = 0; k < systemCount; ++k) {
        const uint32_t base = first[k];
        // On four-block parts the low bit alternates with k: even copies clear it and odd copies
        // set it.
        const uint8_t b = afmi[58] == 1 ? uint8_t((mode & ~1u) | (k & 1)) : mode;
        std::vector<uint8_t> safe(1024, 0);
        // The same pattern IsSafeBlockPage checks, with distance 2. The last 16 bytes stay zero
        // from the vector's initial fill.
        const uint8_t run[4] = {uint8_t(safeInfoAt), b, uint8_t(0xFF - safeInfoAt), uint8_t(0xFF - b)};
        for (uint32_t i = 0; i < 1008; ++i) safe[i] = run[(i % 36) / 9];
        add(base, safe, fill(0xFF));

        std::vector<uint8_t> record(kSafeDataBytes, 0);
        std::memcpy(record.data(), kSafeInfoTag, 16);
        // Copy 0 names the second system block's first page, and every other copy names the
        // first's.
        be::Put32(record.data() + 16, k == 0 ? first[0] + (first[1] - first[0]) : first[0]);
        record[23] = (afmi[69] & 1) ? 0x10 : 0;
        be::Put32(record.data() + 30, base + sysAt);
        const std::vector<uint8_t> bank0 = row(k, 0);
        std::memcpy(record.data() + 34, bank0.data(), 48);
        if (banks > 1) std::memcpy(record.data() + 82, row(k, 1).data(), 6);
        // Offsets of the later system blocks from the first, times 256 like the other page
        // entries. Slots without a block get 0xFFFFFFFF.
        for (uint32_t i = 0; i < 4; ++i)
            be::Put32(record.data() + 88 + 4 * i, i + 1 < systemCount ? (first[i + 1] - first[0]) * 256 : 0xFFFFFFFF);
        // The last copy sets slot k - 1 to zero; with two system blocks that is slot 0.
        if (k == systemCount - 1) be::Put32(record.data() + 88 + 4 * (k - 1), 0);
        record[105] = b;
        record[106] = 6;
        record[107] = 0x80;
        std::memcpy(record.data() + kSafeRecordBytes, sCode.data() + 3980, kSafeDataBytes - kSafeRecordBytes);
        uint32_t sectors = SafeInfoSectors(code);
        // The record is repeated once per sector, and the count is rounded up to even: code 0
        // gives 3 sectors in 2048 bytes.
        std::vector<uint8_t> info((sectors + (sectors & 1)) * 512, 0);
        for (uint32_t s = 0; s < sectors; ++s) std::memcpy(info.data() + 512 * s, record.data(), record.size());
        add(base + safeInfoAt, info, fill(0xFB));

        for (uint32_t e = 0; e < 8; ++e) {
            // The same even rounding applies: a repeat of 3 gives four sectors, the last one zero.
            std::vector<uint8_t> page((r0 + (r0 & 1)) * 512u, 0);
            for (uint32_t c = 0; c < r0; ++c) std::memcpy(page.data() + 512 * c, sCode.data() + 512 * e, 512);
            add(base + commonAt + e, page, fill(0xFD));
        }
        for (uint32_t i = 1; i < banks; ++i) {
            std::vector<uint8_t> buffer(kBankBytes, 0);
            std::memcpy(buffer.data(), sCode.data() + i * kBankBytes, std::min<size_t>(kBankBytes, sCode.size() - i * kBankBytes));
            const std::vector<uint8_t> r = row(k, i);
            std::memcpy(buffer.data(), r.data(), r.size());
            const uint32_t part = 1024u * rL;
            for (uint32_t e = 0; e < perBank; ++e)
                add(base + banksAt + (i - 1) * perBank + e,
                    std::vector<uint8_t>(buffer.begin() + e * part, buffer.begin() + (e + 1) * part), fill(0xFD));
        }

        SystemBlockRecords records;
        std::vector<uint32_t> bad = factoryBadBlocks;
        std::sort(bad.begin(), bad.end());
        bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
        // Sorted, duplicates removed, and cut to fit one page after the 2-byte count: 4095 entries
        // on an 8192-byte page.
        bad.resize(std::min<size_t>(bad.size(), (g.dataBytes - 2) / 2));
        records.orgBadBlocks.assign(bad.begin(), bad.end());

        std::vector<uint8_t> sys(kSysInfoProgrammed, 0);
        std::memcpy(sys.data() + kBrandAt, kBrand, 9);
        // Entries for every bank, bank 0 included; CheckBanks reads them from bank 1.
        for (uint32_t i = 0; i < banks; ++i) std::memcpy(sys.data() + kBankEntriesAt + 6 * i, row(k, i).data(), 6);
        // Always 2, the number of MGB blocks written below.
        sys[kDivisionCountAt] = uint8_t(mgb.size());
        sys[721] = uint8_t(nand.CECount());
        be::Put32(sys.data() + 722, g.blocksPerCE);
        sys[726] = uint8_t(g.pageShift);
        sys[727] = afmi[38];
        // Record addresses are the block's first page plus the record's SLC page.
        be::Put32(sys.data() + kObbPageAt, base + obbAt);
        be::Put32(sys.data() + kCardPageAt, base + cardAt);
        be::Put32(sys.data() + kDevPageAt, base + devAt);
        sys[776] = id.portIndex;
        records.sysInfo = std::move(sys);

        std::vector<uint8_t> dev(kDevInfoBytes / 1024 * 1024, 0);
        // A standard USB device descriptor: length 18, type 1, USB 2.00, 64-byte packets, vendor
        // and product IDs little-endian.
        const uint8_t device[18] = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, uint8_t(id.vendorId), uint8_t(id.vendorId >> 8),
                                    uint8_t(id.productId), uint8_t(id.productId >> 8), 0x00, 0x02, 1, 2, 3, 1};
        std::memcpy(dev.data(), device, sizeof device);
        const std::string serial = id.serial.substr(0, 24);
        // A USB string descriptor whose length always counts 24 UTF-16 characters. Only the low
        // byte of each character is written, so shorter serials leave zero characters.
        dev[188] = uint8_t(2 + 2 * 24);
        dev[189] = 0x03;
        for (size_t i = 0; i < serial.size(); ++i) dev[190 + 2 * i] = uint8_t(serial[i]);
        // The last sector number, kept in 32 bits: zero sectors give 0, and anything above 2^32
        // gives 0xFFFFFFFF.
        const uint32_t last = uint32_t(std::clamp<uint64_t>(id.sectors, 1, 0x100000000ull) - 1);
        be::Put32(dev.data() + kDevTotalSectorsAt, last);
        uint8_t* lun = dev.data() + kLun0At;
        const uint8_t head[5] = {id.unitType, 0x80, 0x04, 0x02, 0x1F};
        std::memcpy(lun, head, sizeof head);
        std::memcpy(lun + 8, "QR6140ETFlash Drive     0000", 28);
        be::Put32(lun + 272, last);
        lun[276] = id.unitAttribute;
        std::memcpy(dev.data() + kDevSignatureAt, kDevInfoSignature, 16);
        records.devInfo = std::move(dev);

        std::vector<uint8_t> card(kCardInfoBytes / 1024 * 1024, 0);
        // The sector count divided by 2048: 62,521,344 sectors give 30,528.
        const uint32_t mb = uint32_t(id.sectors / 2048);
        std::memcpy(card.data() + 131, afmi.data(), 16);   // the flash name, the head of the record
        std::memcpy(card.data() + 155, serial.data(), serial.size());
        std::memcpy(card.data() + 195, &mb, 4);   // little-endian on the controller
        std::memcpy(card.data() + 200, afmi.data(), 128);
        if (!id.cardInfo.empty())
            std::copy_n(id.cardInfo.begin(), std::min(id.cardInfo.size(), card.size()), card.begin());
        records.cardInfo = std::move(card);
        // SystemBlockPages uses the same place and first index as the at[] offsets checked above,
        // so the pages land where the system information points.
        for (FlashPageImage& page : SystemBlockPages(place, base, records)) add(page.address, std::move(page.data), page.spare);
    }
    // The MGB: D0 with its list of division blocks, and the page of division 1.
    std::vector<uint8_t> d0(g.dataBytes, 0);
    std::memcpy(d0.data(), "QUOR", 4);
    const uint32_t listAt = DivisionListAt(afmi);
    // 34 big-endian slots hold the MGB blocks first, then 0xFFFF. CheckMGB reads them at the same
    // DivisionListAt offset.
    for (uint32_t d = 0; d < 34; ++d) be::Put16(d0.data() + listAt + 2 * d, d < mgb.size() ? uint16_t(mgb[d]) : 0xFFFF);
    add(Address(g, mgb[0], 0), d0, mark({0xE0, 0x00, 0x01}));
    std::vector<uint8_t> d1(g.dataBytes, 0);
    std::memcpy(d1.data(), "ROUQ", 4);
    // Division 1's page carries the E1 00 01 mark that CheckMGB requires, since the division count
    // is 2.
    add(Address(g, mgb[1], 0), d1, mark({0xE1, 0x00, 0x01}));
    return pages;
}

} // namespace gw::sim

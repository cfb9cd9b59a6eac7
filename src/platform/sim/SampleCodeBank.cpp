#include "platform/sim/SampleCodeBank.h"

#include "platform/sim/SystemBlockImage.h"

#include <algorithm>
#include <cstring>

namespace gw::sim {

using codebank::EntryName;

namespace {

EntryName CodeName(uint8_t state, char kind, const char* tail) {
    EntryName n{};
    n[0] = state;
    n[1] = 0x01;
    n[2] = 'Q';
    n[3] = 'R';
    n[4] = '6';
    n[5] = static_cast<uint8_t>(kind);
    n[6] = uint8_t(kControllerId >> 8);
    n[7] = uint8_t(kControllerId);
    std::memcpy(n.data() + 8, tail, std::min<size_t>(std::strlen(tail), 8));
    return n;
}

// Deterministic filler so that images are not uniform.
std::vector<uint8_t> Filler(size_t size, uint32_t seed) {
    std::vector<uint8_t> body(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return body;
}

void PutBE16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
    r[at] = uint8_t(v >> 8);
    r[at + 1] = uint8_t(v);
}

} // namespace

EntryName BootCodeName() { return CodeName(0x01, 'B', "BOOT"); }
EntryName MCodeName() { return CodeName(0x02, 'M', "MP1.00"); }
EntryName RuntimeCodeName() { return CodeName(0x03, 'S', "RT1.00"); }
EntryName SCodeEntryName(const std::string& sCodeName) { return codebank::MakeName(sCodeName + "V1"); }

std::array<uint8_t, 32> CodeInfoBlock(const EntryName& name, const std::string& projectCode) {
    std::array<uint8_t, 32> block{};
    std::memcpy(block.data(), name.data(), 16);
    std::memcpy(block.data() + 16, projectCode.data(), std::min<size_t>(projectCode.size(), 16));
    return block;
}

std::vector<uint8_t> MakeMCodeBody() {
    // With its 16-byte name the image is the 8192 bytes the station's download sends.
    std::vector<uint8_t> body = Filler(8192 - 16, 2);
    const auto block = CodeInfoBlock(MCodeName());
    std::memcpy(body.data() + kMCodeVersionOffset, block.data(), block.size());
    return body;
}

std::vector<uint8_t> MakeSCodeBody(const std::string& sCodeName, uint32_t bytes) {
    std::vector<uint8_t> body = Filler(std::max<uint32_t>(bytes, 512), uint32_t(sCodeName.size()) * 131 + uint8_t(sCodeName.back()));
    const EntryName entry = SCodeEntryName(sCodeName);
    const EntryName runtime = RuntimeCodeName();
    std::memcpy(body.data() + kSCodeVersionOffset, runtime.data(), 16);
    std::memcpy(body.data() + kSCodeVersionOffset + 16, entry.data(), 16);
    return body;
}

std::vector<uint8_t> BuildAFMIRecord(const FlashPartSpec& p) {
    std::vector<uint8_t> r(codebank::kAFMIRecordSize, 0);
    std::memcpy(r.data(), p.name.data(), std::min<size_t>(p.name.size(), 16));
    std::memcpy(r.data() + 16, p.flashId.data(), 8);
    r[36] = 0x02;                 // FMC configuration 0
    r[38] = p.pageSizeCode;
    r[39] = p.blockCountLog2;
    PutBE16(r, 41, p.fakeBlocks);
    r[43] = p.pagesPerBlockLog2;
    PutBE16(r, 45, p.fakePages);
    r[49] = p.markMode;
    r[55] = 0x11;                 // read wait cycle
    r[56] = 0x22;
    r[60] = p.cellType;
    r[61] = p.processNode;
    r[62] = p.tlcFlag;
    r[66] = p.page12K;
    r[67] = uint8_t(p.planeShift << 3);
    r[70] = 0x00;
    r[71] = 0x46;
    r[72] = 0x80;
    r[74] = 0x01;
    r[75] = p.ceCount;
    r[79] = p.twoPlaneCopies;
    PutBE16(r, 80, p.planePairing);
    r[102] = uint8_t(p.flashSubType);
    r[103] = uint8_t(p.flashSubType >> 8);
    r[58] = p.fourSystemBlocks;
    r[88] = p.byte88;
    r[98] = p.byte98;
    r[100] = uint8_t(p.slcFigure);   // little-endian, as the flash-data records keep it
    r[101] = uint8_t(p.slcFigure >> 8);
    return r;
}

std::vector<FlashPartSpec> SampleFlashParts() {
    std::vector<FlashPartSpec> parts(4);
    // MLC, 8 KiB pages, one chip enable.
    parts[0].name = "SIM-M8K-1CE";
    parts[0].flashId = {0x9A, 0xD7, 0x94, 0x32, 0x76, 0x56, 0x01, 0x00};
    parts[0].pageSizeCode = 2;
    parts[0].blockCountLog2 = 12;
    parts[0].fakeBlocks = 96;
    parts[0].markMode = 1;
    parts[0].ceCount = 1;
    parts[0].sCodeName = "74051S033_301";
    // MLC, 16 KiB pages, two planes, two chip enables.
    parts[1].name = "SIM-M16K-2CE";
    parts[1].flashId = {0x9A, 0xDE, 0x94, 0x93, 0x76, 0x57, 0x02, 0x00};
    parts[1].pageSizeCode = 3;
    parts[1].blockCountLog2 = 11;
    parts[1].fakeBlocks = 48;
    parts[1].markMode = 5;
    parts[1].planeShift = 1;
    parts[1].ceCount = 2;
    parts[1].sCodeName = "74051S033_405";
    // TLC family, 8 KiB pages, 256 pages a block (a geometry of the TLC table builder), two planes,
    // four chip enables.
    parts[2].name = "SIM-T8K-4CE";
    parts[2].flashId = {0x9A, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x04, 0x00};
    parts[2].pageSizeCode = 2;
    parts[2].blockCountLog2 = 11;
    parts[2].markMode = 4;
    parts[2].cellType = 1;
    parts[2].processNode = 1;
    parts[2].tlcFlag = 1;
    parts[2].planeShift = 1;
    parts[2].ceCount = 4;
    parts[2].sCodeName = "74051S233_30G";
    // MLC, 8 KiB pages, eight chip enables.
    parts[3].name = "SIM-M8K-8CE";
    parts[3].flashId = {0x9A, 0xD5, 0x84, 0x32, 0x72, 0x50, 0x08, 0x00};
    parts[3].pageSizeCode = 2;
    parts[3].blockCountLog2 = 11;
    parts[3].fakeBlocks = 0;
    parts[3].markMode = 2;
    parts[3].ceCount = 8;
    parts[3].sCodeName = "74051S033_30H";
    return parts;
}

std::vector<FlashPartSpec> BranchSampleParts() {
    std::vector<FlashPartSpec> parts;
    // Each sCode name is the one the station composes for the record; parts whose names agree share
    // one image.
    auto add = [&parts](const char* name, uint8_t id, uint8_t pageCode, uint8_t blockLog2, uint8_t pageLog2,
                        uint16_t fakePages, uint8_t planeShift, uint8_t ceCount, const char* sCode) -> FlashPartSpec& {
        FlashPartSpec& p = parts.emplace_back();
        p.name = name;
        p.flashId = {0x9A, id, 0x94, 0x32, 0x76, 0x56, ceCount, 0x00};
        p.pageSizeCode = pageCode;
        p.blockCountLog2 = blockLog2;
        p.pagesPerBlockLog2 = pageLog2;
        p.fakePages = fakePages;
        p.planeShift = planeShift;
        p.ceCount = ceCount;
        p.markMode = 1;
        p.sCodeName = sCode;
        return p;
    };
    // 512 pages a block of which 128 are fake (block shift 8), two planes written twice, byte 61 = 3.
    // The plane copy of a system page lies in the next block, so the planes pair neighbouring blocks
    // and the system blocks are even ones.
    FlashPartSpec& fake = add("SIM-M8K-384PL", 0xA1, 2, 11, 9, 128, 1, 1, "74051S034_302");
    fake.processNode = 3;
    fake.twoPlaneCopies = 1;
    fake.planePairing = 1;
    add("SIM-M8K-4SB", 0xA2, 2, 12, 8, 0, 0, 1, "74051S033_301").fourSystemBlocks = 1;   // four system blocks
    add("SIM-G4K-1CE", 0xA3, 1, 11, 8, 0, 0, 1, "74051S033_201");                      // 4 KiB pages
    add("SIM-G2K-256M", 0xA4, 0, 10, 7, 0, 0, 1, "74051S031_101");                     // 2 KiB pages, 256 MiB
    // The read-retry methods, with images long enough for their table slots.
    FlashPartSpec& rr5 = add("SIM-RR5-1CE", 0xA5, 3, 11, 8, 0, 0, 1, "74051S033_401");
    rr5.flashSubType = 5;
    rr5.sCodeBytes = 0x6000;
    FlashPartSpec& rr8 = add("SIM-RR8-2CE", 0xA6, 2, 11, 8, 0, 0, 2, "74051S033_303");
    rr8.flashSubType = 8;
    rr8.sCodeBytes = 0x6000;
    FlashPartSpec& rr11 = add("SIM-RR11-TLC", 0xA7, 2, 11, 8, 0, 1, 2, "74051S133_30F");   // TLC: 8 KiB x 256
    rr11.cellType = 1;
    rr11.tlcFlag = 1;
    rr11.flashSubType = 11;
    rr11.sCodeBytes = 0x6000;
    FlashPartSpec& f10 = add("SIM-F10-4CE", 0xA8, 2, 11, 8, 0, 0, 4, "74051S033_307");
    f10.flashSubType = 10;
    f10.sCodeBytes = 0x6000;
    // Cell types 4 and 5, byte 75 (the chip enables) on both sides of the MGB builder split.
    add("SIM-C4-1CE", 0xA9, 3, 11, 8, 0, 1, 1, "74051S633_402").cellType = 4;
    FlashPartSpec& c5 = add("SIM-C5-2CE", 0xAA, 3, 11, 8, 0, 0, 2, "74051S933_403");
    c5.cellType = 5;
    c5.byte88 = 2;
    c5.byte98 = 1;
    c5.slcFigure = 0x0040;
    add("SIM-C5-64G", 0xAB, 3, 11, 8, 0, 0, 8, "74051S933_40H").cellType = 5;        // 64 GiB: exFAT
    add("SIM-M8K-8KB", 0xAC, 2, 13, 8, 0, 1, 1, "74051S033_302");                      // 8,192 blocks a CE
    // Two planes written twice whose plane partner lies half a chip away (bytes 80-81 not 1): the
    // copy of a system page still lies in the next block, so system blocks come two apart.
    add("SIM-M8K-HALFPL", 0xAD, 2, 11, 8, 0, 1, 1, "74051S033_302").twoPlaneCopies = 1;
    return parts;
}

std::vector<FlashPartSpec> SampleBankParts() {
    std::vector<FlashPartSpec> parts = SampleFlashParts();
    for (FlashPartSpec& p : BranchSampleParts()) parts.push_back(std::move(p));
    return parts;
}

codebank::CodeBankWriter SampleCodeBank(const std::vector<FlashPartSpec>& parts) {
    codebank::CodeBankWriter w;
    // The flash-data section comes first, at data offset 0: the flash-ID scan reads the records there.
    std::vector<std::vector<uint8_t>> records, tables;
    for (const FlashPartSpec& p : parts) {
        records.push_back(BuildAFMIRecord(p));
        std::vector<uint8_t> table(codebank::kSlcRecordSize, 0);
        std::memcpy(table.data(), p.name.data(), std::min<size_t>(p.name.size(), 16));
        const uint32_t pages = (1u << std::min<uint32_t>(p.pagesPerBlockLog2, 16)) - p.fakePages;
        const std::array<uint8_t, 240> slc = SampleSlcTable(pages);
        std::copy(slc.begin(), slc.end(), table.begin() + codebank::kNameSize);
        tables.push_back(std::move(table));
    }
    w.AddRecords(codebank::MakeName("74051A_FLASHDATA"), codebank::kAFMIRecordSize, records);
    w.AddRecords(codebank::MakeName("74051G_SLCTABLE"), codebank::kSlcRecordSize, tables);
    w.AddImage(MCodeName(), MakeMCodeBody());
    std::vector<std::string> images;
    for (const FlashPartSpec& p : parts) {
        if (std::find(images.begin(), images.end(), p.sCodeName) != images.end()) continue;
        images.push_back(p.sCodeName);
        w.AddImage(SCodeEntryName(p.sCodeName), MakeSCodeBody(p.sCodeName, p.sCodeBytes));
    }
    return w;
}

} // namespace gw::sim

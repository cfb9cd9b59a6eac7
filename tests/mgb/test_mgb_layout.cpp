// Every geometry of every builder: record sizes, field offsets, and every byte outside the filled
// fields equal to the record's initial content.
#include "MGBDefine.h"
#include "MGBTLCDefine.h"
#include "MgbRecords.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mgbtest;

// One run of bytes in a record that share a single value.
struct Region { uint32_t offset, size; uint8_t value; };

// The record bytes a region list describes; the regions must tile the record from byte 4 on.
std::vector<uint8_t> Expected(const char* signature, const std::vector<Region>& regions, uint32_t total) {
    // 0xAA marks any byte the regions do not reach, so a gap would show up as a mismatch.
    std::vector<uint8_t> out(total, 0xAA);
    std::memcpy(out.data(), signature, 4);
    uint32_t at = 4;
    for (const Region& r : regions) {
        // Each region must start exactly where the previous one ended.
        EXPECT_EQ(r.offset, at) << "regions leave a gap or overlap at " << at;
        std::fill_n(out.begin() + r.offset, r.size, r.value);
        at = r.offset + r.size;
    }
    EXPECT_EQ(at, total);
    return out;
}

// Compares every byte outside the filled ranges [from, to).
void ExpectTemplateBytes(std::span<const uint8_t> record, const std::vector<uint8_t>& expected,
                         const std::vector<std::pair<uint32_t, uint32_t>>& filled, const std::string& what) {
    ASSERT_EQ(record.size(), expected.size()) << what;
    size_t mismatches = 0;
    for (uint32_t i = 0; i < record.size(); ++i) {
        bool isFilled = false;
        for (auto [from, to] : filled) isFilled |= i >= from && i < to;
        // Only the first four mismatches are reported, which keeps the failure output short on a
        // badly shifted layout.
        if (!isFilled && record[i] != expected[i] && ++mismatches < 5)
            ADD_FAILURE() << what << ": byte " << i << " is " << int(record[i]) << ", expected " << int(expected[i]);
    }
}


// Row fields: d is entries per Dx (dxBytes = 4 + 2d), r is the PBlk set count, s is bytes per set,
// m is the D0 map offset (48 bytes, 24 entries), a is the offset of the 8k-byte run, and MinEQ = r
// + k + 2. Each row satisfies m + 56 = a.
struct GenericRow { uint16_t page, ppb, d, dxBytes, d0Bytes, r, s, m, a, k; };

TEST(MGBLayout, GenericGeometries) {
    const GenericRow rows[] = {
        {2048, 128, 1000, 2004, 1880, 5, 144, 1816, 1872, 1},   {4096, 128, 2000, 4004, 3920, 19, 144, 3832, 3888, 4},
        {4096, 192, 2000, 4004, 3880, 13, 208, 3800, 3856, 3},  {4096, 256, 2000, 4004, 3904, 9, 304, 3832, 3888, 2},
        {8192, 128, 2000, 4004, 4064, 20, 144, 3976, 4032, 4},  {8192, 192, 1330, 2664, 5344, 20, 208, 5256, 5312, 4},
        {8192, 256, 1000, 2004, 7264, 20, 304, 7176, 7232, 4},  {8192, 384, 660, 1324, 7896, 15, 448, 7816, 7872, 3},
        {8192, 512, 500, 1004, 7728, 10, 656, 7656, 7712, 2},   {16384, 128, 2000, 4004, 4064, 20, 144, 3976, 4032, 4},
        {16384, 256, 1000, 2004, 7290, 20, 304, 7176, 7232, 4}, {16384, 512, 500, 1004, 7728, 10, 656, 7656, 7712, 2},
    };
    for (const GenericRow& g : rows) {
        const std::string what = std::to_string(g.ppb) + "x" + std::to_string(g.page);
        std::vector<uint16_t> list;
        // 4096 blocks, 100 data blocks and an empty list give two divisions for every geometry, so
        // only the record layout differs between rows.
        MGBDefine b(1, g.page, g.ppb, 4096, 0, &list, nullptr, 100, 1, 0);
        ASSERT_TRUE(b.IsBuilt()) << what << ": " << b.GetErrorText();
        ASSERT_EQ(b.GetTotalDivision(), 2) << what;
        EXPECT_EQ(b.GetD0TabSize(), g.d0Bytes) << what;
        EXPECT_EQ(b.GetDxTabSize(), g.dxBytes) << what;
        EXPECT_EQ(b.GetPBlkSetCnt(), g.r) << what;
        EXPECT_EQ(b.GetMinEQ(), g.r + g.k + 2) << what;

        std::vector<Region> regions = {
            {4, 68, 0xFF},   {72, 136, 0x00}, {208, 440, 0xFF}, {648, 440, 0x00}, {1088, 1, 0x00},
            {1089, 1, 0xFF}, {1090, 2, 0xFF}, {1092, 1, 0x01},  {1093, 1, 0xFF},  {1094, 2, 0xFF},
            {1096, uint32_t(g.r) * g.s, 0xFF}, {g.m, 48, 0xFF}, {uint32_t(g.m + 48), 8, 0xFF},
            {g.a, 8u * g.k, 0xFF}};
        // Only 16384 × 256 appends 2 zero bytes and 24 0xFF bytes past byte 7264.
        if (g.d0Bytes == 7290) regions.insert(regions.end(), {{7264, 2, 0x00}, {7266, 24, 0xFF}});
        const auto d0 = b.D0Table();
        // The division list, queue, byte 1089 and the D0 map change with the build and are checked
        // by value below. Every other byte must equal the initial template.
        ExpectTemplateBytes(d0, Expected("QUOR", regions, g.d0Bytes),
                            {{4, 72}, {208, 648}, {1089, 1090}, {g.m, uint32_t(g.m + 48)}}, what + " D0");
        // Division blocks 0 and 1, then 220 queue blocks, then the map.
        EXPECT_EQ(At(d0, 4), 0);
        EXPECT_EQ(At(d0, 6), 1);
        EXPECT_EQ(At(d0, 208), 2);
        EXPECT_EQ(d0[1089], 218);
        EXPECT_EQ(At(d0, g.m), 222) << what;
        EXPECT_EQ(At(d0, g.m + 46), 245) << what;

        const auto dx = b.DxTables();
        // Every Dx byte past the signature lies in the filled range, so this compares only the
        // size and "ROUQ".
        ExpectTemplateBytes(dx, Expected("ROUQ", {{4, 2u * g.d, 0xFF}}, g.dxBytes), {{4, g.dxBytes}}, what + " Dx");
        EXPECT_EQ(At(dx, 4), 246) << what;
    }
}

// A negative head means the D0 record has no 4-byte head word. Otherwise that word is filled with
// head and every later field shifts by 4, matching the division-list offsets 4 and 8 of the family
// test.
struct TlcRow { const char* family; uint16_t page, ppb, s; int head; uint16_t k, r, e, d0Bytes, dxBytes; };

template <typename Builder>
std::unique_ptr<Builder> BuildTlc(const TlcRow& g, std::vector<uint16_t>& list) {
    // The calls go in this order: construct, then SetPort, then BuildMGB with 24 as its last
    // argument.
    auto b = std::make_unique<Builder>(g.page, g.ppb, 2048, 0, &list, nullptr, 350, 1, 300, 1, 10, 0, 0);
    b->SetPort(0xFF, {});
    b->BuildMGB(g.page, g.ppb, 24);
    return b;
}

TEST(MGBLayout, TlcGeometries) {
    const TlcRow rows[] = {
        {"OBP", 8192, 192, 800, -1, 14, 216, 4, 6212, 3204},   {"OBP", 16384, 192, 800, -1, 14, 216, 4, 6212, 3204},
        {"OBP", 8192, 256, 500, -1, 14, 312, 4, 7556, 2004},   {"OBP", 16384, 256, 500, -1, 14, 312, 4, 7556, 2004},
        {"ED3M", 8192, 192, 900, 0x00, 14, 216, 4, 6216, 3604}, {"ED3M", 8192, 256, 500, 0xFF, 14, 312, 4, 7560, 2004},
        {"ED3M", 16384, 384, 500, 0xFF, 10, 456, 2, 7736, 2004}, {"Hynix", 8192, 192, 900, 0x00, 14, 216, 4, 6216, 3604},
        {"Hynix", 16384, 192, 900, 0x00, 14, 216, 4, 6216, 3604}, {"Hynix", 8192, 256, 500, 0xFF, 14, 312, 4, 7560, 2004},
        {"Hynix", 16384, 384, 500, 0xFF, 14, 312, 4, 7560, 2004},
    };
    for (const TlcRow& g : rows) {
        const std::string what = std::string(g.family) + " " + std::to_string(g.ppb) + "x" + std::to_string(g.page);
        std::vector<uint16_t> list;
        std::vector<uint8_t> d0, dx;
        uint16_t d0Size = 0, dxSize = 0, divisions = 0;
        // The tables are copied out because each builder is destroyed at the end of its if block.
        // An ASSERT inside the lambda leaves only the lambda, so the empty check below stops the
        // row.
        auto take = [&](auto& b) {
            ASSERT_TRUE(b->IsBuilt()) << what << ": " << b->GetErrorText();
            d0.assign(b->D0Table().begin(), b->D0Table().end());
            dx.assign(b->DxTables().begin(), b->DxTables().end());
            d0Size = b->GetD0TabSize();
            dxSize = b->GetDxTabSize();
            divisions = b->GetTotalDivision();
        };
        if (g.family == std::string("OBP")) { auto b = BuildTlc<MGBOBPDefine>(g, list); take(b); }
        if (g.family == std::string("ED3M")) { auto b = BuildTlc<MGBED3MDefine>(g, list); take(b); }
        if (g.family == std::string("Hynix")) { auto b = BuildTlc<MGBHynixTLCMDefine>(g, list); take(b); }
        ASSERT_FALSE(d0.empty()) << what;
        EXPECT_EQ(d0Size, g.d0Bytes) << what;
        EXPECT_EQ(dxSize, g.dxBytes) << what;
        ASSERT_EQ(divisions, 2) << what;

        const uint32_t h = g.head < 0 ? 0 : 4;
        std::vector<Region> regions;
        if (h) regions.push_back({4, 4, uint8_t(g.head)});
        // The PBlk sets follow the 8-byte run at h + 2908, and the auxiliary 8e-byte run follows k
        // × r bytes of sets.
        const uint32_t pblk = h + 2916, aux = pblk + uint32_t(g.k) * g.r;
        regions.insert(regions.end(), {
            {h + 4, 68, 0xFF},     {h + 72, 136, 0x00},   {h + 208, 1000, 0xFF}, {h + 1208, 1000, 0x00},
            {h + 2208, 2, 0x00},   {h + 2210, 2, 0xFF},   {h + 2212, 200, 0xFF}, {h + 2412, 200, 0x00},
            {h + 2612, 1, 0x00},   {h + 2613, 1, 0xFF},   {h + 2614, 2, 0xFF},   {h + 2616, 1, 0x01},
            {h + 2617, 1, 0xFF},   {h + 2618, 2, 0xFF},   {h + 2620, 144, 0xFF}, {h + 2764, 144, 0x00},
            {h + 2908, 8, 0xFF},   {pblk, uint32_t(g.k) * g.r, 0xFF}, {aux, 8u * g.e, 0xFF},
            {aux + 8u * g.e, 240, 0xFF}});
        ExpectTemplateBytes(d0, Expected("QUOR", regions, g.d0Bytes),
                            {{h + 4, h + 72}, {h + 208, h + 1208}, {h + 2210, h + 2212}, {h + 2212, h + 2412},
                             {h + 2613, h + 2614}, {h + 2620, h + 2764}},
                            what + " D0");
        // Rows 0 … 23 take blocks 0 … 71, the division blocks 72 and 73, the SLC queue 74 on, the
        // MLC queue 300 on.
        EXPECT_EQ(At(d0, h + 2620), 0) << what;
        EXPECT_EQ(At(d0, h + 2620 + 142), 71) << what;
        EXPECT_EQ(At(d0, h + 4), 72) << what;
        EXPECT_EQ(At(d0, h + 6), 73) << what;
        EXPECT_EQ(At(d0, h + 208), 74) << what;
        EXPECT_EQ(At(d0, h + 2210), 300 - 74 - 1) << what;
        EXPECT_EQ(At(d0, h + 2212), 300) << what;

        // The Dx record holds s entries of 0xFF and then s zero entries. Since the 0xFF part is
        // filled, only the signature and the zero half are compared.
        ExpectTemplateBytes(dx, Expected("ROUQ", {{4, 2u * g.s, 0xFF}, {4 + 2u * g.s, 2u * g.s, 0x00}}, g.dxBytes),
                            {{4, 4 + 2u * g.s}}, what + " Dx");
        uint32_t mlcQueued = 0;
        while (mlcQueued < 100 && At(d0, h + 2212 + 2 * mlcQueued) != 0xFFFF) ++mlcQueued;
        // The byte after the MLC queue holds the count less one, capped at 98.
        EXPECT_EQ(d0[h + 2613], std::min(mlcQueued - 1, 98u)) << what;
        // Dx entries follow the MLC queue directly, so the first one is the block after the last
        // queued one.
        EXPECT_EQ(At(dx, 4), 300 + mlcQueued) << what;
    }
}

} // namespace

// What a simulated drive's flash holds: factory marks where the part's data sheet puts them, and the
// system blocks of a produced drive where the system-block search looks.
#include "SimRig.h"

#include "Classes/SysBlkSearch.h"
#include "platform/sim/NandArray.h"

#include <algorithm>

namespace {


// Block 7 is listed in BadBlocks, so the simulated flash gives it factory marks; every other byte
// of each page should read as erased.
TEST(FactoryMarks, ABadBlockReadsErasedButForItsModesMarkBytes)
{
    simtest::Rig rig(simtest::OnePort(simtest::kPart16K, "BadBlocks=7"), false, simtest::kPart16K);
    gw::sim::SimDrive& drive = *rig.station->Drive(0);
    const gw::sim::NandGeometry& g = drive.Geometry();
    const uint32_t spare = g.dataBytes;
    for (uint32_t page = 0; page < g.pagesPerBlock; ++page) {
        const std::vector<uint8_t> image = drive.ReadFlashPage(0, g.PageAddress(7, page));
        // Only the block's first and last pages carry a mark; all the pages between must hold no
        // zero byte at all.
        const bool marked = page == 0 || page == g.pagesPerBlock - 1;
        EXPECT_EQ(image[0], marked ? 0x00 : 0xFF) << page;
        EXPECT_EQ(image[spare], marked ? 0x00 : 0xFF) << page;
        // Exactly two zero bytes on a marked page: data byte 0 and the first spare byte, so
        // nothing else in the page image was touched.
        EXPECT_EQ(std::count(image.begin(), image.end(), 0x00), marked ? 2 : 0) << page;
    }
}

TEST(ProducedDrive, HoldsTwoSystemBlocksOnTheSearchsCandidatesFromTheFirstSlcIndex)
{
    simtest::Rig rig(simtest::OnePort(simtest::kPart16K, "Produced=1\nCapacityMB=64\nBadBlocks=2007,5"), false, simtest::kPart16K);
    gw::sim::SimDrive& drive = *rig.station->Drive(0);
    const gw::sim::NandGeometry& g = drive.Geometry();
    clMergeCodeBank bank;
    bank.LoadCodeFile((rig.dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    uint8_t slc[240];
    // The part's SLC page table comes from the sample code bank, which the rig copies into the
    // station folder.
    ASSERT_TRUE(bank.FindSlcTable(simtest::kPart16K, slc));
    EXPECT_EQ(std::vector<uint8_t>(slc, slc + 5), (std::vector<uint8_t>{0, 1, 3, 5, 7}));
    EXPECT_EQ(sysblk::SlcTableEntries(slc), 129u);   // 0, then the 128 odd pages of a 256-page block
    const uint32_t first = sysblk::FirstSlcIndex(16384, g.pageKiB * 1024, 0);
    const uint8_t marks[][4] = {{'K', 'O', 'O', 'K'}, {0xFD, 0xFF}, {0xFD, 0xFF}, {'K', 'C', 'C', 'K'}};
    // Both values are used directly as page addresses of the two system blocks; SLC table entries
    // are added to them as page offsets.
    for (uint32_t block : {0x200u, 0x1100u}) {
        for (uint32_t k = 0; k < 4; ++k) {
            // The k-th candidate page is the block's start plus the SLC table entry at first + k,
            // so the four marks sit on four consecutive SLC pages.
            const std::vector<uint8_t> page = drive.ReadFlashPage(0, block + slc[first + k]);
            // Marks 1 and 2 are two bytes long and the others four, so only that many spare bytes
            // are compared.
            EXPECT_TRUE(std::equal(page.begin() + g.dataBytes, page.begin() + g.dataBytes + (k == 1 || k == 2 ? 2 : 4),
                                   marks[k]))
                << block << " " << k;
        }
        const std::vector<uint8_t> table = drive.ReadFlashPage(0, block + slc[first]);
        // As big-endian 16-bit words these bytes give 2, 5 and 2007: the count of the two
        // BadBlocks entries, then the blocks in ascending order.
        EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 6), (std::vector<uint8_t>{0, 2, 0, 5, 0x07, 0xD7}));
        const std::vector<uint8_t> sys = drive.ReadFlashPage(0, block + slc[first + 1]);
        EXPECT_EQ(std::string(sys.begin() + 512, sys.begin() + 521), "QuorinTek");
        // Bytes 728 to 731 of the system page hold a big-endian 32-bit page address.
        const uint32_t tableAddress = (uint32_t(sys[728]) << 24) | (sys[729] << 16) | (sys[730] << 8) | sys[731];
        EXPECT_EQ(tableAddress, block + slc[first]);   // each block holds a whole set: its own table
    }
}

} // namespace

namespace {

// Erase runs of a two-plane FMC setting address plane pairs.
TEST(PlanePairs, WithoutTheNeighbourOptionPairFiveIsBlocksFiveAnd1029)
{
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    parts[1].fakeBlocks = 0;   // 2,048 blocks
    simtest::Rig rig(simtest::OnePort(simtest::kPart16K, ""), false, simtest::kPart16K, parts);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    gw::sim::SimDrive& drive = *rig.station->Drive(0);
    const gw::sim::NandGeometry& g = drive.Geometry();
    std::vector<uint8_t> data(g.dataBytes, 0x5A);
    uint8_t spare[64] = {};
    // Page 0 of each block is written with 0x5A so the erase shows afterwards which blocks it
    // reached.
    for (uint32_t block : {5u, 6u, 1029u}) {
        ASSERT_TRUE(rig.fn.GetSetRedundant(spare, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        ASSERT_TRUE(rig.fn.WritePhyicalPage(data.data(), 0, 0, uint8_t(g.pageKiB), 0, g.PageAddress(block, 0),
                                            rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    }
    ASSERT_TRUE(rig.fn.SetFMC(rig.afmi.data(), FMC_NORMAL, false, 4, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    tstInvalidBlockList reply{};
    // Addressing 3 ends its range at (first + count) / 2: one pair from pair 5.
    ASSERT_TRUE(rig.fn.EraseBlock(reply, 0, 3, 0, 256, 7, 5, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // Pair 5 is block 5 and block 5 + 1024, half of the 2,048 blocks; both now read as erased.
    EXPECT_EQ(drive.ReadFlashPage(0, g.PageAddress(5, 0))[0], 0xFF);
    EXPECT_EQ(drive.ReadFlashPage(0, g.PageAddress(1029, 0))[0], 0xFF);
    // Block 6 keeps its data, so the erase run stopped after one pair.
    EXPECT_EQ(drive.ReadFlashPage(0, g.PageAddress(6, 0))[0], 0x5A);
}

} // namespace

/*
 * Runs a simulated station through the real UFDFunction and UFDCommand layers, once over
 * pass-through on the volume and once over the bulk pipes (the bool test parameter). It checks
 * code states and flash IDs, bad-block mark scans, erase failure lists, the page program rules,
 * the media mode guard, reboot and re-enumeration, the mass-storage side and where user data
 * lives. Each test builds a Rig from a one-port station INI, opens port 0 and usually switches to
 * mCode with ToMCode before issuing commands. Results are checked both in the commands' outputs
 * and in the SimDrive the station owns (Journal, ReadFlashPage, FMCBlock). The FakeClock moves
 * when a test advances it and when the layer sleeps on it, so reconnect times are exact.
 * SimDriveExport exercises a SimDrive directly, with no station.
 */
#include "SimRig.h"

#include "Classes/VendorCommands.h"

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace simtest;
using gw::sim::SimCode;

namespace {


// Way names the two instantiations "Bulk" and "PassThrough" from the bool that each test hands to
// Rig as viaBulk.
class SimDriveTest : public ::testing::TestWithParam<bool> {
public:
    static std::string Way(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Bulk" : "PassThrough"; }
};

// Copies the block numbers the last command left in the list into a vector, so a whole list can be
// compared against one initializer.
std::vector<uint16_t> Blocks(const tstInvalidBlockList& list) {
    std::vector<uint16_t> blocks;
    for (size_t i = 0; i < BlockListCount(list); ++i) blocks.push_back(BlockListEntry(list, i));
    return blocks;
}

// Goes from boot code to mCode downloaded from the sample bank, then checks the flash ID slots and
// that SetFMC sends the block BuildFMCBlock makes.
TEST_P(SimDriveTest, CodeStatesFlashIdAndFMC) {
    Rig rig(OnePort(kPart16K, "ChipEnables=2"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    uint8_t info[32];
    EXPECT_TRUE(rig.fn.ResetToBCode(CODE_STATE_BCODE, info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    const std::vector<uint8_t> mcode = BankMCode(rig.dir);
    ASSERT_TRUE(rig.fn.DownloadCode(DOWNLOAD_FROM_MEMORY, mcode.data(), uint32_t(mcode.size()), {}, rig.h.hVolume,
                                    rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(rig.fn.GetCodeState(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut), CODE_STATE_MCODE);
    // The first 16 bytes of the code information are the downloaded image's last 16 bytes.
    EXPECT_EQ(std::memcmp(info, mcode.data() + mcode.size() - 16, 16), 0);   // the image's name
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 16), 5), "74051");

    uint8_t ids[64];
    // The 64-byte answer holds eight 8-byte slots, one per chip enable. With ChipEnables=2 only
    // slots 0 and 1 carry the ID, which equals record bytes 16 to 23; the rest read 0xFF.
    ASSERT_TRUE(rig.fn.GetFlashID(ids, 0, 6, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    for (int ce = 0; ce < 8; ++ce) {
        SCOPED_TRACE(ce);
        if (ce < 2)
            EXPECT_EQ(std::memcmp(ids + 8 * ce, rig.afmi.data() + 16, 8), 0);
        else
            EXPECT_EQ(std::vector<uint8_t>(ids + 8 * ce, ids + 8 * ce + 8), std::vector<uint8_t>(8, 0xFF));
    }

    ASSERT_TRUE(rig.fn.SetFMC(rig.afmi.data(), FMC_COMMON, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    tstFMCBlock expected{};
    // Built with the same arguments as the SetFMC call, so the 512 bytes the drive recorded must
    // match it exactly.
    BuildFMCBlock(rig.afmi.data(), FMC_COMMON, 1, 0, expected);
    const auto recorded = rig.station->Drive(0)->FMCBlock();
    EXPECT_EQ(std::memcmp(recorded.data(), &expected, 512), 0);
}

TEST_P(SimDriveTest, MarksThenScanFindExactlyTheFactoryBadBlocks) {
    // 2001 is block 1 of CE 1.
    Rig rig(OnePort(kPart16K, "ChipEnables=2\nBadBlocks=5,77,1999,2001"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    tstInvalidBlockList list{};
    // The boot code answers no flash command: the command fails with ILLEGAL REQUEST, nothing copied.
    ASSERT_TRUE(rig.fn.ResetToBCode(CODE_STATE_BCODE, nullptr, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    uint8_t ids[64];
    std::fill(ids, ids + 64, 0x77);
    // ids was filled with 0x77 first, so an unchanged first slot shows that the failed command
    // copied nothing into the buffer.
    EXPECT_FALSE(rig.fn.GetFlashID(ids, 0, 6, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(std::vector<uint8_t>(ids, ids + 8), std::vector<uint8_t>(8, 0x77));
    EXPECT_EQ(rig.fn.LastSense().Key, SENSE_KEY_ILLEGAL_REQUEST);
    EXPECT_EQ(rig.fn.LastSense().ASC, 0x20);
    ASSERT_TRUE(rig.ToMCode());
    // No mark positions downloaded: the controller finds nothing.
    ASSERT_TRUE(rig.fn.DetectOriginalInvalidBlock(list, 0, 0, 256, 2000, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_TRUE(Blocks(list).empty());

    // Mode 5: first and last page, first data and first spare byte, "not eq 0xFF".
    const uint16_t P = 16384, L = 255;
    // Each entry is a page and a column: pages 0 and 255, each at column 0 and at column P.
    const stBadBlockMarkEntry marks[4] = {{0, 0}, {L, 0}, {0, P}, {L, P}};
    ASSERT_TRUE(rig.fn.DownloadBadBlockMark(marks, 4, 0x00, 0xFF, 5, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.DetectOriginalInvalidBlock(list, 0, 0, 256, 2000, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // Block 2001 is absent because the scan covers CE 0 only; the CE 1 scan below reports it as
    // its block 1.
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{5, 77, 1999}));
    ASSERT_TRUE(rig.fn.DetectOriginalInvalidBlock(list, 1, 0, 256, 2000, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{1}));

    // Mode 1: first spare byte of the first page, "eq 0".
    const stBadBlockMarkEntry first[1] = {{0, P}};
    ASSERT_TRUE(rig.fn.DownloadBadBlockMark(first, 1, 0xFF, 0x00, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.DetectOriginalInvalidBlock(list, 0, 0, 256, 100, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // With a count of 100 the scan stops before block 1999, so only 5 and 77 remain.
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{5, 77}));
}

// A copy of the first sample part with pageSizeCode 3 and page12K set, under its own name and
// sCode name.
TEST_P(SimDriveTest, FirstSpareByteMarkOfAPartWith12KiBOfDataAPage) {
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    gw::sim::FlashPartSpec twelve = parts[0];
    twelve.name = "SIM-M12K-1CE";
    twelve.pageSizeCode = 3;
    twelve.page12K = 1;
    twelve.sCodeName = "74051S033_501";
    parts.push_back(twelve);
    // The extended part list goes to the station folder's bank, so BankRecord finds the new part's
    // record there.
    Rig rig(OnePort(twelve.name, "BadBlocks=9"), GetParam(), twelve.name, parts);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    // Mode 1: the first spare byte sits at column 16,384, the page size in bytes.
    const stBadBlockMarkEntry first[1] = {{0, 16384}};
    ASSERT_TRUE(rig.fn.DownloadBadBlockMark(first, 1, 0xFF, 0x00, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    tstInvalidBlockList list{};
    ASSERT_TRUE(rig.fn.DetectOriginalInvalidBlock(list, 0, 0, 256, 100, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{9}));
}

TEST_P(SimDriveTest, EraseReturnsFailingBlocksAndGrownBadBlocks) {
    Rig rig(OnePort(kPart16K, "BadBlocks=150\nEraseFailBlocks=10,11\nGrownBadBlocks=30"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    tstInvalidBlockList list{};
    // Erasing 250 blocks from block 0 lists the erase failures 10 and 11 and the factory bad block
    // 150. Block 30 is not listed yet.
    ASSERT_TRUE(rig.fn.EraseBlock(list, 0, 1, 4, 256, 250, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{10, 11, 150}));
    // With 100 blocks, 150 lies outside the run; 10 and 11 fail again, and 30 now shows up.
    ASSERT_TRUE(rig.fn.EraseBlock(list, 0, 1, 4, 256, 100, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{10, 11, 30}));   // 30 went bad with its first erase
}

TEST_P(SimDriveTest, TwoPlaneRunsCountBlockPairs) {
    Rig rig(OnePort(kPart16K, "BadBlocks=15,39\nEraseFailBlocks=150,399"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    // Addressing 2 goes with the two-plane option 1 (record bytes 80-81): a pair is two neighbouring blocks.
    rig.afmi[81] = 1;
    ASSERT_TRUE(rig.fn.SetFMC(rig.afmi.data(), FMC_NORMAL, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    tstInvalidBlockList list{};
    // Mode 2 runs of 100 block pairs: blocks 0-199 and 200-399.
    ASSERT_TRUE(rig.fn.EraseBlock(list, 0, 2, 4, 256, 400, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // All four problem blocks lie inside blocks 0 to 399: 15 and 39 are factory bad, 150 and 399
    // fail their erase.
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{15, 39, 150, 399}));
    // Mode 2 runs of 10 block pairs: blocks 0-19 and 20-39.
    ASSERT_TRUE(rig.fn.FullRW(list, 0, 0, nullptr, 2, 0, 0, 0, 40, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(Blocks(list), (std::vector<uint16_t>{15, 39}));
}

// Records the exchange with StartJournal before the commands, then matches each block, spare and
// program entry to the vendor sub-code of the command before it.
TEST_P(SimDriveTest, JournalAndPageReadShowWhatTheFlashGot) {
    using Kind = gw::sim::JournalEntry::Kind;
    Rig rig(OnePort(kPart16K, ""), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    const auto drive = rig.station->Drive(0);
    drive->StartJournal();
    ASSERT_TRUE(rig.fn.SetFMC(rig.afmi.data(), FMC_COMMON, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // Only the first three spare bytes are set and the rest are zero. The full 64 bytes are
    // latched and later compared.
    uint8_t spare[64] = {0xFD, 0xFF, 0x34};
    ASSERT_TRUE(rig.fn.GetSetRedundant(spare, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    const uint32_t bytes = drive->Geometry().dataBytes;
    std::vector<uint8_t> page(bytes);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7);
    // Block 21 in the bits above an 8-bit page number, page 5.
    const uint32_t address = (21u << 8) | 5;
    // The fourth argument is the page's data size in KiB, 16 for this part.
    ASSERT_TRUE(rig.fn.WritePhyicalPage(page.data(), 0, 0, uint8_t(bytes / 1024), 0, address, rig.h.hVolume,
                                        rig.h.hPipeIn, rig.h.hPipeOut));
    // Each block and program follows the command that carried it, in order.
    const auto journal = drive->Journal();
    std::vector<std::pair<Kind, uint8_t>> seen;   // every non-command line, with the sub-code before it
    uint8_t lastSub = 0;
    for (const auto& e : journal) {
        if (e.kind == Kind::Command)
            lastSub = e.cdb[2];
        else
            seen.emplace_back(e.kind, lastSub);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(Kind::FMC, UFDVendor::kSubFMC));
    EXPECT_EQ(seen[1], std::make_pair(Kind::Redundant, UFDVendor::kSubWriteRedundant));
    EXPECT_EQ(seen[2], std::make_pair(Kind::Program, UFDVendor::kSubWritePage));
    for (const auto& e : journal) {
        if (e.kind == Kind::FMC) {
            // The FMC entry's bytes are a prefix of the block the drive keeps as its FMC state.
            EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.end()), [&] {
                const auto fmc = drive->FMCBlock();
                return std::vector<uint8_t>(fmc.begin(), fmc.begin() + e.data.size());
            }());
        }
        if (e.kind == Kind::Program) {
            EXPECT_EQ(e.ce, 0u);
            EXPECT_EQ(e.address, address);
            // The program entry begins with the latched spare bytes, not with the page data.
            EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 3), (std::vector<uint8_t>{0xFD, 0xFF, 0x34}));
        }
    }
    const auto stored = drive->ReadFlashPage(0, address);
    // A stored page reads back as its data bytes followed by its 64 spare bytes.
    ASSERT_EQ(stored.size(), bytes + 64u);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), stored.begin()));
    EXPECT_EQ(std::memcmp(stored.data() + bytes, spare, 64), 0);
    EXPECT_TRUE(drive->ReadFlashPage(2, address).empty());   // two chip enables only
}

// A page takes one program between erases, and the latched spare bytes stay in place across reads
// and erases.
TEST_P(SimDriveTest, PageProgramWithSpareBytesOnlyOncePerErase) {
    Rig rig(OnePort(kPart16K, ""), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    uint8_t spare[64] = {0xFD, 0xFF, 0x12};
    ASSERT_TRUE(rig.fn.GetSetRedundant(spare, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    std::vector<uint8_t> page(16384), back(16384);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 13);
    const uint32_t address = (20u << 8) | 3;
    ASSERT_TRUE(rig.fn.WritePhyicalPage(page.data(), 0, 0, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.ReadPhyicalPage(back.data(), 0, false, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, page);
    uint8_t readSpare[64] = {};
    // true reads the latch back instead of setting it.
    ASSERT_TRUE(rig.fn.GetSetRedundant(readSpare, true, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(std::memcmp(readSpare, spare, 64), 0);

    // An erased page reads 0xFF; the latch still holds for the next program.
    ASSERT_TRUE(rig.fn.ReadPhyicalPage(back.data(), 0, true, 16, 0, address + 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, std::vector<uint8_t>(16384, 0xFF));

    // A second program of the page without an erase fails at the controller: the page keeps its data.
    std::vector<uint8_t> other(16384, 0x00);
    // The result is not checked; the read that follows shows the page kept its first data.
    rig.fn.WritePhyicalPage(other.data(), 0, 0, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut);
    ASSERT_TRUE(rig.fn.ReadPhyicalPage(back.data(), 0, false, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, page);
    tstInvalidBlockList list{};
    // Erases one block starting at block 20, the block that holds the address (block 20, page 3).
    ASSERT_TRUE(rig.fn.EraseBlock(list, 0, 1, 4, 256, 1, 20, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.WritePhyicalPage(other.data(), 0, 0, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.ReadPhyicalPage(back.data(), 0, false, 16, 0, address, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, other);
    // The reads and the erase in between left the latch alone: the new page has the same spare bytes.
    std::fill(readSpare, readSpare + 64, 0);
    ASSERT_TRUE(rig.fn.GetSetRedundant(readSpare, true, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(std::memcmp(readSpare, spare, 64), 0);
}

// The media mode changes only with the right guard and the right answer to the drive's challenge;
// a produced drive starts read-write.
TEST_P(SimDriveTest, MediaModeNeedsTheRightAnswer) {
    Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    const auto drive = rig.station->Drive(0);
    // Wrong guard: the firmware refuses the mode with ILLEGAL REQUEST, and the exchange fails.
    EXPECT_FALSE(rig.fn.ConfigFlashDisk(UFDVendor::kMediaNoMedia, "0000", rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(rig.fn.LastSense().Key, SENSE_KEY_ILLEGAL_REQUEST);
    EXPECT_EQ(drive->MediaMode(), UFDVendor::kMediaRW);
    EXPECT_TRUE(rig.fn.ConfigFlashDisk(UFDVendor::kMediaReadOnly, UFDVendor::kMediaModeGuard, rig.h.hVolume,
                                       rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(drive->MediaMode(), UFDVendor::kMediaReadOnly);
    std::vector<uint8_t> data(512 * 8, 0x5A);
    // In read-only mode the write is refused.
    EXPECT_FALSE(rig.fn.WriteSectorsVerify(data.data(), 0, false, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));

    // A wrong answer to the challenge is refused whatever the guard was.
    uint8_t block[512] = {};
    block[255] = 0x5A;
    block[256] = 0x3C;
    // The challenge sits big-endian in bytes 255 and 256. The config block is sent and then read
    // back, and the read-back carries the challenge.
    ASSERT_TRUE(rig.fn.SendConfigBlock(block, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.ReadConfigBlock(block, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    const uint16_t challenge = uint16_t((block[255] << 8) | block[256]);
    // One more than MediaModeAnswer's result, so the answer is wrong by exactly one; byte 257
    // holds the requested mode.
    const uint16_t wrong = uint16_t(UFDVendor::MediaModeAnswer(challenge) + 1);
    block[255] = uint8_t(wrong >> 8);
    block[256] = uint8_t(wrong);
    block[257] = UFDVendor::kMediaNoMedia;
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    EXPECT_FALSE(cmd.VendorConfigFlashDisk(block, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(cmd.LastSense().Key, SENSE_KEY_ILLEGAL_REQUEST);
    EXPECT_EQ(drive->MediaMode(), UFDVendor::kMediaReadOnly);
}

// The port's ReconnectDelayMs=2000 is the delay that holds here, not the station's 1500. The drive
// stays gone at 1,999 ms and is back at 2,000 ms after the reboot.
TEST_P(SimDriveTest, RebootLeavesTheBusAndReturnsOnTheSamePort) {
    Rig rig(OnePort(kPart16K, "ReconnectDelayMs=2000"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    const auto before = rig.station->Port(0);
    // A produced set programmed as the flow does: a disk of 0x10001 sectors (the device information
    // holds the last LBA, 0x10000), unit 0 read-only (attribute 3), port index 7 in the system information.
    gw::sim::ProducedIdentity id;
    id.sectors = 0x10001;
    id.portIndex = 7;
    id.vendorId = 0x1E4F;
    id.productId = 0x7A01;
    id.serial = "GW0000000042";
    id.unitAttribute = 3;
    ASSERT_TRUE(rig.ProgramProducedSet(id));
    const std::string sname = "74051S033_405";

    ASSERT_TRUE(rig.fn.Reboot(UFDVendor::kRebootToSCode, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    const uint64_t rebootedAt = rig.clock.nowMs();
    uint8_t info[32];
    // Handles opened before the reboot fail once the drive has left the bus.
    EXPECT_FALSE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));   // the old handles fail
    EXPECT_FALSE(rig.station->Port(0).connected);
    EXPECT_FALSE(rig.Open(0));
    rig.clock.advance(rebootedAt + 1999 - rig.clock.nowMs());   // the failed tries slept meanwhile
    EXPECT_FALSE(rig.station->Port(0).connected);
    rig.clock.advance(1);
    const auto after = rig.station->Port(0);
    ASSERT_TRUE(after.connected);
    EXPECT_EQ(after.hubPath, before.hubPath);
    EXPECT_EQ(after.hubPort, before.hubPort);
    // It enumerates with the identity of its device information.
    EXPECT_EQ(after.vendorId, 0x1E4F);
    EXPECT_EQ(after.productId, 0x7A01);
    EXPECT_EQ(after.deviceInstanceId, "USB\\VID_1E4F&PID_7A01\\GW0000000042");
    EXPECT_EQ(after.storageInstanceId.rfind("USBSTOR\\DISK&", 0), 0u);
    ASSERT_TRUE(rig.Open(0));
    EXPECT_EQ(rig.fn.GetCodeState(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut), CODE_STATE_SCODE);
    // The code name at byte 16 is this part's sCode name.
    EXPECT_EQ(std::memcmp(info + 16, sname.data(), 13), 0);
    uint8_t tag[32];
    ASSERT_TRUE(rig.fn.ReadDeviceTag(tag, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // tag[0] is the port index 7 written into the system information, followed by the four letters
    // QUOR.
    EXPECT_EQ(tag[0], 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag + 1), 4), "QUOR");
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    uint8_t capacity[8] = {};
    ASSERT_TRUE(cmd.ScsiReadCapacity(capacity, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // The last LBA is the field itself, and the sector at it can be written despite the attribute.
    EXPECT_EQ((capacity[0] << 24) | (capacity[1] << 16) | (capacity[2] << 8) | capacity[3], 0x10000);
    std::vector<uint8_t> data(512 * 8, 0x5A);
    // Eight sectors from 0x10000 - 7 end exactly on the last LBA, so the write is accepted.
    // Starting one sector later crosses the end and is refused.
    EXPECT_TRUE(rig.fn.WriteSectorsVerify(data.data(), 0x10000 - 7, false, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_FALSE(rig.fn.WriteSectorsVerify(data.data(), 0x10000 - 6, false, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_FALSE(rig.fn.ReadSectors(data.data(), 0x10001, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // The drive counts 0x10001 sectors: the last LBA plus one.
    EXPECT_EQ(rig.station->Drive(0)->CapacitySectors(), 0x10001u);
}

TEST_P(SimDriveTest, MassStorageSide) {
    Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    EXPECT_EQ(rig.State(), CODE_STATE_SCODE);
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    uint8_t capacity[8] = {};
    ASSERT_TRUE(cmd.ScsiReadCapacity(capacity, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // 64 MiB is 131,072 sectors of 512 bytes, so the last LBA is 131,071.
    EXPECT_EQ((capacity[0] << 24) | (capacity[1] << 16) | (capacity[2] << 8) | capacity[3], 64 * 2048 - 1);
    EXPECT_EQ((capacity[6] << 8) | capacity[7], 512);
    // The reported size is 63 MB, not 64, for this disk.
    EXPECT_EQ(rig.fn.GetDiskCapacityMB(true, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut), 63u);

    std::vector<uint8_t> data(300 * 512), back(128 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + i * 3);
    ASSERT_TRUE(rig.fn.WriteSectorsVerify(data.data(), 1000, false, 300, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // The same 300 sectors are written again with the flag set, and that write also succeeds.
    ASSERT_TRUE(rig.fn.WriteSectorsVerify(data.data(), 1000, true, 300, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // Reading from 1128 starts 128 sectors into the write at 1000, so the read compares with data
    // from offset 128 * 512.
    ASSERT_TRUE(rig.fn.ReadSectors(back.data(), 1128, 128, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(std::memcmp(back.data(), data.data() + 128 * 512, back.size()), 0);
    // Past the last sector: refused.
    EXPECT_FALSE(rig.fn.WriteSectorsVerify(data.data(), 64 * 2048 - 8, false, 16, rig.h.hVolume, rig.h.hPipeIn,
                                           rig.h.hPipeOut));
    uint8_t inquiry[128] = {};
    ASSERT_TRUE(cmd.ScsiInquiry(inquiry, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    // Bytes 8 to 15 of standard SCSI INQUIRY data are the vendor identification field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "QR6140ET");
    // No media: not ready, and no capacity.
    ASSERT_TRUE(rig.fn.ConfigFlashDisk(UFDVendor::kMediaNoMedia, UFDVendor::kMediaModeGuard, rig.h.hVolume,
                                       rig.h.hPipeIn, rig.h.hPipeOut));
    // With no media the capacity reads as 0.
    EXPECT_EQ(rig.fn.GetDiskCapacityMB(true, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut), 0u);
}

// The disk lives on the flash outside the system blocks: erasing a data block or starting new mapping
// tables loses it; erasing a system block keeps it but the drive forgets what it booted from.
TEST_P(SimDriveTest, UserDataFollowTheFlash) {
    // dataKept says whether sectors 4000-4007 survive the action, and afterReboot is the code the
    // drive ends in. failure is matched as a prefix of BootFailure().
    struct Case {
        const char* name;
        std::function<bool(Rig&)> act;
        bool dataKept;
        SimCode afterReboot;
        std::string failure = {};   // how the boot check's failure starts
    };
    tstInvalidBlockList list{};
    // Each returned action keeps list by reference and block and count by value. list lives for
    // the whole test, so the actions can run later.
    auto erase = [&](uint16_t block, uint16_t count) {
        return [&list, block, count](Rig& rig) {
            return rig.fn.EraseBlock(list, 0, 1, 4, 256, count, block, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut);
        };
    };
    // A produced SIM-M16K-2CE holds its system data in blocks 2 and 17 (the search rule's third and
    // fourth candidates), D0 in block 0, division 1 in block 1.
    const std::vector<Case> cases = {
        {"data block erased", erase(100, 1), false, SimCode::SCode},
        {"InitialMGB", [](Rig& rig) { return rig.fn.InitialMGB(rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut); }, false,
         SimCode::SCode},
        {"one system block erased", erase(17, 1), true, SimCode::SCode},   // the other copy still boots
        {"both system blocks erased", [&](Rig& rig) { return erase(2, 1)(rig) && erase(17, 1)(rig); }, true,
         SimCode::Boot, "SafeBlock:"},
        {"division block erased", erase(1, 1), false, SimCode::Boot, "D0: division 1 page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64"), GetParam(), kPart16K);
        ASSERT_TRUE(rig.Open(0));
        std::vector<uint8_t> data(8 * 512, 0xC3), back(8 * 512);
        ASSERT_TRUE(rig.fn.WriteSectors(data.data(), 4000, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        ASSERT_TRUE(c.act(rig));
        ASSERT_TRUE(rig.fn.ReadSectors(back.data(), 4000, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(back == data, c.dataKept);
        if (!c.dataKept) {
            // Lost sectors read back as zeros rather than as an error.
            EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0));
        }
        ASSERT_TRUE(rig.fn.Reboot(UFDVendor::kRebootToSCode, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        rig.Close();
        // 1500 ms is the station's ReconnectDelayMs from OnePort. Poll lets the drive come back
        // and run its boot check; the drive is not reopened, only its code state is read.
        rig.clock.advance(1500);
        rig.station->Poll();
        EXPECT_EQ(rig.station->Drive(0)->Code(), c.afterReboot);
        EXPECT_EQ(rig.station->Drive(0)->BootFailure().rfind(c.failure, 0), 0u) << rig.station->Drive(0)->BootFailure();
    }
}

// A large drive exports as a sparse file: only the written chunks take room, and they read back.
TEST(SimDriveExport, LargeDriveExportsSparse) {
    gw::io::FakeClock clock;
    gw::sim::DriveConfig config;
    config.afmi = gw::sim::BuildAFMIRecord(gw::sim::SampleFlashParts().front());
    gw::sim::SimDrive drive(config, std::make_shared<gw::sim::ChunkPool>(), clock, clock);
    // 2^21 sectors of 512 bytes make 1 GiB, so 128 << 21 sectors make 128 GiB.
    const uint64_t sectors = 128ull << 21;   // 128 GiB
    drive.PrepareAsProduced(sectors, 0);
    // Execute needs the session of the drive's current bus connection.
    const uint64_t session = drive.PollBus().session;
    auto write = [&](uint32_t lba, uint8_t fill) {
        std::vector<uint8_t> data(8 * 512, fill);
        // A SCSI WRITE(10): opcode 0x2A, the LBA big-endian in bytes 2 to 5, and 8 sectors in byte
        // 8.
        uint8_t cdb[10] = {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 8};
        const auto r = drive.Execute(session, cdb, sizeof cdb, gw::io::DataDirection::Out, data.data(),
                                     uint32_t(data.size()), 5000);
        ASSERT_TRUE(r.completed && r.status == 0);
    };
    write(0, 0x11);
    write(4096, 0x00);   // written zeros stay a hole too
    write(uint32_t(sectors - 8), 0x22);
    const fs::path file = fs::temp_directory_path() / ("gw_export_" + std::to_string(::getpid()) + ".img");
    std::string error;
    ASSERT_TRUE(drive.ExportSectors(file.string(), 0, sectors, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), sectors * 512);
    // The file's apparent size is the whole disk, but the blocks it occupies stay under 64 MiB.
    // st_blocks counts 512-byte units.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 64ull << 20);
    std::ifstream in(file, std::ios::binary);
    auto byteAt = [&](uint64_t at) {
        in.seekg(std::streamoff(at));
        return uint8_t(in.get());
    };
    EXPECT_EQ(byteAt(0), 0x11);
    // Byte 8 * 512 lies in LBA 8, which was never written, so it reads 0.
    EXPECT_EQ(byteAt(8 * 512), 0x00);
    EXPECT_EQ(byteAt(sectors * 512 - 1), 0x22);
    // The last byte before the final 8 sectors belongs to an unwritten sector.
    EXPECT_EQ(byteAt(sectors * 512 - 8 * 512 - 1), 0x00);
    // A window of the disk starts at its first sector.
    ASSERT_TRUE(drive.ExportSectors(file.string(), sectors - 9, 9, error)) << error;
    EXPECT_EQ(fs::file_size(file), 9u * 512);
    in = std::ifstream(file, std::ios::binary);
    EXPECT_EQ(byteAt(0), 0x00);
    EXPECT_EQ(byteAt(512), 0x22);
    in.close();
    fs::remove(file);
    EXPECT_FALSE(drive.ExportSectors("/nonexistent-dir/x.img", 0, 8, error));
    // The export fails when the file cannot be created, and the error text names the path.
    EXPECT_NE(error.find("/nonexistent-dir/x.img"), std::string::npos);
}

// Bool() runs each test twice: false as PassThrough and true as Bulk.
INSTANTIATE_TEST_SUITE_P(Transports, SimDriveTest, ::testing::Bool(), SimDriveTest::Way);

} // namespace

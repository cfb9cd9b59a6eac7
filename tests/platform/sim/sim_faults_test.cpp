/*
 * Runs each fault from a table against a one-port simulated station, once over each transport, and
 * adds one test of failing device opens. Each FaultCase pairs a simulation-file fragment, which
 * OnePort places on the 8 KiB part, with a check that runs on a Rig whose port 0 is already open.
 * The instantiation crosses every case index with bulk on and off, and names each test from the
 * case name plus _Bulk or _PassThrough. Cases() returns a function-local static, so the parameter
 * generator, the name generator and the test body all index the same vector.
 */
#include "SimRig.h"

#include "Classes/VendorCommands.h"

#include <cstring>
#include <functional>

using namespace simtest;

namespace {

constexpr char kPart8K[] = "SIM-M8K-1CE";   // 8 KiB pages, 256 pages, 4,000 blocks, one CE

// One fault scenario: the test-name stem, the simulation keys for the port (lines separated by
// \n), and the assertions to run once the port is open.
struct FaultCase {
    const char* name;
    const char* ini;
    std::function<void(Rig&)> check;
};

// Sends the reboot-to-sCode command, then closes the rig's handles. The later checks only watch
// the port's connection as the fake clock is advanced.
void Reboot(Rig& rig) {
    ASSERT_TRUE(rig.fn.Reboot(UFDVendor::kRebootToSCode, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    rig.Close();
}

const std::vector<FaultCase>& Cases() {
    static const std::vector<FaultCase> cases = {
        {"FailingCommandRecoversWithinTheRetries", "FailCommands=CodeInfo@0x2",
         [](Rig& rig) {
             // @0x2 fails two CodeInfo attempts, so the third succeeds and the call still returns
             // true.
             uint8_t info[32];
             EXPECT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             EXPECT_EQ(rig.clock.totalSleptMs(), 1000u);   // two waits of 500 ms
         }},
        {"FailingCommandPastTheRetries", "FailCommands=CodeInfo x3",
         [](Rig& rig) {
             uint8_t info[32];
             // x3 uses up every attempt, so this call fails. The fault count is then spent, so the
             // second call succeeds.
             EXPECT_FALSE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             EXPECT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
         }},
        {"FailingCommandsWithoutDataInRecoverWithinTheRetries", "FailCommands=SetFMC x2,InitialMGB x2",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             EXPECT_TRUE(rig.fn.SetFMC(rig.afmi.data(), FMC_COMMON, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             EXPECT_TRUE(rig.fn.InitialMGB(rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
         }},
        {"SlowCommandWithinItsTimeOut", "SlowCommands=CodeInfo:1200",
         [](Rig& rig) {
             uint8_t info[32];
             EXPECT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // A 1200 ms delay is under the time-out, so one attempt succeeds with no retry waits
             // and the clock shows only the delay.
             EXPECT_EQ(rig.clock.totalSleptMs(), 1200u);
         }},
        {"SlowCommandPastItsTimeOut", "SlowCommands=CodeInfo:5000x3",
         [](Rig& rig) {
             uint8_t info[32];
             EXPECT_FALSE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // Each of three attempts stops at the 3000 ms time-out, with a 500 ms wait between
             // attempts: 3 × 3000 + 2 × 500 = 10000 ms.
             EXPECT_EQ(rig.clock.totalSleptMs(), 3 * 3000u + 2 * 500u);
         }},
        {"WrongProjectCode", "ProjectCode=74052",
         [](Rig& rig) { EXPECT_EQ(rig.State(), CODE_STATE_OTHER_PROJECT); }},
        {"WrongFlashId", "FlashID=01 02 03 04 05 06 07 08",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             uint8_t ids[64];
             ASSERT_TRUE(rig.fn.GetFlashID(ids, 0, 6, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // The configured ID bytes 01..08 fill slot 0, and byte 8 starts the next slot, which
             // reads 0xFF on this one-CE part.
             EXPECT_EQ(ids[0], 1);
             EXPECT_EQ(ids[7], 8);
             EXPECT_EQ(ids[8], 0xFF);
         }},
        {"ProgramFailsOnAChosenBlock", "ProgramFailBlocks=40",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             std::vector<uint8_t> page(8192, 0x11), back(8192);
             // Block 40 shifted above the 8 page bits gives page 0 of that block. The write's
             // result is ignored because the program is set to fail there, and the read must still
             // show erased 0xFF bytes.
             rig.fn.WritePhyicalPage(page.data(), 0, 0, 8, 0, 40u << 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut);
             ASSERT_TRUE(rig.fn.ReadPhyicalPage(back.data(), 0, false, 8, 0, 40u << 8, rig.h.hVolume, rig.h.hPipeIn,
                                                rig.h.hPipeOut));
             EXPECT_EQ(back, std::vector<uint8_t>(8192, 0xFF));
         }},
        {"CorruptRetryCopiesLeaveTheLastIntact", "CorruptRetryCopies=7",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             uint8_t table[64];
             // With seven copies corrupt, the table is still read from the remaining copy. The
             // next case corrupts all eight and expects failure.
             EXPECT_TRUE(rig.fn.GetReadRetryTable(table, 0, 5, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
         }},
        {"AllRetryCopiesCorrupt", "CorruptRetryCopies=8",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             uint8_t table[64];
             EXPECT_FALSE(rig.fn.GetReadRetryTable(table, 0, 5, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
         }},
        {"FakeCapacityWrapsWrites", "Produced=1\nCapacityMB=64\nRealCapacityMB=1",
         [](Rig& rig) {
             std::vector<uint8_t> a(512, 0xA1), b(512, 0xB2), back(512);
             // RealCapacityMB=1 holds 2048 sectors of 512 bytes, so a write to sector 2048 wraps
             // onto sector 0. Reading sector 0 then returns b, not a.
             ASSERT_TRUE(rig.fn.WriteSectors(a.data(), 0, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             ASSERT_TRUE(rig.fn.WriteSectors(b.data(), 2048, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             ASSERT_TRUE(rig.fn.ReadSectors(back.data(), 0, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             EXPECT_EQ(back, b);
             EXPECT_EQ(rig.fn.GetDiskCapacityMB(true, false, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut), 63u);
         }},
        {"FlashIDSlots", "ChipEnables=2\nFlashIDSlot1=FF FF FF FF FF FF FF FF\nFlashIDSlot3=AD DE 94 93 76 D0 00 00",
         [](Rig& rig) {
             ASSERT_TRUE(rig.ToMCode());
             uint8_t ids[64];
             ASSERT_TRUE(rig.fn.GetFlashID(ids, 0, 6, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // Slot 0 keeps the part's own ID from record bytes 16–23. Slot 1 is forced to FF,
             // slot 2 is unset, and slot 3 takes the given bytes.
             EXPECT_EQ(std::memcmp(ids, rig.afmi.data() + 16, 8), 0);   // slot 0 as the part says
             EXPECT_EQ(std::vector<uint8_t>(ids + 8, ids + 16), std::vector<uint8_t>(8, 0xFF));
             EXPECT_EQ(std::vector<uint8_t>(ids + 16, ids + 24), std::vector<uint8_t>(8, 0xFF));   // not populated
             EXPECT_EQ(std::vector<uint8_t>(ids + 24, ids + 32),
                       (std::vector<uint8_t>{0xAD, 0xDE, 0x94, 0x93, 0x76, 0xD0, 0x00, 0x00}));
         }},
        {"TagOfAnotherPortAndMaker", "Produced=1\nTagPort=5\nTagLetters=QUOX",
         [](Rig& rig) {
             uint8_t tag[32] = {};
             ASSERT_TRUE(rig.fn.ReadDeviceTag(tag, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // Byte 0 of the tag holds the port and bytes 1–4 hold the letters.
             EXPECT_EQ(tag[0], 5);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(tag + 1), 4), "QUOX");
         }},
        {"CorruptSectorsChangeReadsInTheirRangeOnly", "Produced=1\nCapacityMB=64\nCorruptSectors=10-11",
         [](Rig& rig) {
             std::vector<uint8_t> data(16 * 512, 0x3C), back(16 * 512);
             ASSERT_TRUE(rig.fn.WriteSectors(data.data(), 0, 16, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             ASSERT_TRUE(rig.fn.ReadSectors(back.data(), 0, 16, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             for (uint32_t s = 0; s < 16; ++s) {
                 size_t changed = 0;
                 // Counts the bytes that differ in sector s. Sectors 10 and 11 must each have
                 // exactly one changed byte, and every other sector none.
                 for (uint32_t i = 0; i < 512; ++i) changed += back[s * 512 + i] != data[s * 512 + i];
                 EXPECT_EQ(changed, s == 10 || s == 11 ? 1u : 0u) << "sector " << s;
             }
             // A read starting inside the range is hit too; one starting past it is not.
             ASSERT_TRUE(rig.fn.ReadSectors(back.data(), 11, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
             // The buffer now holds sectors 11 and 12. Each is compared with the start of data,
             // since every sector was written with the same 0x3C bytes.
             EXPECT_NE(std::memcmp(back.data(), data.data(), 512), 0);
             EXPECT_EQ(std::memcmp(back.data() + 512, data.data(), 512), 0);
         }},
        {"VolumeInUseRefusesTheLock", "VolumeInUse=1",
         [](Rig& rig) {
             // The lock is taken through the station directly, with the rig's handles already open
             // on the volume.
             const std::string path = rig.station->Port(0).volumePath;
             EXPECT_FALSE(rig.station->lockVolume(path));
             // The volume still opens and answers; only its exclusive lock is refused.
             EXPECT_EQ(rig.State(), CODE_STATE_BCODE);
         }},
        {"NeverReturns", "NeverReturns=1",
         [](Rig& rig) {
             Reboot(rig);
             // An hour of simulated time passes and the drive still has not reappeared.
             rig.clock.advance(3600 * 1000);
             EXPECT_FALSE(rig.station->Port(0).connected);
         }},
        {"ReturnsLate", "LateReturnMs=3000",
         [](Rig& rig) {
             Reboot(rig);
             // The normal 1500 ms return plus the 3000 ms lateness puts the return at 4500 ms. At
             // 4499 ms the port is still empty, and one more millisecond brings it back.
             rig.clock.advance(1500 + 2999);
             EXPECT_FALSE(rig.station->Port(0).connected);
             rig.clock.advance(1);
             EXPECT_TRUE(rig.station->Port(0).connected);
         }},
        {"ReturnsOnAnotherPort", "ReturnPort=1",
         [](Rig& rig) {
             Reboot(rig);
             rig.clock.advance(1500);
             EXPECT_FALSE(rig.station->Port(0).connected);
             ASSERT_TRUE(rig.station->Port(1).connected);
             // The drive is reopened on port 1, where it came back after the reboot.
             ASSERT_TRUE(rig.Open(1));
             EXPECT_EQ(rig.State(), CODE_STATE_BCODE);   // no runtime code programmed
         }},
    };
    return cases;
}

// The parameter is the case index into Cases() and whether the bulk transport is used instead of
// pass-through.
class SimFaultTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(SimFaultTest, Fault) {
    const auto& [index, bulk] = GetParam();
    const FaultCase& c = Cases()[index];
    Rig rig(OnePort(kPart8K, c.ini), bulk, kPart8K);
    ASSERT_TRUE(rig.Open(0));
    c.check(rig);
}

TEST(SimFaults, OpensFailByPathKindForTheirCount) {
    // Each path kind gets its own failure count: the volume fails twice, PIPE00 once and PIPE01
    // three times.
    Rig rig(OnePort(kPart8K, "FailVolumeOpens=2\nFailPipe00Opens=1\nFailPipe01Opens=3"), false, kPart8K);
    const auto state = rig.station->Port(0);
    for (const auto& [path, failures] : {std::pair{state.volumePath, 2}, std::pair{state.interfacePath + "\\PIPE00", 1},
                                         std::pair{state.interfacePath + "\\PIPE01", 3}}) {
        SCOPED_TRACE(path);
        const bool volume = path == state.volumePath;
        // Init-capture copies path because a structured binding cannot be captured directly in
        // C++17. The volume flag picks which table open to call.
        const auto open = [&, path = path] { return volume ? rig.table.openVolume(path) : rig.table.openPipe(path); };
        // Exactly the configured number of opens fail, and the next one must give a valid handle.
        // It is closed so the next path starts clean.
        for (int i = 0; i < failures; ++i)
            EXPECT_FALSE(gw::io::isOpenHandle(open()));
        const gw::io::Handle h = open();
        EXPECT_TRUE(gw::io::isOpenHandle(h));
        rig.table.close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Drive, SimFaultTest,
                         ::testing::Combine(::testing::Range<size_t>(0, Cases().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             // The suffix keeps the two transport runs of a case apart in the test
                             // name.
                             return std::string(Cases()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_Bulk" : "_PassThrough");
                         });

} // namespace

// The simulated drive boots only from a complete set of system data on its flash.
#include "SimRig.h"

#include "Classes/VendorCommands.h"

#include <cstring>
#include <functional>

using namespace simtest;
using gw::sim::RecordKind;
using gw::sim::SimCode;

namespace {

struct PartCase {
    const char* name;
    gw::sim::FlashPartSpec spec;
    std::function<void(std::vector<uint8_t>&)> tweak = {};
};

std::vector<PartCase> Parts() {
    const auto sample = gw::sim::SampleFlashParts();
    gw::sim::FlashPartSpec small = sample[0];   // 2 KiB pages, 64 pages a block
    small.pageSizeCode = 0;
    small.blockCountLog2 = 10;
    small.fakeBlocks = 0;
    small.pagesPerBlockLog2 = 6;
    gw::sim::FlashPartSpec fake = sample[0];    // 512 pages a block with fake pages: block shift 8
    fake.pagesPerBlockLog2 = 9;
    fake.fakePages = 128;
    fake.blockCountLog2 = 11;
    return {
        {"M8K", sample[0]},
        {"M8K four system blocks", sample[0], [](std::vector<uint8_t>& a) { a[58] = 1; }},
        {"T8K four CEs (D0 list at byte 8)", sample[2]},
        {"2 KiB pages", small},
        {"384 of 512 pages", fake},
    };
}

std::unique_ptr<gw::sim::SimDrive> MakeDrive(gw::io::FakeClock& clock, const PartCase& part, RecordKind broken) {
    gw::sim::DriveConfig config;
    config.afmi = gw::sim::BuildAFMIRecord(part.spec);
    if (part.tweak) part.tweak(config.afmi);
    config.ceCount = part.spec.ceCount;
    config.factoryBadBlocks = {0, 5};   // the first candidate system block is bad
    config.faults.brokenRecord = broken;
    return std::make_unique<gw::sim::SimDrive>(config, std::make_shared<gw::sim::ChunkPool>(), clock, clock);
}

// A produced drive boots sCode; a damaged record of any kind leaves it in boot code, and the
// failed check names the record.
TEST(SimBoot, ProducedDriveBootsAndEveryBrokenRecordKeepsItInBootCode) {
    const RecordKind kinds[] = {RecordKind::None,    RecordKind::SafeBlock, RecordKind::SafeInfo, RecordKind::SysInfo,
                                RecordKind::DevInfo, RecordKind::SCode,     RecordKind::D0};
    gw::io::FakeClock clock;
    for (const PartCase& part : Parts()) {
        for (RecordKind kind : kinds) {
            SCOPED_TRACE(std::string(part.name) + " / " + (kind == RecordKind::None ? "none" : RecordKindName(kind)));
            const auto drive = MakeDrive(clock, part, kind);
            EXPECT_EQ(drive->Code(), SimCode::Boot);   // a blank flash
            drive->PrepareAsProduced(64 * 2048, 3);
            if (kind == RecordKind::None) {
                EXPECT_EQ(drive->Code(), SimCode::SCode) << drive->BootFailure();
                EXPECT_EQ(drive->BootFailure(), "");
                EXPECT_EQ(drive->CapacitySectors(), 64u * 2048);
            } else {
                EXPECT_EQ(drive->Code(), SimCode::Boot);
                EXPECT_EQ(drive->BootFailure().rfind(std::string(RecordKindName(kind)) + ": ", 0), 0u)
                    << drive->BootFailure();
                EXPECT_EQ(drive->CapacitySectors(), 0u);
            }
        }
    }
}

// Every part of the sample bank, produced, boots with its own sCode image.
TEST(SimBoot, EverySamplePartBootsWhenProduced) {
    gw::io::FakeClock clock;
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        SCOPED_TRACE(part.name);
        gw::sim::DriveConfig config;
        config.afmi = gw::sim::BuildAFMIRecord(part);
        config.ceCount = part.ceCount;
        config.sCode = gw::sim::MakeSCodeBody(part.sCodeName, part.sCodeBytes);
        gw::sim::SimDrive drive(config, std::make_shared<gw::sim::ChunkPool>(), clock, clock);
        drive.PrepareAsProduced(128 * 2048, 0);
        EXPECT_EQ(drive.Code(), SimCode::SCode) << drive.BootFailure();
        const auto info = drive.CodeInfo();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 16), 13), part.sCodeName);
    }
}

// On a two-plane part with byte 79 = 1 every system page of a produced set is there twice, the second
// one block further; the MGB pages once.
TEST(SimBoot, ProducedSetHasPlaneCopiesWhereThePartAsksForThem) {
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        SCOPED_TRACE(part.name);
        const std::vector<uint8_t> afmi = gw::sim::BuildAFMIRecord(part);
        const gw::sim::NandArray nand(gw::sim::NandGeometry::FromAFMI(afmi.data()), part.ceCount);
        std::string error;
        gw::sim::ProducedIdentity id;
        id.sectors = 4096;
        const auto pages = gw::sim::EncodeProducedFlash(nand, afmi, gw::sim::MakeSCodeBody(part.sCodeName, part.sCodeBytes),
                                                        {}, id, error);
        ASSERT_FALSE(pages.empty()) << error;
        const bool copies = part.twoPlaneCopies == 1 && part.planeShift != 0;
        auto twins = [&](const gw::sim::ProducedPage& p) {
            return std::count_if(pages.begin(), pages.end(), [&](const gw::sim::ProducedPage& q) {
                return q.ce == p.ce && (q.block == p.block + 1 || q.block + 1 == p.block) && q.page == p.page &&
                       q.data == p.data && q.spare == p.spare;
            });
        };
        size_t safeInfo = 0, mgb = 0;
        for (const auto& p : pages) {
            const bool division = p.spare[0] >= 0xE0 && p.spare[0] <= 0xE1 && p.spare[1] == 0 && p.spare[2] == 1;
            mgb += division;
            if (p.spare[0] == 0xFB) {
                ++safeInfo;
                EXPECT_EQ(twins(p), copies ? 1 : 0);   // each copy's safe information is its own
            }
            if (copies && !division) {
                EXPECT_GE(twins(p), 1);   // adjacent sets share their sCode pages
            }
        }
        EXPECT_EQ(safeInfo, (part.fourSystemBlocks == 1 ? 4u : 2u) * (copies ? 2 : 1));
        EXPECT_EQ(mgb, 2u);
    }
}

// The boot reader and the encoder agree on the search rule: fixed candidates first, aligned by the
// programming shift.
TEST(SimBoot, SearchCandidatesFollowTheProgrammingShift) {
    gw::sim::NandGeometry g;
    g.blocksPerCE = 2000;
    g.pagesPerBlock = 256;
    g.pageShift = 8;
    const auto list = gw::sim::SystemBlockCandidates(g, 1, g.pageShift);
    ASSERT_GE(list.size(), 16u);
    const std::vector<uint32_t> fixed = {0x0, 0x100, 0x200, 0x1100, 0x3200, 0x7400, 0x11600, 0x11800, 0x15C00,
                                         0x33100, 0x33200, 0x39400, 0x77600, 0x77800};   // 0x7FC00 is past 2000 blocks
    EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.begin() + long(fixed.size())), fixed);
    EXPECT_EQ(list[fixed.size()], 0x300u);   // the first scan page not listed yet (0x180 is not aligned)
    g.pageShift = 9;                          // 512-page blocks: 0x100 and 0x1100 are no block starts
    const auto wide = gw::sim::SystemBlockCandidates(g, 1, g.pageShift);
    EXPECT_EQ(std::count(wide.begin(), wide.end(), 0x100u), 0);
    EXPECT_EQ(wide[1], 0x200u);
}

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

class SimBootTest : public ::testing::TestWithParam<bool> {
public:
    static std::string Way(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Bulk" : "PassThrough"; }
};


// Read back, the records are those of the system block the drive booted from: block 2's (the search
// rule's third candidate, where production put the first) while its set is good, block 17's once
// block 2 is gone.
TEST_P(SimBootTest, ReadSysDataComesFromTheBootedCopy) {
    Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64", ""), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    auto readBack = [&](uint32_t& block, uint8_t& port) {
        std::vector<uint8_t> sys(4096), dev(2560), card(2560);
        ASSERT_TRUE(cmd.ReadSysData(sys.data(), 4096, 0, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        ASSERT_TRUE(cmd.ReadSysData(card.data(), 2560, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        ASSERT_TRUE(cmd.ReadSysData(dev.data(), 2560, 3, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sys.data() + 512), 9), "QuorinTek");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dev.data() + 1394), 16), "QuorinTekDevInfo");
        EXPECT_EQ(std::memcmp(card.data() + 200, rig.afmi.data(), 128), 0);
        EXPECT_EQ(BE32(dev.data() + 270), 64u * 2048 - 1);
        // The record pages the system information names lie in its own block.
        block = BE32(sys.data() + 736) >> 8;
        EXPECT_EQ(BE32(sys.data() + 728) >> 8, block);
        EXPECT_EQ(BE32(sys.data() + 732) >> 8, block);
        port = sys[776];
        uint8_t tag[32] = {};
        ASSERT_TRUE(rig.fn.ReadDeviceTag(tag, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(tag[0], port);
    };
    uint32_t block = 99;
    uint8_t port = 99;
    readBack(block, port);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(port, 0u);
    tstInvalidBlockList list{};
    ASSERT_TRUE(rig.fn.EraseBlock(list, 0, 1, 4, 256, 1, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.Reboot());
    ASSERT_EQ(rig.State(), CODE_STATE_SCODE) << rig.station->Drive(0)->BootFailure();
    readBack(block, port);
    EXPECT_EQ(block, 17u);
}

// A set programmed through the command layer with a CD-ROM unit 0 enumerates as one.
TEST_P(SimBootTest, CdRomUnitZeroEnumeratesAsCdRom) {
    Rig rig(OnePort(kPart16K, ""), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    EXPECT_EQ(rig.station->Port(0).storageInstanceId.rfind("USBSTOR\\DISK&", 0), 0u);
    ASSERT_TRUE(rig.ToMCode());
    gw::sim::ProducedIdentity id;
    id.sectors = 4096;
    id.vendorId = 0x1E4F;
    id.productId = 0x7A02;
    id.serial = "CD0000000007";
    id.unitType = 5;
    id.unitAttribute = 0x82;
    ASSERT_TRUE(rig.ProgramProducedSet(id));
    ASSERT_TRUE(rig.Reboot());
    ASSERT_EQ(rig.State(), CODE_STATE_SCODE) << rig.station->Drive(0)->BootFailure();
    const auto port = rig.station->Port(0);
    EXPECT_EQ(port.storageInstanceId.rfind("USBSTOR\\CDROM&", 0), 0u) << port.storageInstanceId;
    EXPECT_EQ(port.deviceInstanceId, "USB\\VID_1E4F&PID_7A02\\CD0000000007");
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    uint8_t inquiry[128] = {};   // the command copies 128 bytes
    ASSERT_TRUE(cmd.ScsiInquiry(inquiry, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(inquiry[0], 5);
}

// A page of the broken record reads back damaged through the command layer, so the flow's verify
// sees it; other records read back as written.
TEST_P(SimBootTest, BrokenRecordPagesReadBackDamaged) {
    Rig rig(OnePort(kPart16K, "BrokenRecord=SysInfo"), GetParam(), kPart16K);
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.ToMCode());
    gw::sim::ProducedIdentity id;
    id.sectors = 4096;
    ASSERT_TRUE(rig.ProgramProducedSet(id));
    const auto drive = rig.station->Drive(0);
    const auto& c = drive->Config();
    std::string error;
    const gw::sim::NandArray blank(drive->Geometry(), drive->CECount());
    int damaged = 0, intact = 0;
    for (const auto& p : gw::sim::EncodeProducedFlash(blank, c.afmi, c.sCode, {}, id, error)) {
        const auto stored = drive->ReadFlashPage(p.ce, drive->Geometry().PageAddress(p.block, p.page));
        ASSERT_FALSE(stored.empty());
        const bool same = std::equal(p.data.begin(), p.data.end(), stored.begin());
        const bool sysInfo = p.spare[0] == 0xFD && p.spare[1] == 0xFF && p.data.size() > 520 && p.data[512] == 'Q';
        EXPECT_EQ(same, !sysInfo);
        (same ? intact : damaged)++;
    }
    EXPECT_EQ(damaged, 2);   // one copy in each system block
    EXPECT_GT(intact, 20);
    ASSERT_TRUE(rig.Reboot());
    EXPECT_EQ(rig.State(), CODE_STATE_BCODE);
    EXPECT_EQ(drive->BootFailure().rfind("SysInfo: ", 0), 0u) << drive->BootFailure();
}

// The firmware fills the read-retry slots of its sCode with the chips' tables: a bank page may differ
// from the image there (method 11: SLC slot 0x407C + 27 per chip), and nowhere else.
TEST_P(SimBootTest, BankPagesMayDifferFromTheImageOnlyInTheRetrySlots) {
    const char* part = "SIM-RR11-TLC";
    struct Case {
        uint32_t offset;   // in the sCode image
        int code;
    };
    for (const Case& c : {Case{0x407C + 27 + 5, CODE_STATE_SCODE}, Case{0x407C - 3, CODE_STATE_BCODE}}) {
        SCOPED_TRACE(c.offset);
        Rig rig(OnePort(part, ""), GetParam(), part);
        ASSERT_TRUE(rig.Open(0));
        ASSERT_TRUE(rig.ToMCode());
        const std::vector<uint8_t>& image = rig.station->Drive(0)->Config().sCode;
        ASSERT_GE(image.size(), 0x5000u);
        const uint32_t bank = c.offset / 4096 * 4096;
        int edited = 0;
        gw::sim::ProducedIdentity id;
        id.sectors = 4096;
        ASSERT_TRUE(rig.ProgramProducedSet(id, 0, [&](gw::sim::ProducedPage& p) {
            // The page holding the bank's first part: the image's bytes past the 48-byte row.
            if (p.data.size() >= 4096 && std::equal(p.data.begin() + 48, p.data.begin() + 4096, image.begin() + bank + 48)) {
                p.data[c.offset - bank] ^= 0xFF;
                ++edited;
            }
        }));
        EXPECT_EQ(edited, 2);   // one in each system block
        ASSERT_TRUE(rig.Reboot());
        EXPECT_EQ(rig.State(), c.code) << rig.station->Drive(0)->BootFailure();
    }
}

// An image that ends inside a bank (16,368 bytes: banks 0 to 2 and most of bank 3) boots with its
// partial last bank, which must match the image like the others.
TEST(SimBoot, PartialLastBankIsCheckedToo) {
    const gw::sim::FlashPartSpec part = gw::sim::SampleFlashParts()[0];
    const std::vector<uint8_t> afmi = gw::sim::BuildAFMIRecord(part);
    const std::vector<uint8_t> image = gw::sim::MakeSCodeBody(part.sCodeName, 16368);
    const size_t last = image.size() / 4096 * 4096;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        gw::sim::NandArray nand(gw::sim::NandGeometry::FromAFMI(afmi.data()), part.ceCount);
        std::string error;
        gw::sim::ProducedIdentity id;
        id.sectors = 4096;
        const auto pages = gw::sim::EncodeProducedFlash(nand, afmi, image, {}, id, error);
        ASSERT_FALSE(pages.empty()) << error;
        int found = 0;
        for (gw::sim::ProducedPage p : pages) {
            // The page holding the last bank's first part: the image's tail past the 48-byte row.
            if (p.data.size() >= 4096 && std::equal(image.begin() + long(last) + 48, image.end(), p.data.begin() + 48)) {
                if (damaged) p.data[100] ^= 0xFF;
                ++found;
            }
            nand.ProgramPage(p.ce, p.block, p.page, p.data.data(), uint32_t(p.data.size()), p.spare.data());
        }
        EXPECT_EQ(found, 2);   // one in each system block
        const gw::sim::BootedSet booted = gw::sim::BootFromFlash(nand, afmi, image);
        EXPECT_EQ(booted.ok, !damaged) << booted.failure;
        if (damaged) {
            EXPECT_EQ(booted.failure.rfind("SCode: bank 3 page", 0), 0u) << booted.failure;
        }
    }
}

// One system block holds the whole set: a system information that names another block's sCode bank
// (as copies 2 and 3 would if they took the second block's table) does not boot.
TEST_P(SimBootTest, ASetNamingAnotherBlocksPagesDoesNotBoot) {
    for (const bool foreignBank : {false, true}) {
        SCOPED_TRACE(foreignBank);
        Rig rig(OnePort(kPart16K, ""), GetParam(), kPart16K);
        ASSERT_TRUE(rig.Open(0));
        ASSERT_TRUE(rig.ToMCode());
        gw::sim::ProducedIdentity id;
        id.sectors = 4096;
        ASSERT_TRUE(rig.ProgramProducedSet(id, 0, [&](gw::sim::ProducedPage& p) {
            if (p.block == 0 && p.page == 0) p.data[0] ^= 0xFF;   // block 0 holds no safe block: block 1 is checked
            const bool sysInfo = p.spare[0] == 0xFD && p.spare[1] == 0xFF && p.data[512] == 'Q';
            if (foreignBank && sysInfo && p.block == 1) {
                uint8_t* entry = p.data.data() + 528 + 6;   // bank 1
                const uint32_t page = (BE32(entry + 2) >> 8) - 256;
                entry[2] = uint8_t(page >> 16);
                entry[3] = uint8_t(page >> 8);
                entry[4] = uint8_t(page);
            }
        }));
        ASSERT_TRUE(rig.Reboot());
        const std::string failure = rig.station->Drive(0)->BootFailure();
        if (!foreignBank) {
            EXPECT_EQ(rig.State(), CODE_STATE_SCODE) << failure;
        } else {
            EXPECT_EQ(rig.State(), CODE_STATE_BCODE);
            EXPECT_EQ(failure.rfind("SCode: bank 1 page 0x", 0), 0u) << failure;
            EXPECT_NE(failure.find("outside system block 1"), std::string::npos) << failure;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SimBootTest, ::testing::Bool(), SimBootTest::Way);

} // namespace

#include "SimRig.h"

#include "Classes/AFMI.h"
#include "Classes/VendorCommands.h"

#include <cstring>
#include <condition_variable>
#include <set>
#include <thread>

using namespace simtest;
namespace V = UFDVendor;

namespace {

std::string ShippedIni() {
    std::ifstream in(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimStation, SampleBankOffersEveryPartWithItsImages) {
    const fs::path dir = MakeStationFolder("");
    clMergeCodeBank bank;
    ASSERT_TRUE(bank.LoadCodeFile((dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string()));
    std::string names;
    ASSERT_TRUE(bank.GetAFMINameList(names));
    EXPECT_EQ(names, ",SIM-M8K-1CE,SIM-M16K-2CE,SIM-T8K-4CE,SIM-M8K-8CE,SIM-M8K-384PL,SIM-M8K-4SB,SIM-G4K-1CE,"
                     "SIM-G2K-256M,SIM-RR5-1CE,SIM-RR8-2CE,SIM-RR11-TLC,SIM-F10-4CE,SIM-C4-1CE,SIM-C5-2CE,SIM-C5-64G,"
                     "SIM-M8K-8KB,SIM-M8K-HALFPL,");
    std::vector<uint8_t> image(131072), record(128), table(240);
    uint32_t length = 0;
    // The flash-data section is entry 0 at data offset 0, shorter than 64 KiB (where the ID scan looks).
    std::ifstream file(dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName, std::ios::binary);
    std::vector<uint8_t> header(1088);
    file.read(reinterpret_cast<char*>(header.data()), 1088);
    EXPECT_EQ(codebank::FileEntryAt(header.data(), 0).type(), 'A');
    EXPECT_EQ(codebank::FileEntryAt(header.data(), 0).offset, 0u);
    EXPECT_LT(codebank::FileEntryAt(header.data(), 0).length, 65536u);
    // Entry 2 is the mCode, the image DownloadCode takes from a code-bank file.
    std::vector<uint8_t> entry2;
    EXPECT_TRUE(UFDFunction().ReadCodeBankSection(
        (dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string(), entry2, 2));
    EXPECT_EQ(codebank::FileEntryAt(header.data(), 2).type(), 'M');
    ASSERT_TRUE(bank.GetMCode(image.data(), 8192, length));
    EXPECT_EQ(std::memcmp(image.data() + gw::sim::kMCodeVersionOffset, bank.MCodeEntryName().data(), 16), 0);
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleFlashParts()) {
        SCOPED_TRACE(part.name);
        EXPECT_TRUE(bank.FindAFMI(part.name, record.data()));
        EXPECT_TRUE(bank.FindSlcTable(part.name, table.data()));
        ASSERT_TRUE(bank.FindSCode(part.sCodeName, image.data(), image.size(), length));
        EXPECT_EQ(std::memcmp(image.data() + length - 16, bank.SCodeEntryName().data(), 16), 0);
        // The version block: the runtime state word, then the sCode name at a 16-byte boundary.
        EXPECT_EQ(image[gw::sim::kSCodeVersionOffset], 0x03);
        EXPECT_EQ(std::memcmp(image.data() + gw::sim::kSCodeVersionOffset + 16, part.sCodeName.data(), 13), 0);
    }
    fs::remove_all(dir);
}

// The firmware fills each chip's read-retry table into a slot of the sCode image: every sample part
// that reads the tables has an image long enough for the slots of all its chip enables.
TEST(SimStation, SampleSCodeImagesHoldTheirReadRetrySlots) {
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        SCOPED_TRACE(part.name);
        const uint32_t chips = part.ceCount, method = part.flashSubType;
        uint32_t end = 0;   // the end of the last slot
        if (method == 5 || method == 7) end = 0x4FC0 + 64;
        if (method == 8 || method == 10) end = 0x4848 + 32 * chips;
        if (method == 11) end = 0x40E8 + 216 * chips;
        EXPECT_LE(end, part.sCodeBytes);
    }
}

// Each part's SLC figure is read back from its record as the erase and mapping stages read it
// (little-endian), and the SLC region it gives a TLC part (0 standing for 180 blocks) lies inside one
// chip enable.
TEST(SimStation, SampleRecordsGiveEachPartItsSlcFigure) {
    bool anyFigure = false;
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        SCOPED_TRACE(part.name);
        const std::vector<uint8_t> record = gw::sim::BuildAFMIRecord(part);
        EXPECT_EQ(AFMI::MGBBlockFigure(record.data()), part.slcFigure);
        anyFigure = anyFigure || part.slcFigure != 0;
        if (record[60] < 1 || record[60] > 5) continue;
        const uint32_t region = part.slcFigure ? part.slcFigure : 180;
        EXPECT_LT(region, (1u << part.blockCountLog2) - part.fakeBlocks);
    }
    EXPECT_TRUE(anyFigure);
}

// The sample bank holds parts that keep a plane copy of each system page in the next block with both
// plane pairings: neighbouring blocks (bytes 80-81 = 1) and the two halves of the chip (any other
// value), where the station must keep the system blocks two apart.
TEST(SimStation, SamplePartsWithPlaneCopiesCoverBothPlanePairings) {
    std::set<bool> neighbours;
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        const std::vector<uint8_t> record = gw::sim::BuildAFMIRecord(part);
        if (record[79] == 1 && ((record[67] >> 3) & 7) != 0) neighbours.insert(((record[80] << 8) | record[81]) == 1);
    }
    EXPECT_EQ(neighbours, (std::set<bool>{false, true}));
}

TEST(SimStation, ShippedStationPresentsSixteenDrivesOnItsHubs) {
    const fs::path dir = MakeStationFolder(ShippedIni());
    gw::io::FakeClock clock;
    std::string error;
    const auto station = gw::sim::SimStation::Load(dir, clock, clock, error);
    ASSERT_TRUE(station) << error;
    const auto classes = station->usbClassDevices();
    ASSERT_TRUE(classes && !classes->empty());
    const auto root = station->hubNode(station->RootHubPath());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->portCount, 4);
    std::set<std::string> volumes;
    for (int port = 0; port < gw::sim::kProductionPorts; ++port) {
        SCOPED_TRACE(port);
        const auto state = station->Port(port);
        ASSERT_TRUE(state.connected);
        const auto hub = station->hubNode(state.hubPath);
        ASSERT_TRUE(hub);
        EXPECT_EQ(hub->portCount, 4);
        const auto c = station->portConnection(state.hubPath, state.hubPort);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->deviceInstanceId.rfind("USB\\VID_4E51&PID_6140\\", 0), 0u);
        EXPECT_EQ(c->childInstanceId.rfind("USBSTOR\\DISK&", 0), 0u);
        volumes.insert(state.volumePath);
    }
    EXPECT_EQ(volumes.size(), 16u);
    EXPECT_EQ(station->volumes()->size(), 16u);
    fs::remove_all(dir);
}

TEST(SimStation, HotPlugEventsFollowAReboot) {
    Rig rig(OnePort("SIM-M8K-1CE", ""), false, "SIM-M8K-1CE");
    std::vector<gw::io::UsbDeviceChange> seen;
    std::mutex m;
    const uint64_t id = rig.station->subscribe([&](const gw::io::UsbDeviceChange& c) {
        std::lock_guard lock(m);
        seen.push_back(c);
    });
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.fn.Reboot(3, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    rig.station->Poll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, gw::io::UsbDeviceChange::Kind::Removal);
    EXPECT_EQ(seen[0].volumePath, "/dev/sim/sda");
    rig.clock.advance(1500);
    rig.station->Poll();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].kind, gw::io::UsbDeviceChange::Kind::Arrival);
    EXPECT_TRUE(seen[3].isVolume);
    // Cycling the port power takes the drive off and brings it back after its delay.
    const auto state = rig.station->Port(0);
    ASSERT_TRUE(rig.station->cyclePort(state.hubPath, state.hubPort));
    EXPECT_FALSE(rig.station->Port(0).connected);
    rig.clock.advance(1500);
    EXPECT_TRUE(rig.station->Port(0).connected);
    rig.station->unsubscribe(id);
}

TEST(SimStation, VolumeLockIsExclusiveAndGoesWithTheDrive) {
    Rig rig(OnePort("SIM-M8K-1CE", ""), false, "SIM-M8K-1CE");
    const std::string path = rig.station->Port(0).volumePath;
    EXPECT_FALSE(rig.station->lockVolume("/dev/sim/sdz"));
    EXPECT_TRUE(rig.station->lockVolume(path));
    EXPECT_FALSE(rig.station->lockVolume(path));
    rig.station->unlockVolume(path);
    EXPECT_TRUE(rig.station->lockVolume(path));
    // A drive that left the bus while locked comes back unlocked.
    rig.station->Drive(0)->Unplug();
    EXPECT_FALSE(rig.station->lockVolume(path));
    rig.clock.advance(1500);
    EXPECT_TRUE(rig.station->lockVolume(path));
}

TEST(SimStation, PollingAnnouncesArrivalsWhileNobodyAsks) {
    Rig rig(OnePort("SIM-M8K-1CE", ""), false, "SIM-M8K-1CE");
    std::mutex m;
    std::condition_variable cv;
    int arrivals = 0;
    rig.station->subscribe([&](const gw::io::UsbDeviceChange& c) {
        std::lock_guard lock(m);
        if (c.kind == gw::io::UsbDeviceChange::Kind::Arrival && c.isVolume) ++arrivals;
        cv.notify_all();
    });
    ASSERT_TRUE(rig.Open(0));
    ASSERT_TRUE(rig.fn.Reboot(3, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    rig.station->StartPolling(2);
    rig.clock.advance(1500);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals == 1; }));
    lock.unlock();
    rig.station->StopPolling();
}

struct BadIni {
    const char* ini;
    const char* message;
};

TEST(SimStation, BadSimulationFilesAreRefusedWithAClearError) {
    const std::vector<BadIni> cases = {
        {"[Port0]\nPart=NOPE\n", "flash part \"NOPE\" is not in the code bank"},
        {"[Port0]\nHubPort=20\nPart=SIM-M8K-1CE\n", "HubPort=20 is not a number from 1 to 15"},
        {"[Port0]\nPart=SIM-M8K-1CE\nBadBlocks=5,99999\n", "\"99999\" is not a block number below 4000"},
        {"[Port0]\nHubPort=1\nPart=\n[Port1]\nHubPort=1\nPart=\n", "which is taken"},
        {"[Port0]\nHub=Hub7\nPart=\n", "\"Hub7\", which is not a hub"},
        {"[HubA]\nParent=HubB\nParentPort=1\nPorts=1\n[HubB]\nParent=HubA\nParentPort=1\nPorts=1\n",
         "does not reach the root hub"},
        // A file cut short, or damaged, is caught by what it lacks or holds that no simulation file does.
        {"[Hub1]\nParent=Root\nParentPort=1\n", "[Hub1] has no Ports= line; the file may be cut short"},
        {"[Port0]\nHub=Root\nHubPort=1\n", "[Port0] has no Part= line"},
        {"[Hub1]\nParent=Root\nParentPort=1\nPorts=2\n[Port0]\nHub=Hub1\nHubPort=2\nPart=SIM-M8K-1CE\n",
         "port 1 of [Hub1] has no [PortN]"},
        {"[Port0]\nPart=SIM-M8K-1CE\nBadBl", "line 3 \"BadBl\" is no [section], key=value or ;comment"},
        {"Part=SIM-M8K-1CE\n[Port0]\nPart=SIM-M8K-1CE\n", "line 1 \"Part=SIM-M8K-1CE\" is no [section]"},
        {"[Port0]\nPart=SIM-M8K-1CE\n[Pot1]\nPart=\n", "[Pot1] (line 3) is none of [Simulation], [HubN] and [PortN]"},
        {"[Port0]\nPart=SIM-M8K-1CE\n[port0]\nPart=\n", "[port0] is given twice (lines 1 and 3)"},
        {"[Port0]\nPart=SIM-M8K-1CE\n[Port00]\nHubPort=2\nPart=\n", "[Port0] is given twice"},
        {"[Port0]\nPart=\n[Port1]\nHubPort=2\nPart=\n", "names no drive"},
        {"[Port16]\nPart=SIM-M8K-1CE\n", "[Port16] is not a production port"},
        {"[Port0]\nPart=SIM-M8K-1CE\nFailCommands=@3\n", "is not Operation[@skip][xcount]"},
        {"[Port0]\nPart=SIM-M8K-1CE\nFlashID=12 34\n", "FlashID must be 8 hexadecimal bytes"},
        {"[Port0]\nPart=SIM-M8K-1CE\nChipEnables=9\n", "ChipEnables=9 is not a number from 1 to 8"},
        {"[Simulation]\nCodeBank=missing.bin\n", "Cannot open code bank"},
        {"[Port0]\nPart=SIM-M8K-1CE\nCorruptSectors=9-3\n", "CorruptSectors: \"9-3\" is not first-last"},
        {"[Port0]\nPart=SIM-M8K-1CE\nCorruptSectors=12\n", "CorruptSectors: \"12\" is not first-last"},
        {"[Port0]\nPart=SIM-M8K-1CE\nVolumeInUse=2\n", "VolumeInUse=2 is not a number from 0 to 1"},
        {"[Port0]\nPart=SIM-M8K-1CE\nBrokenRecord=Safe\n", "BrokenRecord: \"Safe\" is none of SafeBlock"},
        {"[Port0]\nPart=SIM-M8K-1CE\nCorruptRetryCopies=4,9\n", "CorruptRetryCopies=4,9 is not k or k,m"},
        {"[Port0]\nPart=SIM-M8K-1CE\nCorruptRetryCopies=1,2,3\n", "CorruptRetryCopies=1,2,3 is not k or k,m"},
        {"[Port0]\nPart=SIM-M8K-1CE\nRetryFirstAddressBad=2\n", "RetryFirstAddressBad=2 is not a number from 0 to 1"},
        {"[Port0]\nPart=SIM-M8K-1CE\nSCode=74051S999_999\n", "SCode: \"74051S999_999\" is not in the code bank"},
    };
    for (const BadIni& c : cases) {
        SCOPED_TRACE(c.ini);
        const fs::path dir = MakeStationFolder(c.ini);
        gw::io::FakeClock clock;
        std::string error;
        EXPECT_FALSE(gw::sim::SimStation::Load(dir, clock, clock, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        fs::remove_all(dir);
    }
}

// Five tiers of hubs is what USB allows; the file may list a hub before the hub it hangs on.
TEST(SimStation, FiveTiersOfHubsLoadInAnyOrder) {
    std::string ini = "[Port0]\nHub=Hub5\nHubPort=1\nPart=SIM-M8K-1CE\n";
    for (int t = 5; t >= 1; --t)
        ini += "[Hub" + std::to_string(t) + "]\nParent=" + (t == 1 ? std::string("Root") : "Hub" + std::to_string(t - 1)) +
               "\nParentPort=1\nPorts=1\n";
    const fs::path dir = MakeStationFolder(ini);
    gw::io::FakeClock clock;
    std::string error;
    const auto station = gw::sim::SimStation::Load(dir, clock, clock, error);
    ASSERT_TRUE(station) << error;
    std::string hub = station->RootHubPath();
    for (int tier = 1; tier <= 5; ++tier) {
        const auto c = station->portConnection(hub, 1);
        ASSERT_TRUE(c && c->deviceIsHub) << tier;
        hub = "\\\\.\\" + c->childHubName;
    }
    EXPECT_EQ(station->Port(0).hubPath, hub);
    EXPECT_TRUE(station->Port(0).connected);
    fs::remove_all(dir);
}

// The drive's side of bulk-only transport answers at once whatever the host does.
TEST(SimBulkLink, AlwaysAnswersAndNeverBlocks) {
    gw::io::FakeClock clock;
    gw::sim::DriveConfig config;
    config.afmi = gw::sim::BuildAFMIRecord(gw::sim::SampleFlashParts()[0]);
    config.faults.commands.push_back({"CodeInfo", 0, 1, 0});
    auto drive = std::make_shared<gw::sim::SimDrive>(config, std::make_shared<gw::sim::ChunkPool>(), clock, clock);
    gw::sim::SimBulkLink link(drive, drive->PollBus().session);
    uint8_t csw[13], data[512];
    uint32_t moved = 0;
    // Nothing pending: a status wrapper with a phase error, at once.
    ASSERT_TRUE(link.Read(csw, 13, 3000, moved));
    EXPECT_EQ(std::memcmp(csw, "USBS", 4), 0);
    EXPECT_EQ(csw[12], 2);
    // A command that fails at the transport: its data read fails, the next read gets a status at once.
    uint8_t cbw[31] = {'U', 'S', 'B', 'C', 1, 2, 3, 4, 0x00, 0x02, 0, 0, 0x80, 0x20, 16, V::kOpCode, 0x00, 0x00};
    cbw[15 + 14] = V::kGuardLetter14;
    cbw[15 + 15] = V::kGuardLetter15;
    ASSERT_TRUE(link.Write(cbw, 31, 3000, moved));
    EXPECT_FALSE(link.Read(data, 512, 3000, moved));
    ASSERT_TRUE(link.Read(csw, 13, 3000, moved));
    EXPECT_NE(csw[12], 0);
    // The same command again: data in two pieces, then a good status with our tag.
    ASSERT_TRUE(link.Write(cbw, 31, 3000, moved));
    ASSERT_TRUE(link.Read(data, 256, 3000, moved));
    EXPECT_EQ(moved, 256u);
    EXPECT_EQ(data[0], 0x01);   // boot code state word
    ASSERT_TRUE(link.Read(data, 512, 3000, moved));
    EXPECT_EQ(moved, 256u);
    ASSERT_TRUE(link.Read(csw, 13, 3000, moved));
    EXPECT_EQ(std::memcmp(csw + 4, cbw + 4, 4), 0);
    EXPECT_EQ(csw[12], 0);
    // A malformed wrapper is answered with a phase error.
    cbw[0] = 'X';
    ASSERT_TRUE(link.Write(cbw, 31, 3000, moved));
    ASSERT_TRUE(link.Read(csw, 13, 3000, moved));
    EXPECT_EQ(csw[12], 2);
}

// Sixteen drives driven at once, one worker thread each, alternating the two transports.
TEST(SimStation, SixteenDrivesFromSixteenThreads) {
    const fs::path dir = MakeStationFolder(ShippedIni());
    gw::io::FakeClock clock;
    gw::io::HandleTable table;
    std::string error;
    const auto station = gw::sim::SimStation::Load(dir, clock, clock, error);
    ASSERT_TRUE(station) << error;
    station->Install(table);
    const std::vector<uint8_t> afmi = BankRecord(dir, "SIM-M8K-1CE");
    const std::vector<uint8_t> mcode = BankMCode(dir);
    std::vector<std::vector<uint16_t>> found(16);
    std::vector<int> states(16, 0);
    std::vector<std::thread> workers;
    for (int port = 0; port < 16; ++port) {
        workers.emplace_back([&, port] {
            UFDEnvironment env;
            env.handles = &table;
            env.sleeper = &clock;
            UFDFunction fn(env);
            fn.SetAFMI(afmi.data());
            const bool bulk = port % 2 == 1;
            const auto state = station->Port(port);
            stDriveHandles h;
            OpenDevice(bulk ? state.interfacePath : state.volumePath, h, bulk, table);
            fn.ResetToBCode(CODE_STATE_BCODE, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
            fn.DownloadCode(DOWNLOAD_FROM_MEMORY, mcode.data(), uint32_t(mcode.size()), {}, h.hVolume, h.hPipeIn,
                            h.hPipeOut);
            states[port] = fn.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
            const stBadBlockMarkEntry mark[1] = {{0, 8192}};
            fn.DownloadBadBlockMark(mark, 1, 0xFF, 0x00, 1, h.hVolume, h.hPipeIn, h.hPipeOut);
            tstInvalidBlockList list{};
            if (fn.DetectOriginalInvalidBlock(list, 0, 0, 256, 4000, 0, h.hVolume, h.hPipeIn, h.hPipeOut))
                for (size_t i = 0; i < BlockListCount(list); ++i) found[port].push_back(BlockListEntry(list, i));
            fn.EraseBlock(list, 0, 1, 4, 256, 64, 0, h.hVolume, h.hPipeIn, h.hPipeOut);
            std::vector<uint8_t> page(8192, uint8_t(port)), back(8192);
            fn.WritePhyicalPage(page.data(), 0, 0, 8, 0, 1u << 8, h.hVolume, h.hPipeIn, h.hPipeOut);
            fn.ReadPhyicalPage(back.data(), 0, false, 8, 0, 1u << 8, h.hVolume, h.hPipeIn, h.hPipeOut);
            if (back != page) states[port] = -1;
            // The mass-storage side: every drive writes the same data, which the station's pool shares.
            station->Drive(port)->PrepareAsProduced(64 * 2048, uint8_t(port));
            std::vector<uint8_t> sectors(256 * 512);
            for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = uint8_t(i * 7 + i / 4096);
            if (!fn.WriteSectorsVerify(sectors.data(), 0, false, 256, h.hVolume, h.hPipeIn, h.hPipeOut))
                states[port] = -2;
            CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, bulk, table);
        });
    }
    for (std::thread& t : workers) t.join();
    for (int port = 0; port < 16; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(states[port], CODE_STATE_MCODE);
        const auto& bad = station->Drive(port)->Config().factoryBadBlocks;
        EXPECT_EQ(found[port], std::vector<uint16_t>(bad.begin(), bad.end()));
    }
    station->Uninstall(table);
    fs::remove_all(dir);
}

} // namespace

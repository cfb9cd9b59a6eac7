// The station from the settings to the drives it produced: every recipe on up to 16 simulated
// drives at once, through the parameter window, the port workers and the production stages, and
// every drive read back as its user and its firmware see it.
#include "EndToEndRig.h"
#include "ByteHelpers.h"
#include "ReadBack.h"

#include "Classes/UFDFunction.h"
#include "mgb/EraseCountScan.h"
#include "parameters/FlowRecipes.h"
#include "parameters/Formparameter.h"
#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace {

using e2e::EndToEndRig;
namespace fs = std::filesystem;

// Every drive of the mask passed.
void ExpectAllPassed(EndToEndRig& rig, uint16_t mask = 0xFFFF)
{
    for (int p = 0; p < e2e::kPorts; ++p)
        if ((mask & (1u << p)) && rig.HasDrive(p)) {
            EXPECT_EQ(rig.Result(p), "00") << "port " << p << ": " << rig.ErrorInfo(p);
        }
}

// The drive leaves the bus and comes back as a user plugs it in again.
gw::sim::SimDrive::Bus Replug(EndToEndRig& rig, int port)
{
    rig.Drive(port).Unplug();
    rig.Clock().advance(rig.Drive(port).Config().reconnectDelayMs + rig.Drive(port).Config().faults.lateReturnMs);
    const gw::sim::SimDrive::Bus bus = rig.Drive(port).PollBus();
    rig.Station().Poll();
    return bus;
}

using stagetest::Bytes;

// The drive on the port as produced: it boots sCode, enumerates with the recipe's identity and its
// serial, its capacity is the card size and its records those the stages built (read by the
// read-system-data command and from the flash pages), its volume at `areaStart` passes its checker
// and holds the preload folder's files. The serial number.
std::string ExpectProduced(EndToEndRig& rig, int port, bool volume = true, const fs::path& preload = {},
                           uint64_t areaStart = 0)
{
    SCOPED_TRACE("port " + std::to_string(port));
    MPFlowAction74051& flow = rig.Flow(port);
    const gw::sim::SimDrive::Bus bus = Replug(rig, port);
    EXPECT_TRUE(bus.present);
    EXPECT_EQ(rig.Drive(port).BootFailure(), "");
    const stUIParameterMP& p = flow.stParam;
    EXPECT_EQ(bus.vendorId, std::stoul(p.strVID, nullptr, 16));
    EXPECT_EQ(bus.productId, std::stoul(p.strPID, nullptr, 16));
    EXPECT_EQ(bus.serial, flow.strSerialNumber);

    readback::DriveReadBack drive(rig.Drive(port), rig.Station().Port(port).volumePath, rig.Environment(), flow.pAFMI);
    EXPECT_TRUE(drive.Opened());
    EXPECT_EQ(drive.CodeState(), CODE_STATE_SCODE);
    EXPECT_EQ(drive.LastLba(), std::optional<uint32_t>(flow.u32CardSizeParam + 63));

    // The records the drive booted with are those on the flash of the system block the stages wrote,
    // and say what the recipe and the port gave them.
    const std::vector<uint8_t> sysInfo = drive.SysData(0), cardInfo = drive.SysData(2), devInfo = drive.SysData(3);
    EXPECT_EQ(drive.Page(0, flow.stChip.u32SysInfoAddr, 2048), sysInfo);
    EXPECT_EQ(drive.Page(0, flow.stChip.u32DevInfoAddr, 2048), devInfo);
    EXPECT_EQ(drive.Page(0, flow.stChip.u32CardInfoAddr, 2048), cardInfo);
    EXPECT_EQ(cardInfo, Bytes(&flow.gstProcData.stCardInfo, 2048));
    if (sysInfo.size() == 2048 && devInfo.size() == 2048) {
        EXPECT_EQ(sysInfo[776], port);
        EXPECT_EQ(std::string(sysInfo.begin() + 512, sysInfo.begin() + 521), "QuorinTek");
        EXPECT_EQ(std::string(devInfo.begin() + 1394, devInfo.begin() + 1410), "QuorinTekDevInfo");
        EXPECT_EQ(devInfo[8] | (devInfo[9] << 8), bus.vendorId);
        EXPECT_EQ(devInfo[10] | (devInfo[11] << 8), bus.productId);
        const uint32_t total = (uint32_t(devInfo[270]) << 24) | (uint32_t(devInfo[271]) << 16) | (uint32_t(devInfo[272]) << 8) | devInfo[273];
        EXPECT_EQ(total, flow.u32CardSizeParam + 63);
    }
    if (volume) {
        EXPECT_EQ(drive.CheckVolume(areaStart, preload), "");
    }
    return flow.strSerialNumber;
}

TEST(EndToEnd, ShippedStationProducesSixteenDrivesWithConsecutiveSerials)
{
    e2e::StationSpec spec;
    spec.simulation = e2e::ShippedSimulationIni();
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    ExpectAllPassed(rig);
    EXPECT_EQ(g_PassCount.load(), 16u);
    EXPECT_EQ(g_FailCount.load(), 0u);
    std::set<std::string> serials;
    for (int port = 0; port < e2e::kPorts; ++port) serials.insert(ExpectProduced(rig, port));
    ASSERT_EQ(serials.size(), 16u);
    // Consecutive numbers of the counter; the settings file, the counter's file, holds the last one.
    std::vector<unsigned long long> values;
    for (const std::string& s : serials) values.push_back(std::stoull(s.substr(s.size() - 12), nullptr, 16));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values.back() - values.front(), 15u);
    EXPECT_EQ(gw::ini::IniFile(rig.Folder() / "Default.ini").ReadString("ManufactureSetting", "BeginSN"), *serials.rbegin());
    EXPECT_NE(rig.Report().find("Pass"), std::string::npos) << rig.Report();
}


// The drive as the erase after production leaves it: back in boot code, every block erased but the
// factory bad blocks.
void ExpectErased(EndToEndRig& rig, int port)
{
    SCOPED_TRACE("port " + std::to_string(port));
    gw::sim::SimDrive& drive = rig.Drive(port);
    Replug(rig, port);
    readback::DriveReadBack back(drive, rig.Station().Port(port).volumePath, rig.Environment(), rig.Flow(port).pAFMI);
    EXPECT_EQ(back.CodeState(), CODE_STATE_BCODE);
    const std::vector<uint32_t>& bad = drive.Config().factoryBadBlocks;
    const gw::sim::NandGeometry& g = drive.Geometry();
    uint32_t written = 0;
    for (uint32_t ce = 0; ce < drive.CECount(); ++ce)
        for (uint32_t block = 0; block < g.blocksPerCE; ++block) {
            if (std::find(bad.begin(), bad.end(), ce * g.blocksPerCE + block) != bad.end()) continue;
            for (uint32_t page : {0u, g.pagesPerBlock - 1}) {
                const std::vector<uint8_t> image = drive.ReadFlashPage(ce, g.PageAddress(block, page));
                if (std::any_of(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; })) ++written;
            }
        }
    EXPECT_EQ(written, 0u);
}

// The last `n` characters of a text.
std::string Tail(const std::string& text, size_t n) { return text.substr(text.size() > n ? text.size() - n : 0); }

// The step headers of a step log, the last ones.
std::string Steps(const std::string& log)
{
    std::string out;
    for (size_t at = log.find("===["); at != std::string::npos; at = log.find("===[", at + 1))
        out += log.substr(at, log.find('\n', at) - at) + "\n";
    return Tail(out, 600);
}

// ---- the recipe table -------------------------------------------------------------------------

enum class Back { Produced, Erased, None };

struct Row {
    const char* name;
    const char* part;
    int ports;
    std::string keys;                         // [PortN] keys of every drive
    std::vector<e2e::SettingsKey> settings;   // FlashID and FlashCECnt come from the part
    const char* code;                         // every port's result code
    const char* error;                        // what its error text holds
    Back back;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

int ChipEnables(const std::string& part)
{
    for (const gw::sim::FlashPartSpec& spec : gw::sim::SampleBankParts())
        if (spec.name == part) return spec.ceCount;
    return 1;
}

class RecipeTable : public ::testing::TestWithParam<Row> {};

TEST_P(RecipeTable, EveryPortEndsAsTheRowSaysAndReadsBack)
{
    const Row& row = GetParam();
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(row.ports, row.part, row.keys));
    spec.settings = {{"StandardSetting", "FlashID", row.part},
                     {"StandardSetting", "FlashCECnt", std::to_string(ChipEnables(row.part))}};
    spec.settings.insert(spec.settings.end(), row.settings.begin(), row.settings.end());
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    for (int port = 0; port < row.ports; ++port) {
        const std::string log = rig.StepLog(port);
        EXPECT_EQ(rig.Result(port), row.code) << "port " << port << ": " << rig.ErrorInfo(port) << "\n"
                                              << Tail(log, 1500) << "\nSteps:\n" << Steps(log);
        EXPECT_NE(rig.ErrorInfo(port).find(row.error), std::string::npos) << rig.ErrorInfo(port);
    }
    if (::testing::Test::HasFailure()) return;
    for (int port = 0; port < row.ports; ++port) {
        // Every port's records; the volumes of the first and the last port.
        if (row.back == Back::Produced) ExpectProduced(rig, port, port == 0 || port == row.ports - 1);
        if (row.back == Back::Erased && (port == 0 || port == row.ports - 1)) ExpectErased(rig, port);
    }
}

constexpr const char* kSmall = "SIM-G2K-256M";
constexpr const char* kDefault = "SIM-M8K-1CE";

// Recipes and drive conditions; each sample part with the default recipe is a row of the part table
// below.
const Row kRecipeRows[] = {
    {"FullReadWriteTest", kDefault, 4, "", {{"StandardSetting", "FullRW", "1"}}, "00", "", Back::Produced},
    {"ReadWriteCompareOff", kDefault, 16, "", {{"StandardSetting", "RWEnable", "0"}}, "00", "", Back::Produced},
    {"QCRecheck", kDefault, 16, "", {{"QCSetting", "ChkFATCnt", "1"}}, "00", "", Back::Produced},
    {"FullErase", kDefault, 16, "", {{"StandardSetting", "EraseMode", "0"}}, "00", "", Back::Produced},
    {"ForceErase", kDefault, 16, "", {{"StandardSetting", "EraseMode", "1"}}, "00", "", Back::Produced},
    {"EraseAfterMP", kDefault, 4, "", {{"StandardSetting", "EraseMode", "2"}}, "00", "", Back::Erased},
    // Without the format the capacity check finds no volume before the end of the flow could report
    // the missing format.
    {"FormatOff", kDefault, 16, "", {{"StandardSetting", "FormatEnable", "0"}}, "49", "E49 Disk Formatting Failed!", Back::None},
    {"MasterBootRecord", kDefault, 16, "", {{"StandardSetting", "MBR", "1"}}, "00", "", Back::Produced},
    // Conditions a station meets on good drives.
    {"GrownBadBlocks", kDefault, 16, "GrownBadBlocks=30,700,2100", {}, "00", "", Back::Produced},
    {"RetryCopiesCorruptWithinTheMajority", "SIM-RR8-2CE", 16, "CorruptRetryCopies=3,3", {}, "00", "", Back::Produced},
    {"RetryCopiesFailingTheInverseCheckButTheLast", "SIM-RR5-1CE", 16, "CorruptRetryCopies=7", {}, "00", "", Back::Produced},
    {"SlowCommandsWithinTheirTimeOuts", kDefault, 16, "SlowCommands=CodeInfo:1200", {}, "00", "", Back::Produced},
    {"LateReturnWithinTheWait", kDefault, 16, "LateReturnMs=30000", {}, "00", "", Back::Produced},
};

// ---- partitions ------------------------------------------------------------------------------

struct PartitionRow {
    const char* name;
    std::vector<e2e::SettingsKey> settings;   // "{1}" and "{2}" stand for the two preload folders, "{iso}"
                                              // for an ISO image of the first, "{isoMB}" for its size
                                              // in MiB (as the settings saver writes it)
    std::vector<std::pair<int, int>> volumes;   // partition 1 or 2, and its preload folder (1, 2; 0 none; kIso
                                                // the ISO image of folder 1)
};

constexpr int kIso = 3;

// The files of the ISO 9660 image that starts at sector `areaStart` of the drive, exported and listed
// by isoinfo, against the folder's; "" when they agree.
std::string CheckIsoArea(EndToEndRig& rig, int port, uint64_t areaStart, uint64_t sectors, const fs::path& folder,
                         const voltest::TempDir& temp)
{
    const std::string image = temp.File("back" + std::to_string(port) + ".iso");
    std::string error;
    if (!rig.Drive(port).ExportSectors(image, areaStart, sectors, error)) return "export: " + error;
    const voltest::ToolResult list = voltest::Run({"isoinfo", "-R", "-f", "-i", image});
    if (list.exitCode != 0) return "isoinfo: " + list.output;
    for (const auto& [path, bytes] : voltest::Tree(folder.string())) {
        if (list.output.find("/" + path + "\n") == std::string::npos) return "isoinfo lists no /" + path + ":\n" + list.output;
        if (bytes == "<dir>") continue;
        const voltest::ToolResult file = voltest::Run({"isoinfo", "-R", "-x", "/" + path, "-i", image});
        if (file.exitCode != 0 || file.output != bytes) return "/" + path + " reads back different";
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const PartitionRow& row) { return out << row.name; }

class PartitionTable : public ::testing::TestWithParam<PartitionRow> {};

TEST_P(PartitionTable, EveryPortPassesAndEachVolumeHoldsItsFolder)
{
    const PartitionRow& row = GetParam();
    voltest::TempDir temp;
    const fs::path one = temp.File("one"), two = temp.File("two");
    fs::create_directories(one / "Docs");
    voltest::WriteFile((one / "Readme.txt").string(), "first partition");
    voltest::WriteFile((one / "Docs" / "Long file name.bin").string(), voltest::Pattern(70000, 1));
    fs::create_directories(two);
    voltest::WriteFile((two / "second.dat").string(), voltest::Pattern(40000, 2));
    const std::string iso = temp.File("one.iso");
    ASSERT_EQ(voltest::Run({"genisoimage", "-quiet", "-J", "-r", "-o", iso, one.string()}).exitCode, 0);
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(16, kSmall));
    spec.settings = {{"StandardSetting", "FlashID", kSmall}, {"Partition", "PartitionEnable", "1"}};
    for (e2e::SettingsKey key : row.settings) {
        if (key.value == "{1}") key.value = one.string();
        if (key.value == "{2}") key.value = two.string();
        if (key.value == "{iso}") key.value = iso;
        if (key.value == "{isoMB}") key.value = std::to_string((fs::file_size(iso) + (1u << 20) - 1) >> 20);
        spec.settings.push_back(key);
    }
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    ExpectAllPassed(rig);
    if (::testing::Test::HasFailure()) {
        const std::string log = rig.StepLog(0);
        const size_t at = log.find("A0A61");
        std::cerr << (at == std::string::npos ? Tail(log, 2000) : log.substr(at, 3000)) << "\n";
        return;
    }
    for (int port : {0, 15}) {
        ExpectProduced(rig, port, false);
        readback::DriveReadBack drive(rig.Drive(port), rig.Station().Port(port).volumePath, rig.Environment(),
                                      rig.Flow(port).pAFMI);
        // Each area follows the one before, as the recipe sized them.
        const stUIParameterMP& p = rig.Flow(port).stParam;
        const uint64_t starts[] = {0, 0, uint64_t{p.stPartition1.DiskSize} * 2048};
        for (const auto& [partition, folder] : row.volumes) {
            const std::string trace = "port " + std::to_string(port) + ", partition " + std::to_string(partition) +
                                      " of " + std::to_string(p.stPartition1.DiskSize) + " + " +
                                      std::to_string(p.stPartition2.DiskSize) + " MB";
            if (folder == kIso)
                EXPECT_EQ(CheckIsoArea(rig, port, starts[partition], uint64_t{p.stPartition1.DiskSize} * 2048, one, temp), "")
                    << trace;
            else
                EXPECT_EQ(drive.CheckVolume(starts[partition], folder == 1 ? one : folder == 2 ? two : fs::path{}), "") << trace;
        }
    }
}

const PartitionRow kPartitionRows[] = {
    {"TwoPartitionsWithPreload",
     {{"Partition1", "Enable", "1"}, {"Partition1", "Percentage", "45.0"}, {"Partition1", "FilePreloadEnable", "1"},
      {"Partition1", "PreloadPath", "{1}"}, {"Partition1", "VolumeLabel", "ONE"},
      {"Partition2", "Enable", "1"}, {"Partition2", "Percentage", "45.0"}, {"Partition2", "FilePreloadEnable", "1"},
      {"Partition2", "PreloadPath", "{2}"}, {"Partition2", "VolumeLabel", "TWO"}},
     {{1, 1}, {2, 2}}},
    // Partition 2 takes what partition 1's percentage leaves, also when partition 1 is a CD-ROM as large
    // as its image: the percentage must leave room, or partition 2 is dropped.
    {"CdRomWithIsoAndSecondPartition",
     {{"Partition1", "Enable", "1"}, {"Partition1", "CDROMEnable", "1"}, {"Partition1", "ISOPath", "{iso}"},
      {"Partition1", "DiskSize", "{isoMB}"}, {"Partition1", "Percentage", "45.0"},
      {"Partition2", "Enable", "1"}, {"Partition2", "Percentage", "45.0"}, {"Partition2", "FilePreloadEnable", "1"},
      {"Partition2", "PreloadPath", "{2}"}, {"Partition2", "VolumeLabel", "TWO"}},
     {{1, kIso}, {2, 2}}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, PartitionTable, ::testing::ValuesIn(kPartitionRows),
                         [](const ::testing::TestParamInfo<PartitionRow>& info) { return std::string(info.param.name); });

// The security partition is switched off in this station: a settings file that enables it loads with
// the box unticked and the drive comes out with partition 1 alone. A run set that does hold an enabled
// security partition (only a run set made outside the window can) gets it as its own volume right
// after partition 1.
TEST(EndToEnd, SecurityPartitionLoadsSwitchedOffAndPartitionOneIsProduced)
{
    for (const bool inRunSet : {false, true}) {
        SCOPED_TRACE(inRunSet ? "enabled in the run set" : "enabled in the settings file");
        e2e::StationSpec spec;
        spec.simulation = e2e::SimulationIni(e2e::SamePorts(2, kSmall));
        spec.settings = {{"StandardSetting", "FlashID", kSmall}, {"Partition", "PartitionEnable", "1"},
                         {"Partition1", "Enable", "1"},          {"Partition1", "Percentage", "45.0"},
                         {"Security", "Enable", "1"},            {"Security", "DiskSize", "40"},
                         {"Security", "VolumeLabel", "SECRET"}};
        EndToEndRig rig(spec);
        ASSERT_TRUE(rig.Applied()) << rig.Messages();
        EXPECT_FALSE(rig.Window().vclcbxSecurity.checked());
        stSecurityPartition& security = rig.Run().stParameter.stSecurity;
        EXPECT_EQ(security.Enable, 0);
        EXPECT_EQ(security.DiskSize, 40u);
        if (inRunSet) security.Enable = 1;
        rig.Start();
        ExpectAllPassed(rig);
        if (::testing::Test::HasFailure()) return;
        for (int port : {0, 1}) {
            ExpectProduced(rig, port, false);
            readback::DriveReadBack drive(rig.Drive(port), rig.Station().Port(port).volumePath, rig.Environment(),
                                          rig.Flow(port).pAFMI);
            const uint64_t end1 = uint64_t{rig.Flow(port).stParam.stPartition1.DiskSize} * 2048;
            EXPECT_EQ(drive.CheckVolume(0), "") << "port " << port;
            const std::optional<VolumeLayout> after = drive.Layout(end1);
            if (!inRunSet) {
                EXPECT_FALSE(after.has_value()) << "port " << port;
                continue;
            }
            EXPECT_EQ(drive.CheckVolume(end1), "") << "port " << port;
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->volumeStart, end1);
        }
    }
}

// The format-type choice offers Default, FAT and FAT32: a settings file's FormatType 3 is no item of it
// and loads as Default, with a note. A run set that asks for NTFS (FormatType 3) gets a whole-disk NTFS
// volume with the format label, which the ntfs-3g tools read.
TEST(EndToEnd, NtfsOnTheSmallPart)
{
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(2, kSmall));
    spec.settings = {{"StandardSetting", "FlashID", kSmall},
                     {"StandardSetting", "FormatType", "3"},
                     {"StandardSetting", "FormatLabel", "NTFSVOL"}};
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    EXPECT_NE(rig.Messages().find("[StandardSetting] FormatType '3' is out of range; 0 (Default) is used."),
              std::string::npos)
        << rig.Messages();
    EXPECT_EQ(rig.Run().stParameter.u32FormatType, 0u);
    rig.Run().stParameter.u32FormatType = 3;
    rig.Start();
    ExpectAllPassed(rig);
    if (::testing::Test::HasFailure()) return;
    for (int port : {0, 1}) {
        SCOPED_TRACE("port " + std::to_string(port));
        ExpectProduced(rig, port, false);
        voltest::TempDir temp;
        const std::string image = temp.File("ntfs.img");
        std::string error;
        // The volume's sectors and its backup boot sector right after them.
        ASSERT_TRUE(rig.Drive(port).ExportSectors(image, 0, 1, error)) << error;
        uint64_t sectors = 0;
        {
            std::ifstream boot(image, std::ios::binary);
            boot.seekg(40);
            boot.read(reinterpret_cast<char*>(&sectors), sizeof sectors);
        }
        ASSERT_GT(sectors, 0u);
        ASSERT_TRUE(rig.Drive(port).ExportSectors(image, 0, sectors + 1, error)) << error;
        const voltest::ToolResult info = voltest::Run({"ntfsinfo", "-m", image});
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("Volume Name: NTFSVOL"), std::string::npos) << info.output;
        const voltest::ToolResult fix = voltest::Run({"ntfsfix", "-n", image});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        const voltest::ToolResult list = voltest::Run({"ntfsls", image});
        EXPECT_EQ(list.exitCode, 0) << list.output;
        EXPECT_EQ(list.output, "") << list.output;
    }
}

// ---- recipes on produced drives ---------------------------------------------------------------

enum class Later { QC, CardInformation, BlockEraseCount, OpenShort };

constexpr uint16_t kFour = 0x000F;

// The Erase Count Tool's scan of a drive the default recipe produced: both system blocks (0 and 1), no
// original bad block, and the mapping table of block 2 with the erase count of every other block.
void ExpectEraseCountToolReads(EndToEndRig& rig, int port)
{
    struct Sink : mgb::EraseCountSink {
        std::map<mgb::EraseCountMemo, std::vector<std::string>> memos;
        void addLine(mgb::EraseCountMemo memo, const std::string& line) override { memos[memo].push_back(line); }
        void status(const std::string&) override {}
    } sink;
    mgb::EraseCountScan scan(rig.Environment(), sink);
    const std::vector<uint8_t> afmi = gw::sim::BuildAFMIRecord(gw::sim::SampleFlashParts()[0]);
    scan.Scan(rig.Station().Port(port).volumePath, afmi.data());
    EXPECT_EQ(scan.SystemBlocks(), (std::array<uint32_t, 2>{0, 1}));
    const auto& info = sink.memos[mgb::EraseCountMemo::FlashInfo];
    EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const auto& l) { return l.rfind("SysInfo Address  = 0x00", 0) == 0; }));
    const auto& obb = sink.memos[mgb::EraseCountMemo::OBB];
    ASSERT_EQ(obb.size(), 2u);
    EXPECT_EQ(obb[0].substr(0, 23), "OBB Address      = 0x01");
    EXPECT_EQ(obb[1], "OBB Count:0");
    EXPECT_EQ(sink.memos[mgb::EraseCountMemo::RTBB].size(), 1u);
    const auto& counts = sink.memos[mgb::EraseCountMemo::EraseCnt];
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), "Done");
    const auto listed = [&counts](uint32_t block) {
        char head[32];
        std::snprintf(head, sizeof head, "CE: 1    Block:0x%04X    Count:", block);
        return std::any_of(counts.begin(), counts.end(), [&](const auto& l) { return l.rfind(head, 0) == 0; });
    };
    EXPECT_FALSE(listed(0));
    EXPECT_FALSE(listed(1));
    EXPECT_TRUE(listed(2));
    EXPECT_TRUE(listed(3999));
}

// Four drives produced by the default recipe, then the recipe the window's boxes select.
class ProducedDrives : public ::testing::TestWithParam<Later> {
protected:
    void SetUp() override
    {
        e2e::StationSpec spec;
        spec.simulation = e2e::SimulationIni(e2e::SamePorts(4, kDefault));
        rig = std::make_unique<EndToEndRig>(spec);
        ASSERT_TRUE(rig->Applied()) << rig->Messages();
        rig->Start();
        ExpectAllPassed(*rig, kFour);
        for (int port = 0; port < 4; ++port) {
            serials[port] = rig->Flow(port).strSerialNumber;
            capacityMB = rig->Flow(port).u32DiskCapacityMB;
            Replug(*rig, port);
        }
    }
    // Operations that write to the drive in its journal.
    static size_t Writes(gw::sim::SimDrive& drive)
    {
        size_t n = 0;
        for (const gw::sim::JournalEntry& e : drive.Journal()) {
            const std::string op = gw::sim::OperationName(e.cdb.data(), e.cdb.size());
            if (e.kind == gw::sim::JournalEntry::Kind::Command &&
                (op == "Write10" || op == "WritePage" || op == "WritePageRdnt" || op == "Erase" || op == "BadBlockMark" ||
                 op == "FullRW" || op == "InitialMGB"))
                ++n;
        }
        return n;
    }
    std::unique_ptr<EndToEndRig> rig;
    std::array<std::string, 4> serials;
    uint32_t capacityMB = 0;
};

TEST_P(ProducedDrives, RecipeRunsOnEveryDrive)
{
    TvclFormParameter& window = rig->Window();
    switch (GetParam()) {
    case Later::QC:
        window.vclcbxQC.setChecked(true);
        window.vcledtCheckCapacityMB.setText(std::to_string(capacityMB));
        window.vclcbxCheckUsedSize.setChecked(false);   // the produced volumes are empty
        break;
    case Later::CardInformation:
        break;
    case Later::BlockEraseCount:
        window.vclCBBlkEraseCnt.setChecked(true);
        break;
    case Later::OpenShort:
        window.vclCBOpenShortTest.setChecked(true);
        break;
    }
    ASSERT_TRUE(rig->Reapply()) << rig->Messages();
    for (int port = 0; port < 4; ++port) rig->Drive(port).StartJournal();
    rig->Start(kFour, {}, GetParam() == Later::CardInformation ? 1 : 0);
    // The erase-count search looks for the mapping table from page 1,023 on. On these drives (256-page
    // blocks, no bad block) the system blocks take blocks 0 and 1 and the first division block, which
    // holds the table, is block 2: the table lies on page 512 and the run ends "Not Find MGB" in its file.
    if (GetParam() == Later::BlockEraseCount)
        for (int port = 0; port < 4; ++port) EXPECT_EQ(rig->Result(port), "AE") << rig->ErrorInfo(port);
    else
        ExpectAllPassed(*rig, kFour);
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        const FlowProgram& program = rig->Run().stParameter.vecFlowAction;
        switch (GetParam()) {
        case Later::QC:
            EXPECT_EQ(program, tstActionQCFlow().vecFlowAction);
            EXPECT_EQ(Writes(rig->Drive(port)), 0u);
            break;
        case Later::CardInformation: {
            std::string text;
            for (const std::string& line : rig->LogLines(port)) text += line + "\n";
            // The default serial type shows the serial without its leading zeros.
            const size_t digits = serials[port].find_first_not_of('0');
            ASSERT_NE(digits, std::string::npos) << serials[port];
            EXPECT_NE(text.find("  ProductSerialNumber : " + serials[port].substr(digits)), std::string::npos) << text;
            EXPECT_NE(text.find("              FlashID : 9A D7 94 32 76 56"), std::string::npos) << text;
            EXPECT_EQ(Writes(rig->Drive(port)), 0u);
            break;
        }
        case Later::BlockEraseCount: {
            EXPECT_EQ(program, tstBlkEraseCntFlow().vecFlowAction);
            const fs::path file = rig->Folder() / "Reference" / ("EransCnt_Port" + std::to_string(port + 1) + ".txt");
            std::ifstream in(file);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "Not Find MGB\n");
            // The tool's own reader walks the blocks from block 0 and lists the drive's counts.
            if (port == 0) ExpectEraseCountToolReads(*rig, port);
            break;
        }
        case Later::OpenShort:
            EXPECT_EQ(program, tstOpenShortTestActionFlow().vecFlowAction);
            EXPECT_EQ(Writes(rig->Drive(port)), 0u);
            break;
        }
    }
}

// On a part of 256-page blocks the system blocks take blocks 0 and 1 and the first division block,
// which holds the mapping table, is the next good one: with blocks 2 and 3 bad from the factory it is
// block 4 (page 1,024). The erase counts of drives produced there are listed: the mapping table's
// lines and those of every division table, in block order.
TEST(EndToEnd, BlockEraseCountListsTheCountsWhereTheMappingTableFollowsBadBlocks)
{
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(2, kDefault, "BadBlocks=2,3"));
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    ExpectAllPassed(rig, 0x3);
    for (int port : {0, 1}) Replug(rig, port);
    rig.Window().vclCBBlkEraseCnt.setChecked(true);
    ASSERT_TRUE(rig.Reapply()) << rig.Messages();
    rig.Start(0x3);
    ExpectAllPassed(rig, 0x3);
    for (int port : {0, 1}) {
        SCOPED_TRACE("port " + std::to_string(port));
        std::ifstream in(rig.Folder() / "Reference" / ("EransCnt_Port" + std::to_string(port + 1) + ".txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // The mapping table's 24 lines and 500 for each division table past the first.
        ASSERT_GE(lines.size(), 24u + 500u);
        EXPECT_EQ((lines.size() - 24) % 500, 0u);
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
        for (const std::string& line : lines) {
            ASSERT_EQ(line.substr(0, 2), "0x") << line;
            EXPECT_EQ(line.substr(6, 3), "   ") << line;
            EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 2), 6u) << line;
        }
    }
}

std::string LaterName(const ::testing::TestParamInfo<Later>& info)
{
    static const char* const names[] = {"QC", "CardInformation", "BlockEraseCount", "OpenShort"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProducedDrives,
                         ::testing::Values(Later::QC, Later::CardInformation, Later::BlockEraseCount, Later::OpenShort),
                         LaterName);

INSTANTIATE_TEST_SUITE_P(EndToEnd, RecipeTable, ::testing::ValuesIn(kRecipeRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- every sample part, produced twice ---------------------------------------------------------
// Each part of the sample bank on all 16 ports with the default recipe: Start, every drive read back
// and plugged in again, then Start once more on the same drives. Also the half-chip plane part whose
// bad block 1024 makes the erase keep block 0 with it, and the half-chip plane part behind an SLC
// region with factory bad blocks.

struct PartRow {
    std::string part;
    std::string keys;    // [PortN] keys of every drive
    std::string label{};   // names the row in place of the keys when they are long
};

std::ostream& operator<<(std::ostream& out, const PartRow& row) { return out << row.part << " " << row.keys; }

class PartTable : public ::testing::TestWithParam<PartRow> {};

TEST_P(PartTable, SixteenDrivesProducedTwiceInARow)
{
    const PartRow& row = GetParam();
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(e2e::kPorts, row.part, row.keys));
    spec.settings = {{"StandardSetting", "FlashID", row.part},
                     {"StandardSetting", "FlashCECnt", std::to_string(ChipEnables(row.part))}};
    EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    std::set<std::string> serials;
    for (const unsigned run : {1u, 2u}) {
        SCOPED_TRACE(run == 1 ? "first run" : "second run");
        rig.Start();
        for (int port = 0; port < e2e::kPorts; ++port) {
            const std::string log = rig.StepLog(port);
            ASSERT_EQ(rig.Result(port), "00") << "port " << port << ": " << rig.ErrorInfo(port) << "\n"
                                              << Tail(log, 1500) << "\nSteps:\n" << Steps(log);
        }
        EXPECT_EQ(g_PassCount.load(), 16u * run);
        // Every drive read back as produced, each plugged in again: the next run's scan finds it so.
        for (int port = 0; port < e2e::kPorts; ++port)
            serials.insert(ExpectProduced(rig, port, port == 0 || port == e2e::kPorts - 1));
    }
    EXPECT_EQ(serials.size(), 32u);
}

std::vector<PartRow> PartRows()
{
    std::vector<PartRow> rows;
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) rows.push_back({part.name, ""});
    rows.push_back({"SIM-M8K-HALFPL", "BadBlocks=1024"});
    // The part of two planes half a chip apart behind an SLC region, with 20 and 30 factory bad
    // blocks 30, 32 ... inside its SLC region (1 and 1.5% of its blocks, as a plant meets them).
    for (const int count : {20, 30}) {
        std::string keys = "BadBlocks=";
        for (int i = 0; i < count; ++i) keys += (i ? "," : "") + std::to_string(30 + 2 * i);
        rows.push_back({"SIM-C4-1CE", keys, std::to_string(count) + "LowBadBlocks"});
    }
    return rows;
}

std::string PartRowName(const ::testing::TestParamInfo<PartRow>& info)
{
    const std::string& suffix = info.param.label.empty() ? info.param.keys : info.param.label;
    std::string name = info.param.part + (suffix.empty() ? "" : "_" + suffix);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PartTable, ::testing::ValuesIn(PartRows()), PartRowName);

} // namespace

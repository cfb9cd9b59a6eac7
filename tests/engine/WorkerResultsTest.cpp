/*
 * Checks how the port worker threadMPFlow closes a run: the texts, colours and counters it puts on
 * a headless console panel, the bad-block count and file, the card-information lines, and the
 * error histogram in the station's report. ShownRig wraps WorkerRig so its runs appear on a
 * HeadlessPortConsole, and it reads the report and writes the error-code list in the station
 * folder. IdleWorker builds a worker that is never resumed, so its helper methods can be called on
 * prepared process data. Pass and fail counts, the histogram and the stop request are process-wide
 * globals, and several tests check how they change over consecutive runs on one rig.
 */
#include "WorkerTestSupport.h"

#include "flow/engine/HeadlessPortConsole.h"
#include "platform/forms/Component.h"

#include "../platform/sim/SimRig.h"

#include <barrier>
#include <cstdio>
#include <unistd.h>

using namespace enginetest;
using namespace workertest;

namespace {

// A worker rig whose runs show on a headless console through a GUI loop of their own.
struct ShownRig : WorkerRig {
    // The console that shows every run of this rig; ShowOn in the constructor links it before any
    // run starts.
    HeadlessPortConsole panels;
    ShownRig() { ShowOn(panels); }
    // The worker's port is 2; its panel carries the grid row, caption, colour, progress and log
    // lines that the tests read.
    HeadlessPortConsole::Panel& Panel() { return panels.PanelOf(2); }
    std::string Report() { return ReadText(StationFile("Reference/Data_output.txt")); }
    void ErrorCodeList(const std::string& text)
    {
        // Replaces the list that the histogram lines take their texts from. Binary mode keeps the
        // \r\n line ends exactly as the test writes them.
        std::ofstream(StationFile("Configuration Files/ErrorCodeList.txt"), std::ios::binary) << text;
    }
};

// The report's lines after the headless header block (five lines).
std::vector<std::string> HistogramLines(const std::string& report)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
        if (n >= 5) lines.push_back(line);
    return lines;
}

std::string HistogramLine(const std::string& entry, int count)
{
    char line[400];
    // The entry is left-aligned in 52 columns, followed by ": : Total = " and the count, then a
    // carriage return. HistogramLines splits only on \n, so each line read back still ends in \r
    // and matches this text.
    std::snprintf(line, sizeof line, "%-52s: : Total = %d\r", entry.c_str(), count);
    return line;
}

TEST(WorkerResults, ClosingTextsOfPassedAndFailedRuns)
{
    struct Case {
        const char* name;
        std::string error;   // empty: the run passes
        uint32_t capacityMB;
        std::vector<uint16_t> bad;
        std::string status, caption;
        uint32_t color;
    };
    // The caption adds Capacity only when capacityMB is non-zero, and Bad only when the list is
    // non-empty; the grid status always shows Bad. A failed caption drops " Bad:0" but keeps the
    // trailing space of the error text.
    const Case cases[] = {
        {"pass, 0 bad, 7633 MB", "", 7633, {}, "PASS ,Time:95s, Bad:0", "PASS ,Time:95s, Capacity:7633MB",
         gw::forms::clGreen},
        {"pass, 2 bad, 7633 MB", "", 7633, {1, 2}, "PASS ,Time:95s, Bad:2", "PASS ,Time:95s, Bad:2, Capacity:7633MB",
         gw::forms::clGreen},
        {"pass without capacity", "", 0, {}, "PASS ,Time:95s, Bad:0", "PASS ,Time:95s", gw::forms::clGreen},
        {"pass without capacity, 2 bad", "", 0, {1, 2}, "PASS ,Time:95s, Bad:2", "PASS ,Time:95s, Bad:2",
         gw::forms::clGreen},
        {"E09 with 4 units", "E09", 0, {1, 2, 3, 4}, "E09 Device Detection Timed Out.  Bad:4",
         "E09 Device Detection Timed Out.  Bad:4", gw::forms::clRed},
        {"E09 without bad blocks", "E09", 0, {}, "E09 Device Detection Timed Out.  Bad:0",
         "E09 Device Detection Timed Out. ", gw::forms::clRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownRig rig;
        rig.run.stParameter.strVID = "13FE";
        rig.run.stParameter.strPID = "4100";
        rig.panels.GridInfo(2).strFlashID = "98DE949376D0";
        // The 95000 ms the rig's clock advances inside the step appear as Time:95s. The returned
        // bool is the stage's failure flag, and it is true only in the error cases, after
        // SetErrorInfo.
        rig.stages.set.Bind(enFlowStage::ReturnToBCode, [&rig, &c](MPFlowAction74051& flow) {
            rig.station.clock.advance(95'000);
            flow.u32DiskCapacityMB = c.capacityMB;
            flow.strSerialNumber = "AA0000001234";
            flow.gstProcData.OrgBadBlkList = c.bad;
            flow.gstProcData.FlashChipCount = 1;
            if (c.error.empty()) return false;
            flow.SetErrorInfo(c.error, "");
            return true;
        });
        rig.Run({3, 4});
        // The result is the error code without its leading E, so E09 gives 09; a pass gives 00.
        EXPECT_EQ(rig.result, c.error.empty() ? "00" : c.error.substr(1));
        EXPECT_EQ(rig.Panel().gridRow[2], c.status);
        EXPECT_EQ(rig.Panel().caption, c.caption);
        EXPECT_EQ(rig.Panel().color, c.color);
        // Each case runs once on a fresh rig, so a total of 1 and a single repaint are expected
        // whether the run passed or failed.
        EXPECT_EQ(rig.panels.repaints, 1);
        EXPECT_EQ(rig.panels.totalText, "1");
        // A failed run leaves the bad-block file of port 2 on disk; a passed run leaves none.
        EXPECT_EQ(std::filesystem::exists(rig.StationFile("blkinfo/badBlock_2.bin")), !c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(g_PassCount.load(), 1u);
            // Yield is the share of passed runs with two decimals: 1 of 1 gives 100.00, and 0 of 1
            // gives 0.00.
            EXPECT_EQ(rig.panels.yieldText, "100.00");
            EXPECT_EQ(rig.Panel().progressPosition, 100);
            const auto& row = rig.Panel().gridRow;
            EXPECT_EQ(row[3], std::to_string(c.capacityMB));
            EXPECT_EQ(row[4], "AA0000001234");
            EXPECT_EQ(row[5], "13FE/4100");
            EXPECT_EQ(row[6], "98DE949376D0");   // kept from identification
        } else {
            EXPECT_EQ(g_FailCount.load(), 1u);
            EXPECT_EQ(rig.panels.yieldText, "0.00");
        }
    }
}

TEST(WorkerResults, CardInformationRunShowsVidPidOfItsDeviceInformation)
{
    ShownRig rig;
    rig.infoMode = 1;
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051& flow) {
        // Bytes 8..11 hold the two IDs low byte first. FE 13 becomes 13fe and 00 41 becomes 4100,
        // in lowercase in the grid row and in uppercase in the log line.
        flow.gstProcData.stDevInfo.u8Descriptors[8] = 0xFE;
        flow.gstProcData.stDevInfo.u8Descriptors[9] = 0x13;
        flow.gstProcData.stDevInfo.u8Descriptors[10] = 0x00;
        flow.gstProcData.stDevInfo.u8Descriptors[11] = 0x41;
        flow.gstProcData.u8SysBlkFound = 1;
        return false;
    });
    rig.Run({3, 4});
    EXPECT_EQ(rig.Panel().gridRow[5], "13fe/4100");
    const auto& lines = rig.Panel().logLines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "            VID / PID : 13FE / 4100");
    EXPECT_EQ(rig.Panel().logsShown, 1);
}

// A worker that never runs, for the bad-block views and the card-information lines.
struct IdleWorker {
    WorkerRig rig;
    threadMPFlow worker;
    // The worker is constructed but never resumed. CountBadBlockUnits, WriteBadBlockFile and
    // CardInfoLines therefore run on the test thread against Data().
    IdleWorker() : worker(true, rig.run, "", 2, &rig.result, &rig.busy, 1, nullptr, Links(rig)) {}
    // Sets only the rig's environment and port map in the links.
    static PortWorkerLinks Links(WorkerRig& rig)
    {
        PortWorkerLinks links;
        links.env = rig.station.env;
        links.portMap = &rig.portMap;
        return links;
    }
    // The process data the helper methods read: plane type, bad-block list, chip count and the
    // size fields.
    MPFlowAction74051::tstProcessData& Data() { return worker.Flow().gstProcData; }
};

TEST(WorkerResults, BadBlockCountAndFile)
{
    struct Case {
        const char* name;
        uint8_t planeType;
        bool tlc;
        std::vector<uint16_t> bad;
        uint16_t count;
        std::string file;
    };
    // With plane type 1, blocks pair up: 10 and 11 fall into the pair at 10 and 14 brings 15,
    // giving two pairs, a count of 4 and four numbers after "02". A lone odd 11 counts its pair
    // but writes nothing. Numbers take at least four digits, as 0005 and 12345 show.
    const Case cases[] = {
        {"two planes {10, 11, 14}", 1, false, {10, 11, 14}, 4, "02" "0010" "0011" "0014" "0015"},
        {"an odd block alone is counted by its pair but not written", 1, false, {11}, 2, "02"},
        {"four planes {6}: kept even, not a unit of four", 2, false, {6}, 0, "02" "0006" "0007"},
        {"four planes {5, 8}: 4 and 8 are units of four, the odd 5 not written", 2, false, {5, 8}, 8, "02" "0008" "0009"},
        {"unsorted, repeated", 1, false, {14, 10, 14}, 4, "02" "0010" "0011" "0014" "0015"},
        {"TLC: a unit of one block, the file by planes", 1, true, {10, 11, 14}, 3, "02" "0010" "0011" "0014" "0015"},
        {"one plane", 0, false, {5, 12345}, 2, "02" "0005" "0006" "12345" "12346"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdleWorker idle;
        idle.Data().PlaneType = c.planeType;
        idle.Data().OrgBadBlkList = c.bad;
        idle.Data().FlashChipCount = 2;
        // Byte 62 of pAFMI is set only in the case marked tlc. With it, the count is one per
        // distinct entry, 3 for {10, 11, 14}, while the file is unchanged.
        idle.worker.Flow().pAFMI[62] = c.tlc ? 1 : 0;
        EXPECT_EQ(idle.worker.CountBadBlockUnits(), c.count);
        idle.worker.WriteBadBlockFile();
        const std::string path = idle.rig.StationFile("blkinfo/badBlock_2.bin");
        EXPECT_EQ(ReadText(path), c.file);
        // The next worker of the port starts without it.
        threadMPFlow next(true, idle.rig.run, "", 2, &idle.rig.result, &idle.rig.busy, 0, nullptr,
                          IdleWorker::Links(idle.rig));
        // A new worker for port 2, built with 0 in the argument where IdleWorker passes 1, removes
        // the bad-block file the previous worker wrote.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A card-information record with every field the report shows.
tstCardInfo StoredCardInfo(const std::string& serial)
{
    // Fields sit at fixed offsets in u8Data. put copies the characters without a terminator, and
    // relies on the zeroed default record (CardInformationIsZero) to end each field.
    tstCardInfo card;
    const auto put = [&card](size_t offset, std::string_view text) {
        std::copy(text.begin(), text.end(), card.u8Data + offset);
    };
    put(1, "2026/12/14");
    put(25, "QR6140");
    put(41, "FW-1.02");
    put(58, "AFMI-7");
    put(74, "M-3.1");
    put(90, "S-3.2");
    card.u8Data[106] = 5;
    put(107, "UFD");
    put(115, "MP");
    put(131, "SIM-M8K-1CE");
    const uint8_t id[8] = {0x98, 0xDE, 0x94, 0x93, 0x76, 0xD0, 0x0A, 0x00};
    std::copy(std::begin(id), std::end(id), card.u8Data + 147);
    put(155, serial);
    // The capacity is stored low byte first: 0x1DD1 = 7633, shown as "CardSize : 7633 MB".
    card.u8Data[195] = 0xD1;   // 7633 MB
    card.u8Data[196] = 0x1D;
    card.u8Data[269] = 1;
    put(328, "Gangwright 1.0");
    put(378, "QUORI");   // five characters, no terminator in the field
    // The X written right after the five-character field shows that the Manufacturer line reads
    // exactly five characters and stops before it.
    card.u8Data[383] = 'X';
    return card;
}

tstDevInfo DeviceInfo()
{
    // Replaces the default descriptor strings and inquiry fields, so each card-information line
    // shows which source it reads.
    tstDevInfo dev;
    uint8_t* d = dev.u8Descriptors;
    d[8] = 0xFE, d[9] = 0x13, d[10] = 0x00, d[11] = 0x41;
    const auto utf16 = [](uint8_t* at, std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i)
            at[2 * i] = static_cast<uint8_t>(text[i]), at[2 * i + 1] = 0;
    };
    // The two 60-byte string areas are cleared first. The shorter names then end after their last
    // character and do not run into the default space padding.
    std::fill(d + 66, d + 66 + 60, 0);
    std::fill(d + 128, d + 128 + 60, 0);
    utf16(d + 66, "Quorin");
    utf16(d + 128, "Flash Disk");
    // Offsets 288 and 296 lie 8 and 16 bytes into the first logical-unit record, which starts at
    // 280. They overwrite its default vendor and product text, which the Inquiry lines then show.
    auto* raw = reinterpret_cast<uint8_t*>(&dev);
    std::memcpy(raw + 288, "QUORIN  ", 8);
    std::memcpy(raw + 296, "Flash Disk      ", 16);
    return dev;
}

TEST(WorkerResults, CardInformationLines)
{
    IdleWorker idle;
    idle.Data().PlaneType = 1;
    idle.Data().FlashChipCount = 2;
    idle.Data().u8BlockShift = 10;
    idle.Data().u16FakeDeviceSize = 24;   // 1000 blocks a chip
    // Paired, the entries give 0, 6, 10, 14 and 20 on CE 0, and 1000 and 1012 on CE 1: seven
    // pairs, 14 blocks. The map lists blocks relative to their CE and leaves out block 0 of each
    // CE, so 1000 vanishes and 1013 shows as 0012 0013.
    idle.Data().OrgBadBlkList = {0, 1, 6, 10, 14, 20, 1000, 1013};
    const std::vector<std::string> golden = {
        "USB Disk Info : ",
        "       Kivmar Version : Gangwright 1.0",
        "            VID / PID : 13FE / 4100",
        "       Inquiry Vendor : QUORIN  ",
        "      Inquiry Product : Flash Disk      ",
        "               Vendor : Quorin",
        "              Product : Flash Disk",
        "         Manufacturer : QUORI",
        "      ManufactureDate : 2026/12/14",
        "         ControllerID : QR6140",
        "      FirmwareVersion : FW-1.02",
        "          AFMIVersion : AFMI-7",
        "         mCodeVersion : M-3.1",
        "         sCodeVersion : S-3.2",
        "             ChipType : 5",
        "             CardType : UFD",
        "     TestFunctionType : MP",
        "            FlashName : SIM-M8K-1CE",
        "            FlashMode : Toggle mode",
        "              FlashID : 98 DE 94 93 76 D0 0A 00",
        "  ProductSerialNumber : 1234",
        "             CardSize : 7633 MB",
        "         Bad Count: 14",
        "                    CE:0",
        "                    0006 0007 0010 0011 0014 0015 0020 0021 ",
        "                    CE:1",
        "                    0012 0013 ",
    };
    EXPECT_EQ(idle.worker.CardInfoLines(DeviceInfo(), StoredCardInfo("00001234"), true), golden);
}

// Four planes: entries are kept even, a unit counts only when its block is a multiple of four, and
// the map shows at most the block and its neighbour, two numbers, for each entry; the first block of
// a chip enable is never listed.
TEST(WorkerResults, CardInformationMapOfFourPlanes)
{
    IdleWorker idle;
    idle.Data().PlaneType = 2;
    idle.Data().FlashChipCount = 1;
    idle.Data().u8BlockShift = 10;
    idle.Data().u16FakeDeviceSize = 24;
    // Made even, the entries are 0, 6, 8, 12 and 20. Of these, 0, 8, 12 and 20 are multiples of
    // four: four units of four blocks, hence Bad Count 16. The map still lists 6 and still drops
    // block 0.
    idle.Data().OrgBadBlkList = {0, 6, 9, 13, 20};
    const std::vector<std::string> tail = {
        "         Bad Count: 16",
        "                    CE:0",
        "                    0006 0007 0008 0009 0012 0013 0020 0021 ",
    };
    const auto lines = idle.worker.CardInfoLines(DeviceInfo(), StoredCardInfo("1"), true);
    ASSERT_GE(lines.size(), tail.size());
    // Only the closing lines are compared; the lines before them are the same as in
    // CardInformationLines.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
}

TEST(WorkerResults, SerialNumberOfTheDefaultTypeDropsLeadingZeros)
{
    struct Case {
        int snType;
        std::string stored, shown;
    };
    const Case cases[] = {
        {0, "00001234", "1234"},
        {0, "0000", ""},                     // zeros followed by NULs
        {0, std::string(31, '0') + "7", std::string(31, '0') + "7"},   // 31 zeros: kept whole
        {1, "00001234", "00001234"},         // another serial-number type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        IdleWorker idle;
        idle.rig.run.iSNType = c.snType;
        threadMPFlow worker(true, idle.rig.run, "", 2, &idle.rig.result, &idle.rig.busy, 1, nullptr,
                            IdleWorker::Links(idle.rig));
        const auto lines = worker.CardInfoLines(DeviceInfo(), StoredCardInfo(c.stored), true);
        // Index 20 of the card-information lines is the serial-number line, as in the golden list
        // of CardInformationLines.
        EXPECT_EQ(lines.at(20), "  ProductSerialNumber : " + c.shown);
    }
}

TEST(WorkerResults, HistogramCountsOnlyTheFinalFailure)
{
    ShownRig rig;
    // The list's first line is its title; after it, each line holds a code and its text, ended by
    // \r\n.
    rig.ErrorCodeList("Error code list\r\nE03 Return to boot code failed\r\nEF0 Undefined\r\nEFC MP Stopped\r\n");

    // A passed run whose earlier step left a code counts nothing.
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051& flow) {
        flow.SetErrorInfo("E22", "");
        return false;
    });
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "00");
    // The histogram is indexed by the code's value after the E, for example 0xFC for EFC. After a
    // pass, every slot must still be zero.
    for (size_t i = 0; i < kErrorHistogramSize; ++i)
        EXPECT_EQ(g_ErrorHistogram[i].load(), 0u) << i;
    EXPECT_TRUE(HistogramLines(rig.Report()).empty());

    // A stop.
    g_StopRequest = 1;
    // busy is set again before each further run, because the previous run cleared it.
    rig.busy = true;
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "FC");
    EXPECT_EQ(g_ErrorHistogram[0xFC].load(), 1u);

    // A failure without a code of its own counts as EF0.
    g_StopRequest = 0;
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051&) { return true; });
    rig.busy = true;
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "F0");
    EXPECT_EQ(g_ErrorHistogram[0xF0].load(), 1u);
    // EF0 is listed before EFC although the stop came first. Each line carries that code's count
    // over all runs of this rig.
    EXPECT_EQ(HistogramLines(rig.Report()), (std::vector<std::string>{HistogramLine("EF0 Undefined", 1),
                                                                      HistogramLine("EFC MP Stopped", 1)}));
    // Each of the three runs writes the report once, the passed run included.
    EXPECT_EQ(rig.panels.reportWrites, 3);
}

TEST(WorkerResults, HistogramLinesComeFromTheStationsListWhateverTheCurrentFolder)
{
    ShownRig rig;
    // The first line is the list's title: a code it names gets no line.
    rig.ErrorCodeList("E10 Read Flash ID Fail\nE03 Return to boot code failed\n");
    const auto failWith = [&rig](const std::string& code) {
        rig.stages.set.Bind(enFlowStage::ReturnToBCode, [code](MPFlowAction74051& flow) {
            flow.SetErrorInfo(code, "");
            return true;
        });
        rig.busy = true;
        rig.Run({3, 4});
    };
    // The current folder is moved to / during the failures, so the list and report can only be
    // found through the station folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path("/");
    failWith("E10");
    failWith("E03");
    failWith("E03");
    std::filesystem::current_path(before);
    // E10 is still counted in the histogram. Only its report line is missing, because the list's
    // title line named it.
    EXPECT_EQ(g_ErrorHistogram[0x10].load(), 1u);
    EXPECT_EQ(HistogramLines(rig.Report()),
              std::vector<std::string>{HistogramLine("E03 Return to boot code failed", 2)});
    // The debug line of every closing section.
    const std::string debug = ReadText(rig.StationFile("log/DebugInfo.txt"));
    EXPECT_NE(debug.find("TCPIP threadMPFlow Device :2 StartFlag:0\r\n"), std::string::npos);
}

// 16 workers on the 16 drives of the default simulated station, held until all have run their
// stages, so that their closing sections meet.
TEST(WorkerResults, SixteenWorkersFinishingTogether)
{
    const std::string ini = ReadText(std::string(GW_SOURCE_DIR) + "/station/Configuration Files/Simulation.ini");
    simtest::Rig sim(ini, false, "SIM-M8K-1CE");
    TempFolder folder;
    gw::os::setStationFolder(folder.path);
    for (const char* sub : {"Configuration Files", "Reference", "log"})
        std::filesystem::create_directories(folder.path / sub);
    std::ofstream(folder.path / "Configuration Files" / "ErrorCodeList.txt")
        << "Codes\nE03 Return to boot code failed\nE0A Odd port\n";
    // These process globals are reset by hand, because this test builds its own workers without a
    // WorkerRig.
    g_PassCount = 0;
    g_FailCount = 0;
    ClearErrorHistogram();
    g_ReportPath.clear();
    g_StopRequest = 0;

    GuiLoop gui;
    HeadlessPortConsole console;
    PortMapStore portMap;
    stRunSnapshot run;
    run.spFlashPart = std::make_shared<stFlashPartData>();
    for (int c : {3, 4})
        run.stParameter.vecFlowAction.push_back(static_cast<enFlowAction>(c));
    // The barrier holds each worker inside ReturnToBCode until all 16 have arrived, so their
    // closing sections run together.
    std::barrier together(16);
    FlowStageSet stages;
    stages.Bind(enFlowStage::ConnectDevice, [&sim](MPFlowAction74051& flow) {
        OpenDevice(flow.strVolumePath, flow.gstProcData.stHandles, false, sim.table);
        return !gw::io::isOpenHandle(flow.gstProcData.stHandles.hVolume);
    });
    stages.Bind(enFlowStage::ReturnToBCode, [&together](MPFlowAction74051& flow) {
        together.arrive_and_wait();
        // Even ports pass. Ports 1, 5, 9 and 13 fail with E03, and ports 3, 7, 11 and 15 fail with
        // E0A: eight passes and four failures of each code.
        if (flow.u8Port % 2 == 0) return false;
        flow.SetErrorInfo(flow.u8Port % 4 == 1 ? "E03" : "E0A", "");
        return true;
    });
    std::vector<std::unique_ptr<threadMPFlow>> workers;
    for (uint8_t port = 0; port < 16; ++port) {
        const auto state = sim.station->Port(port);
        stUSBPortMapping entry;
        entry.VolumePath = state.volumePath;
        portMap.Set(port, entry);
        PortWorkerLinks links;
        links.env.handles = &sim.table;
        links.env.sleeper = &sim.clock;
        links.clock = &sim.clock;
        links.portMap = &portMap;
        links.console = &console;
        links.app = &gui.loop;
        // Each panel starts busy with the result 2F. The loop below waits on these same busy
        // flags, which the workers clear.
        console.PanelBusy(port) = true;
        console.PanelResultCode(port) = "2F";
        workers.push_back(std::make_unique<threadMPFlow>(true, run, folder.File("Port" + std::to_string(port) + "Log.txt"),
                                                         port, &console.PanelResultCode(port),
                                                         &console.PanelBusy(port), 0, nullptr, links));
        workers.back()->Flow().SetStages(stages);
        workers.back()->Flow().strVolumePath = state.volumePath;
    }
    for (auto& worker : workers)
        worker->Resume();
    const auto anyBusy = [&console] {
        for (uint8_t port = 0; port < 16; ++port)
            if (console.PanelBusy(port).load(std::memory_order_acquire)) return true;
        return false;
    };
    // The GUI loop's messages are processed while any port is still busy, since the workers are
    // linked to that loop through links.app.
    while (anyBusy()) {
        gui.loop.processMessages();
        std::this_thread::yield();
    }
    workers.clear();
    gw::os::setStationFolder({});

    for (uint8_t port = 0; port < 16; ++port)
        EXPECT_EQ(console.PanelResultCode(port), port % 2 == 0 ? "00" : port % 4 == 1 ? "03" : "0A") << int(port);
    EXPECT_EQ(g_PassCount.load() + g_FailCount.load(), 16u);
    EXPECT_EQ(console.totalText, "16");
    EXPECT_EQ(console.reportWrites, 16);
    EXPECT_EQ(sim.table.openCount(), 0u);
    // The last closing section's header (all 16 counted) and one whole histogram, nothing between.
    const std::string report = ReadText((folder.path / "Reference" / "Data_output.txt").string());
    // The report holds exactly the last section's header, with 16 runs counted, and one histogram
    // of 4 E03 and 4 E0A. The sixteen writes therefore replace the file rather than add to it.
    const std::string header = std::string(78, '>') + "\r\nEnd Time : " + console.endTime + "\r\n" +
                               std::string(78, '=') + "\r\nTotal : 16     Pass : 8     Fail : 8\r\n" +
                               std::string(78, '=') + "\r\n";
    EXPECT_EQ(report, header + HistogramLine("E03 Return to boot code failed", 4) + "\n" +
                          HistogramLine("E0A Odd port", 4) + "\n");
}

} // namespace

#include "../FullDisk.h"

// A full disk during a run: the drive's result stands, the port log cut short is reported on the
// status bar, and the report keeps its last whole content instead of being emptied.
TEST(WorkerResults, AFullDiskKeepsTheReportAndReportsTheCutLog)
{
    ShownRig rig;
    fulldisk::FullDisk disk(rig.folder.path);
    FULL_DISK_OR_SKIP(disk);
    for (const char* sub : {"Configuration Files", "Reference", "log"})
        std::filesystem::create_directories(rig.folder.path / sub);
    rig.ErrorCodeList("Error code list\r\nEFC MP Stopped\r\n");
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051& flow) {
        // A 512-character line in the port log gives each run something to write, which fails once
        // the disk is full.
        flow.ofsFlowLog << std::string(512, 'l') << std::endl;
        return false;
    });
    g_StopRequest = 1;
    rig.Run({3, 4});
    g_StopRequest = 0;
    // The first, stopped run makes a report with the EFC line. The second run's report is compared
    // against it.
    ASSERT_EQ(rig.result, "FC");
    const std::string report = rig.Report();
    ASSERT_NE(report.find("EFC MP Stopped"), std::string::npos) << report;
    EXPECT_TRUE(rig.panels.writeFailures.empty());

    rig.busy = true;
    // beforeStart fills the disk just before the worker starts, so only the second run's writes
    // meet a full disk.
    rig.beforeStart = [&disk](threadMPFlow&) { disk.Fill(); };
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "00");
    EXPECT_EQ(rig.Report(), report);
    ASSERT_EQ(rig.panels.writeFailures.size(), 1u);
    // The message names the port as 3, one above the 2 in Port2Log.txt.
    EXPECT_EQ(rig.panels.writeFailures[0], "Port 3 log " + rig.StationFile("Port2Log.txt") + " not written whole");
}

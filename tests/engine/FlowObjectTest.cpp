/*
 * Checks a freshly built MPFlowAction74051: its default fields and buffers, the base folder taken
 * from its log path, the log file truncated on construction, the destructor closing only the
 * volume handle, and the flash part copied per flow. It also pins the action-name table lookup and
 * the hex-dump layout of the step log.
 */
#include "EngineTestSupport.h"

#include <cstring>

using namespace enginetest;

namespace {

// The 512-byte image that both the normal and safe FMC records start as; only the first 32 bytes
// are written.
const Bytes kDefaultFMC = Image(512, {{0, Hex("00 10 32 54 76 80 00 01 66 66 00 80 00 02 06 00 80 00 00 07 00 28 "
                                              "00 00 00 08 20 35 00 00 00 00")}});

TEST(FlowObject, FreshDefaults)
{
    TempFolder folder;
    MPFlowAction74051 flow(folder.File("Port3Log.txt"));
    EXPECT_EQ(flow.strErrorInfo, "Unknow Err.");
    EXPECT_EQ(flow.strResultCode, "");
    EXPECT_EQ(flow.strActionName, "");
    EXPECT_EQ(flow.u8FatFit, 0xFF);
    EXPECT_EQ(flow.u8MgbInfoB, 24);
    EXPECT_EQ(flow.u8MgbInfoA, 0);
    EXPECT_EQ(flow.u8Formatted, 0);
    EXPECT_EQ(flow.u32DiskCapacityMB, 0u);
    EXPECT_EQ(Bytes(flow.gstProcData.u8CEMap, flow.gstProcData.u8CEMap + 4), Hex("10 32 54 76"));
    EXPECT_EQ(BytesOf(flow.gstProcData.stNormalFMC), kDefaultFMC);
    EXPECT_EQ(BytesOf(flow.gstProcData.stSafeFMC), kDefaultFMC);
    EXPECT_EQ(flow.gstProcData.u16SysBlkPair[0], 0xFFFF);
    EXPECT_EQ(flow.gstProcData.u16SysBlkPair[1], 0xFFFF);
    for (UFDHandle h : {flow.gstProcData.stHandles.hVolume, flow.gstProcData.stHandles.hPipeIn,
                        flow.gstProcData.stHandles.hPipeOut})
        EXPECT_EQ(h, gw::io::kInvalidHandle);
    EXPECT_EQ(BytesOf(flow.gstProcData.stSysInfo), BytesOf(tstSysInfo{}));
    EXPECT_EQ(BytesOf(flow.gstProcData.stDevInfo), BytesOf(tstDevInfo{}));
    EXPECT_EQ(BytesOf(flow.stQCSysInfo), BytesOf(tstSysInfo{}));
    EXPECT_EQ(BytesOf(flow.stQCDevInfo), BytesOf(tstDevInfo{}));
    // The card-info records are 2337 bytes and are compared against zeros directly rather than
    // against a default-built value.
    EXPECT_EQ(BytesOf(flow.gstProcData.stCardInfo), Bytes(2337, 0));
    EXPECT_EQ(BytesOf(flow.stQCCardInfo), Bytes(2337, 0));
    // pAFMI and pAFMI2 point at the same record, which the UFD function object also uses.
    EXPECT_EQ(flow.pAFMI, flow.pAFMI2);
    EXPECT_EQ(flow.clUFDFunction.GetAFMI(), flow.pAFMI);
    EXPECT_EQ(flow.clUFDFunction.CachedCapacity(), 0u);
    EXPECT_EQ(flow.hMainWnd, nullptr);
    EXPECT_EQ(flow.stChip.strChipName, "QR6140ENLT");
    EXPECT_EQ(flow.stChip.u32Buf1Size, 8192u);
    EXPECT_EQ(flow.strBaseFolder, folder.path.string() + "/");
    EXPECT_EQ(flow.mapActionName.size(), 19u);
    EXPECT_EQ(flow.mapErrorInfo.size(), 98u);
}

TEST(FlowObject, BaseFolderOfTheLogPath)
{
    // The base folder is the log path's directory with a trailing slash; with no directory part,
    // including the empty path, it is ./.
    const std::pair<std::string, std::string> cases[] = {
        {"/station/Reference/Port3Log.txt", "/station/Reference/"},
        {"Reference/Port12Info.txt", "Reference/"},
        {"/Port3Log.txt", "/"},
        {"Port3Log.txt", "./"},
        {"", "./"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(FlowBaseFolder(path), folder) << path;
}

TEST(FlowObject, StepLogIsTheTruncatedLogFile)
{
    TempFolder folder;
    const std::string log = folder.File("Port0Log.txt");
    std::ofstream(log) << "an earlier run\n";
    {
        MPFlowAction74051 flow(log);
        // Constructing the flow empties the existing log, so the earlier run's text is gone before
        // anything is written.
        EXPECT_EQ(ReadText(log), "");
        flow.ofsFlowLog << "CMD Fail:x" << std::endl;
    }
    // The stream closes with the flow, leaving exactly the line that was written.
    EXPECT_EQ(ReadText(log), "CMD Fail:x\n");
}

TEST(FlowObject, DestroyingClosesTheVolumeHandleOnly)
{
    ufdtest::PipeStation pipes;
    const UFDHandle volume = pipes.table.insert(std::make_shared<ufdtest::RecordingTransport>());
    {
        MPFlowAction74051 flow("");
        flow.clUFDFunction.SetEnvironment(pipes.env);
    }
    // A flow whose handles are still kInvalidHandle closes nothing on destruction, so the volume
    // and both pipes stay open.
    EXPECT_EQ(pipes.table.openCount(), 3u);   // invalid handles: nothing closed
    {
        MPFlowAction74051 flow("");
        flow.clUFDFunction.SetEnvironment(pipes.env);
        flow.gstProcData.stHandles = {volume, pipes.hIn, pipes.hOut};
    }
    // With all three handles set, destruction closes the volume alone, leaving the two pipes
    // counted.
    EXPECT_EQ(pipes.table.openCount(), 2u);
    EXPECT_EQ(pipes.table.volume(volume), nullptr);
}

TEST(FlowObject, FlashPartIsCopiedIntoTheFlow)
{
    auto part = std::make_shared<stFlashPartData>();
    part->AFMIRecord[98] = 7;
    part->SlcTable[1] = 3;
    part->MCodeImage.assign(8192, 0xA5);
    part->SCodeImage.assign(4096, 0x5A);
    MPFlowAction74051 a(""), b("");
    a.SetFlashPart(part);
    b.SetFlashPart(part);
    // Byte 98 of the record is what GetAfmiFlashIndex returns, here 7.
    EXPECT_EQ(a.GetAfmiFlashIndex(), 7);
    EXPECT_EQ(a.pSlcTable[1], 3);
    // The record and table lengths are 128 and 240 whatever was written into them; the code
    // lengths follow the images' sizes, 8192 and 4096.
    EXPECT_EQ(a.u32AFMILen, 128u);
    EXPECT_EQ(a.u32SlcTableLen, 240u);
    EXPECT_EQ(a.u32MCodeLen, 8192u);
    EXPECT_EQ(a.u32SCodeLen, 4096u);
    EXPECT_EQ(a.pMCode, part->MCodeImage.data());   // images stay shared
    EXPECT_EQ(a.pSCode, part->SCodeImage.data());
    // A stage that writes its flow's record changes neither the run's part nor another port's flow.
    a.pAFMI[100] = 0x55;
    EXPECT_EQ(a.pAFMI2[100], 0x55);
    EXPECT_EQ(b.pAFMI[100], 0);
    EXPECT_EQ(part->AFMIRecord[100], 0);
    EXPECT_NE(a.pAFMI, part->AFMIRecord.data());
}

TEST(ActionNames, Table)
{
    struct Case {
        std::string code, extra;
        bool nameFlag;
        std::string name;
    };
    // With the flag set, the name is the table text plus the extra, as A09 with ...5 shows.
    // Without it, only the part of the code before any underscore remains and the extra is
    // dropped. An unknown code gives the fixed text either way.
    const Case cases[] = {
        {"A0A_2", "", true, "A0A FAT32 Format"},
        {"A0A_2", "", false, "A0A"},
        {"A0A_2", "...1", false, "A0A"},
        {"A10", "", true, "Not define action name!"},
        {"A10", "", false, "Not define action name!"},
        {"A09", "...5", true, "A09 Reboot device...5"},
        {"A09", "...-1", true, "A09 Reboot device...-1"},
        {"AE", "", true, "AE Find MGB..."},
        {"AE", "", false, "AE"},
    };
    MPFlowAction74051 flow("");
    for (const Case& c : cases) {
        flow.SetActionName(c.code, c.extra, c.nameFlag);
        EXPECT_EQ(flow.strActionName, c.name) << c.code << " " << c.extra << " " << c.nameFlag;
    }
}

TEST(StepLog, HexDumpGoldens)
{
    // Each dump starts with this column header, then has one row per 16 bytes: the offset in hex
    // followed by h, then each byte in upper-case hex, right-aligned in three columns.
    const std::string header = "        0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\n";
    Bytes data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    const struct {
        uint32_t length;
        std::string text;
    } cases[] = {
        {0, header},
        {16, header + "    0h  0  D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3\n"},
        {20, header + "    0h  0  D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3\n"
                      "   10h D0 DD EA F7\n"},
    };
    MPFlowAction74051 flow("");
    for (const auto& c : cases) {
        std::ostringstream os;
        flow.DumpHexToLog(os, data.data(), c.length);
        EXPECT_EQ(os.str(), c.text) << c.length;
        os.str("");
        // Printing after the dump shows the stream is left in upper-case hex, so 255 prints FF and
        // 10 prints A.
        os << 255 << ' ' << 10;   // the stream stays in upper-case hexadecimal
        EXPECT_EQ(os.str(), "FF A");
    }
}

} // namespace

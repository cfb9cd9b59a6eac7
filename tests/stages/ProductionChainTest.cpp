// The production stages chained: the default recipe from start to end on one simulated drive, with
// no layout field set by hand, and the drive read back the way its boot ROM and a host see it.
#include "RecipeRig.h"
#include "RecordRig.h"

#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"
#include "VolumeTools.h"

using namespace stagetest;

namespace {

constexpr int kReboot = 46, kReconnect = 47, kDevInfo = 41;

// Runs the flow's program from `from` up to (not including) the first `until` through the dispatcher; the drive's return to the bus after the reboot is
// awaited on the fake clock. The first code that fails, or -1.
int RunProgram(StageRig& rig, int until = -1)
{
    MPFlowAction74051& flow = *rig.flow;
    const FlowProgram program = flow.stParam.vecFlowAction;
    for (size_t i = 0; i < program.size(); ++i) {
        const int code = int(program[i]);
        if (code == until) break;
        if (code == kReconnect) {
            rig.clock.advance(rig.Drive().Config().reconnectDelayMs);
            rig.station->Poll();
        }
        flow.SetRunningStep(i);
        enFlowAction action = program[i];
        if (!flow.DoFlowAction(action)) return code;
    }
    return -1;
}

// The default parameters on the part, with the card size of its capacity and a counter for serials.
void UseDefaultRecipe(StageRig& rig)
{
    const std::optional<stCapacityResult> size = UseDefaultParameters(*rig.flow);
    ASSERT_TRUE(size && size->u32CardSizeSectors > 0);
    SeedSerials(rig.dir);
}

TEST(ProductionChain, DefaultRecipeProducesADriveThatBootsSCodeWithItsRecordsAndACleanVolume)
{
    StageRig rig("", "SIM-M8K-1CE");
    UseDefaultRecipe(rig);
    MPFlowAction74051& flow = *rig.flow;
    ASSERT_EQ(RunProgram(rig), -1) << flow.strErrorInfo << "\n" << rig.Drive().BootFailure();
    EXPECT_NE(rig.Log().find("===[ A0A61 FAT Format ]==="), std::string::npos);

    // The drive boots sCode from the flash the stages wrote.
    rig.Drive().Unplug();
    rig.clock.advance(rig.Drive().Config().reconnectDelayMs);
    const gw::sim::SimDrive::Bus bus = rig.Drive().PollBus();
    ASSERT_TRUE(bus.present);
    ASSERT_EQ(rig.Drive().BootFailure(), "");
    rig.station->Poll();
    ASSERT_EQ(RunCodes(flow, {kReconnect, 48}), -1) << flow.strErrorInfo;
    EXPECT_EQ(rig.CodeState(), CODE_STATE_SCODE);

    // Every system block holds the device information the stage built, and the firmware enumerates
    // and sizes the disk by it.
    const uint32_t devAt = flow.stChip.u32DevInfoAddr;
    const std::vector<uint8_t> dev = ReadBack(rig, devAt, 2054);
    EXPECT_EQ(Text(dev, 1394, 16), "QuorinTekDevInfo");
    ASSERT_GE(flow.stChip.u16SysDataCopies, 2);
    for (uint16_t k = 1; k < flow.stChip.u16SysDataCopies; ++k)
        EXPECT_EQ(ReadBack(rig, devAt + flow.SysBlkPage[k] - flow.SysBlkPage[0], 2054), dev) << "copy " << k;
    const uint32_t totalSectors = flow.u32CardSizeParam - 1 + 64;
    EXPECT_EQ((uint32_t{dev[270]} << 24) | (uint32_t{dev[271]} << 16) | (uint32_t{dev[272]} << 8) | dev[273], totalSectors);
    EXPECT_EQ(rig.Drive().CapacitySectors(), uint64_t{totalSectors} + 1);
    EXPECT_EQ(bus.vendorId, dev[8] | (dev[9] << 8));
    EXPECT_EQ(bus.productId, dev[10] | (dev[11] << 8));
    EXPECT_FALSE(flow.strSerialNumber.empty());
    EXPECT_EQ(bus.serial, flow.strSerialNumber);

    // The volume the format wrote passes the file-system checker.
    const stDriveHandles& h = flow.gstProcData.stHandles;
    UFDSectorDevice device(flow.clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    VolumeReader reader(device);
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    EXPECT_EQ(reader.Kind(), VolumeLayout::kFAT32);
    const uint64_t start = reader.Layout().volumeStart;
    voltest::TempDir temp;
    const std::string image = temp.File("volume.img");
    std::string error;
    ASSERT_TRUE(rig.Drive().ExportSectors(image, start, uint64_t{totalSectors} + 1 - start, error)) << error;
    const voltest::ToolResult fsck = voltest::Run({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST(ProductionChain, TlcBuildThatMovesTheSlcFigureStoresTheMovedFigureInItsSystemInformation)
{
    StageRig rig("", kED3M, SysDataParts());
    UseDefaultRecipe(rig);
    MPFlowAction74051& flow = *rig.flow;
    const std::shared_ptr<const stFlashPartData> part = BankPart(rig.dir, kED3M);
    const std::array<uint8_t, AFMI_RECORD_SIZE> window = part->AFMIRecord;
    flow.SetFlashPart(part);
    flow.pAFMI[88] = 20;
    flow.pAFMI[98] = 10;
    // 950 SLC blocks leave user blocks of 300 MB (3 MB blocks) unmapped: the build moves the figure down.
    flow.SetAfmiU16At100(950);
    flow.stParam.u32CardSizeSectors = 300 * 2048;
    flow.stParam.u32CardSizeBlocks = 102;
    ASSERT_EQ(RunProgram(rig, kReboot), -1) << flow.strErrorInfo;
    const uint16_t moved = flow.GetAfmiU16At100();
    ASSERT_LT(moved, 950);
    EXPECT_EQ(part->AFMIRecord, window);
    const std::vector<uint8_t> sysInfo = ReadBack(rig, flow.stChip.u32SysInfoAddr, 4096);
    EXPECT_EQ(Text(sysInfo, 512, 9), "QuorinTek");
    EXPECT_EQ(sysInfo[782], moved >> 8);
    EXPECT_EQ(sysInfo[783], moved & 0xFF);
}

} // namespace

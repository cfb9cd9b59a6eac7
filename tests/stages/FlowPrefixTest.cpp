// The default recipe's head, from the start to the erase stage, run by a port worker without a console
// on a simulated drive of two chip enables, fresh or produced before.
#include "StageRig.h"

#include "flow/engine/threadMPFlow.h"
#include "parameters/FlowRecipes.h"
#include "platform/os/StationFolder.h"

#include <algorithm>

namespace {

constexpr const char* kPart = "SIM-M16K-2CE";

struct PrefixRun {
    simtest::Rig sim;
    PortMapStore portMap;
    stRunSnapshot run;
    FlowStageSet stages;
    std::string result = "2F";
    std::atomic<bool> busy{true};
    std::unique_ptr<threadMPFlow> worker;

    explicit PrefixRun(const std::string& keys) : sim(simtest::OnePort(kPart, keys), false, kPart)
    {
        const gw::sim::SimStation::PortState state = sim.station->Port(0);
        portMap.Set(0, simtest::PortMapping(state));
        run.spFlashPart = stagetest::BankPart(sim.dir, kPart);
        run.iFlashCECnt = 2;
        // The default recipe up to the first erase stage, which the test stops at.
        const FlowProgram recipe = tstDefaultActionFlow().vecFlowAction;
        const auto erase = std::find(recipe.begin(), recipe.end(), enFlowAction(26));
        run.stParameter.vecFlowAction.assign(recipe.begin(), erase + 1);
        std::copy_n(kPart, std::strlen(kPart), run.stParameter.szFlashName.begin());
        BindProductionStages(stages);
        // The run ends at the erase stage: what it does is not this test's matter.
        stages.Bind(enFlowStage::EraseBlockStep, [](MPFlowAction74051& flow) {
            flow.SetErrorInfo("EF0", "Stage not built: EraseBlockStep");
            return true;
        });
        PortWorkerLinks links;
        links.env.handles = &sim.table;
        links.env.sleeper = &sim.clock;
        links.portMap = &portMap;
        links.topology = sim.station.get();
        worker = std::make_unique<threadMPFlow>(true, run, (sim.dir / "Port0Log.txt").string(), 0, &result, &busy, 0,
                                                nullptr, links);
        worker->Flow().SetStages(stages);
        worker->Flow().strVolumePath = state.volumePath;
        // The worker's files (the bad-block dump among them) go to the rig's folder.
        gw::os::setStationFolder(sim.dir);
        worker->Resume();
        worker->WaitFor();
    }
    ~PrefixRun() { gw::os::setStationFolder({}); }
    MPFlowAction74051& Flow() { return worker->Flow(); }
    bool Holds(int code) const
    {
        const FlowProgram& flow = worker->Flow().stParam.vecFlowAction;
        return std::find(flow.begin(), flow.end(), enFlowAction(code)) != flow.end();
    }
};

TEST(FlowPrefix, RecipeHeadIsAsTheRecipeSays)
{
    const FlowProgram recipe = tstDefaultActionFlow().vecFlowAction;
    const std::vector<int> head = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    ASSERT_GE(recipe.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(int(recipe[i]), head[i]) << i;
}

void ExpectGeometryAndFMC(PrefixRun& r)
{
    const MPFlowAction74051::tstProcessData& p = r.Flow().gstProcData;
    EXPECT_EQ(p.FlashChipCount, 2);
    EXPECT_EQ(std::vector<uint8_t>(p.u8CEMap, p.u8CEMap + 4), (std::vector<uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(p.stSafeFMC.u8MapFm0Byte0, 0x10);   // the populated chip enables
    EXPECT_EQ(p.stNormalFMC.u8MapFm0Byte0, 0x10);
    EXPECT_EQ(p.stNormalFMC.u8MapFm0Byte3, 0x76);
    EXPECT_EQ(p.stSafeFMC.u8MapFm0Byte3, 0x00);
}

TEST(FlowPrefix, OnAFreshDriveTheListComesFromTheScan)
{
    PrefixRun r("BadBlocks=900,5,2007");
    EXPECT_EQ(r.result, "F0") << r.Flow().strErrorInfo;   // stopped at the erase stage
    EXPECT_NE(r.Flow().strErrorInfo.find("EraseBlockStep"), std::string::npos) << r.Flow().strErrorInfo;
    EXPECT_EQ(r.Flow().gstProcData.u8SysBlkFound, 0);
    EXPECT_FALSE(r.Holds(20));
    EXPECT_TRUE(r.Holds(21) && r.Holds(22));
    EXPECT_EQ(r.Flow().gstProcData.OrgBadBlkList, (std::vector<uint16_t>{5, 900, 2007}));
    EXPECT_EQ(r.sim.station->Drive(0)->FMCBlock()[31], 0);   // the last FMC block: no system information held
    ExpectGeometryAndFMC(r);
}

TEST(FlowPrefix, OnAProducedDriveTheListComesFromTheStoredTable)
{
    PrefixRun r("Produced=1\nCapacityMB=64\nBadBlocks=900,5,2007");
    EXPECT_EQ(r.result, "F0") << r.Flow().strErrorInfo;
    EXPECT_EQ(r.Flow().gstProcData.u8SysBlkFound, 1);
    EXPECT_TRUE(r.Holds(20));
    EXPECT_FALSE(r.Holds(21) || r.Holds(22));
    EXPECT_EQ(r.Flow().gstProcData.OrgBadBlkList, (std::vector<uint16_t>{5, 900, 2007}));
    EXPECT_NE(r.Flow().clUFDFunction.SysBlkSearchFlag(), 0);
    ExpectGeometryAndFMC(r);
}

} // namespace

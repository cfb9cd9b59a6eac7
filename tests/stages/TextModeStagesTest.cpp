/*
 * Each test drives MPFlowAction74051 with the production stages bound, and without a drive. It
 * sets the page count shift and total block count directly in gstProcData, runs one flow action by
 * its raw number, and then checks the resulting data and the numbers the action wrote to its log.
 * The checks read the log file back after the step it is looking for.
 */
#include "StageRig.h"

#include <sstream>

namespace {

namespace fs = std::filesystem;

// A flow object without a drive, its step log in a file of its own.
struct TextFlow {
    // The folder is named after the process id, so two test programs running at once do not share
    // one log; the destructor removes it.
    fs::path dir = fs::temp_directory_path() / ("gw_text_" + std::to_string(::getpid()));
    std::unique_ptr<MPFlowAction74051> flow;
    FlowStageSet stages;
    explicit TextFlow(uint8_t pageCountShift, uint32_t totalBlocks = 4096)
    {
        fs::create_directories(dir);
        flow = std::make_unique<MPFlowAction74051>((dir / "log.txt").string());
        BindProductionStages(stages);
        // The stages must be bound into the set before SetStages hands the set to the flow.
        flow->SetStages(stages);
        flow->gstProcData.u8PageCountShift = pageCountShift;
        flow->gstProcData.u32TotalBlocks = totalBlocks;
    }
    ~TextFlow()
    {
        // Destroying the flow first closes its log stream before the folder holding the log is
        // removed.
        flow.reset();
        fs::remove_all(dir);
    }
    bool Do(int code)
    {
        auto action = static_cast<enFlowAction>(code);
        return flow->DoFlowAction(action);
    }
    // The numbers of the log's lines after the line that starts with `head`.
    std::vector<uint64_t> NumbersAfter(const std::string& head)
    {
        // The flush makes every line logged so far reach the file before it is read back.
        flow->ofsFlowLog.flush();
        std::ifstream in(dir / "log.txt");
        std::vector<uint64_t> numbers;
        std::string line;
        bool after = false;
        while (std::getline(in, line)) {
            // With base 0, stoull reads both 0x-prefixed hex and decimal. Empty lines are skipped,
            // and any other later line that is not a number makes stoull throw.
            if (after && !line.empty()) numbers.push_back(std::stoull(line, nullptr, 0));
            // This is a prefix test. Because the flag is set after the parse above, the heading
            // line itself is never parsed as a number, and only the lines after it are.
            if (line.rfind(head, 0) == 0) after = true;
        }
        return numbers;
    }
};

TEST(TextMode, FakeBlocksAreTheFixedCandidatesBlocksAndNothingElse)
{
    TextFlow t(8);
    // The list is seeded with 77, which is absent from the expected list, so the action must
    // replace the list rather than add to it.
    t.flow->gstProcData.EraseBadBlkList = {77};
    EXPECT_TRUE(t.Do(66));
    const std::vector<uint16_t> expected = {0, 1, 2, 0x11, 0x32, 0x74, 0x116, 0x118, 0x15C, 0x331, 0x332, 0x394, 0x776, 0x778, 0x7FC};
    EXPECT_EQ(t.flow->gstProcData.EraseBadBlkList, expected);
    EXPECT_EQ(t.NumbersAfter("Modify block state :"), std::vector<uint64_t>(expected.begin(), expected.end()));
}

TEST(TextMode, With512PagesABlockOnlyMultiplesOf512AreListed)
{
    TextFlow t(9);
    EXPECT_TRUE(t.Do(67));
    const std::vector<uint64_t> pages = t.NumbersAfter("Max Page addr ");
    ASSERT_FALSE(pages.empty());
    for (uint64_t page : pages) EXPECT_EQ(page % 512, 0u) << page;
    EXPECT_EQ(std::count(pages.begin(), pages.end(), 0x100u) + std::count(pages.begin(), pages.end(), 0x1100u), 0);
    // Page 0x200 must be listed exactly once, so no page appears twice.
    EXPECT_EQ(std::count(pages.begin(), pages.end(), 0x200u), 1);
}

TEST(TextMode, ALimitBelowTheScanEndListsNoPageAtOrAboveIt)
{
    TextFlow t(8, 300);   // limit 300 << 8 = 76,800
    EXPECT_TRUE(t.Do(67));
    const std::vector<uint64_t> pages = t.NumbersAfter("Max Page addr ");
    ASSERT_FALSE(pages.empty());
    for (uint64_t page : pages) EXPECT_LT(page, 76800u);
    EXPECT_EQ(pages.back(), 65664u + 1408u * 7);   // the last scan page below the limit that is a multiple of 256
}

} // namespace

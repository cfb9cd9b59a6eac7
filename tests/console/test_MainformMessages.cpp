/*
 * Checks how the main form handles progress messages and port-map requests. Progress text for a
 * port lands in column 2 of the grid row numbered port plus one. It can be posted directly through
 * OnWMUser, or handed over from a worker thread and applied only when the GUI thread processes its
 * messages. A port-map request copies the map into the parameter window and the global store at
 * once.
 */
#include "ConsoleFixture.h"

#include <thread>

TEST_F(ConsoleTest, ProgressTextsReplaceTheEarlierPercentage)
{
    TvclMainForm& f = Make();
    f.vclSGDevInfo.setCell(2, 4, "Full R/W Test");
    // Port 3 writes row 4, and the progress tail is appended to the caption already in the cell.
    f.OnWMUser(2, {"...(40%)", 3});
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 4), "Full R/W Test...(40%)");
    // A second percentage replaces the first rather than stacking, so the cell keeps a single
    // "...(nn%)" tail.
    f.OnWMUser(2, {"...(55%)", 3});
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 4), "Full R/W Test...(55%)");

    // Ports outside 0 to 15 change nothing.
    std::vector<std::string> before;
    // The whole column is recorded, so a stray write to any row is caught, not only to the rows
    // near the port.
    for (int row = 0; row < f.vclSGDevInfo.rowCount(); ++row)
        before.push_back(f.vclSGDevInfo.cell(2, row));
    f.OnWMUser(2, {"...(10%)", 16});
    f.OnWMUser(2, {"...(10%)", -1});
    for (int row = 0; row < f.vclSGDevInfo.rowCount(); ++row)
        EXPECT_EQ(f.vclSGDevInfo.cell(2, row), before[static_cast<size_t>(row)]) << row;
}

TEST_F(ConsoleTest, WorkersHandProgressToTheGuiThreadByValue)
{
    TvclMainForm& f = Make();
    f.vclSGDevInfo.setCell(2, 1, "Scan");
    std::thread worker([&] {
        std::string text = "...(12%)";
        f.portText(0, text);
        // Overwriting the local after portText returns would show up in the cell if the call kept
        // a reference instead of its own copy.
        text = "overwritten after the call";
        // Port 99 lies outside 0 to 15, so its text must reach no row.
        f.portText(99, "...(99%)");
    });
    worker.join();
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 1), "Scan");   // nothing before the GUI thread runs the call
    // Only now does the GUI thread run the queued update.
    app.processMessages();
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 1), "Scan...(12%)");
}

TEST_F(ConsoleTest, PortMapRequestCopiesTheMapAtOnce)
{
    TvclMainForm& f = Make();
    f.PortMap[7].HUBName = "hub-7";
    ASSERT_TRUE(f.vclFormParameter->RequestPortMapping);
    // The request copies the map itself, so both copies already hold port 7's hub name without a
    // turn of the message loop.
    EXPECT_TRUE(f.vclFormParameter->RequestPortMapping());
    EXPECT_EQ(f.vclFormParameter->stPortMapping[7].HUBName, "hub-7");
    EXPECT_EQ(g_PortMapStore.All()[7].HUBName, "hub-7");
}

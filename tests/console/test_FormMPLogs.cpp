/*
 * Checks the logs window's starting caption, size, read-only empty memo and active tab, then that
 * a resize to 400 x 300 shrinks the page control and memo to fit.
 */
#include "FormMPLogs.h"

#include <gtest/gtest.h>

TEST(FormMPLogs, ResizeFitsPageAndMemoToTheWindow)
{
    TvclFormMPLogs logs;
    EXPECT_EQ(logs.caption(), "Logs Data");
    EXPECT_EQ(logs.width(), 786);
    EXPECT_EQ(logs.height(), 551);
    EXPECT_TRUE(logs.vclMemoLogsData.readOnly());
    EXPECT_TRUE(logs.vclMemoLogsData.text().empty());
    EXPECT_EQ(logs.vclPageCTLLogsData.activePage(), &logs.vclTabSHLogsData);
    logs.userResize(400, 300);
    // After the resize the page is 50 smaller each way than the window (350 x 250), and the memo
    // is 20 narrower and 40 shorter than the page (330 x 210).
    EXPECT_EQ(logs.vclPageCTLLogsData.width(), 350);
    EXPECT_EQ(logs.vclPageCTLLogsData.height(), 250);
    EXPECT_EQ(logs.vclMemoLogsData.width(), 330);
    EXPECT_EQ(logs.vclMemoLogsData.height(), 210);
}

/*
 * Tests how LayoutDutPanels sizes and places the sixteen port panels on the device panel for each
 * DutLayout, and that the layout menu items lay the panels out again as soon as they are clicked.
 * It also covers how ApplyScreenScaling picks a factor from the screen size and scales the form's
 * controls, which controls ScaleControls leaves alone, and where FormResize and the first show put
 * the main window and its panels. Bounds packs the four edges into one value so each placement is
 * checked by a single comparison.
 */
#include "ConsoleFixture.h"

namespace {

struct Bounds {
    int left, top, width, height;
    // The defaulted == compares all four fields, which lets EXPECT_EQ take a whole Bounds.
    bool operator==(const Bounds&) const = default;
};

Bounds Of(const gwf::Component& c) { return {c.left(), c.top(), c.width(), c.height()}; }

} // namespace

TEST_F(ConsoleTest, PanelLayoutsOnAFixedDevicePanel)
{
    TvclMainForm& f = Make();
    f.vclDevicePanel.setBounds(5, 180, 850, 445);   // W = 850, H = 445
    struct Case {
        int layout;
        int port;
        Bounds expected;
    };
    // Panels outside a layout get all-zero bounds. In layout 0 the columns sit at 10 and 420 (10 +
    // 400 + 10) and rows step by 111, which is 106 plus a gap of 5. Layout 1 steps by exactly its
    // height of 55, and layout 2 steps by 105 across. Layout 3 starts its second row at 230, which
    // is 5 + 220 + 5.
    const Case cases[] = {
        // (2*4): w = 400, h = 106, the fourth row's foot at 444, inside the device panel
        {0, 0, {10, 5, 400, 106}},   {0, 3, {10, 338, 400, 106}},  {0, 4, {420, 5, 400, 106}},
        {0, 7, {420, 338, 400, 106}}, {0, 8, {0, 0, 0, 0}},        {0, 15, {0, 0, 0, 0}},
        // (2*8): w = 400, h = 55
        {1, 0, {10, 1, 400, 55}},    {1, 7, {10, 386, 400, 55}},   {1, 8, {420, 1, 400, 55}},
        {1, 15, {420, 386, 400, 55}},
        // (1*8): w = 100, h = 440
        {2, 0, {10, 5, 100, 440}},   {2, 7, {745, 5, 100, 440}},   {2, 8, {0, 0, 0, 0}},
        // two rows of eight: w = 100, h = 220
        {3, 0, {10, 5, 100, 220}},   {3, 7, {745, 5, 100, 220}},   {3, 8, {10, 230, 100, 220}},
        {3, 15, {745, 230, 100, 220}},
    };
    for (const Case& c : cases) {
        f.DutLayout = static_cast<std::uint8_t>(c.layout);
        f.LayoutDutPanels();
        const TvclFormUFDDut& panel = *f.DutPanel[static_cast<size_t>(c.port)];
        EXPECT_EQ(Of(panel), c.expected) << "layout " << c.layout << " port " << c.port;
        // Progress bar checks only apply to panels the layout shows.
        if (c.expected.width > 0) {
            // The progress bar stays in its panel, under the label.
            EXPECT_GT(panel.vclPgsBarUFDDut.top(), panel.vclpnlUFDDut.top() + panel.vclpnlUFDDut.height() - 1);
            EXPECT_TRUE(panel.vclPgsBarUFDDut.visible());
            EXPECT_EQ(panel.vclPgsBarUFDDut.parent(), &panel.vclgbxUFDDut);
        }
    }
}

TEST_F(ConsoleTest, ChoosingALayoutReLaysAtOnce)
{
    TvclMainForm& f = Make();
    // Layout 0 shows only ports 0 to 7, so port 12 starts with width 0.
    EXPECT_EQ(f.DutPanel[12]->width(), 0);
    // The menu items are numbered from 1 while DutLayout counts from 0, so Type2 selects layout 1.
    f.vclDutLayoutType2.click();
    EXPECT_EQ(f.DutLayout, 1);
    EXPECT_TRUE(f.vclDutLayoutType2.checked());
    EXPECT_FALSE(f.vclDutLayoutType1.checked());
    EXPECT_GT(f.DutPanel[12]->width(), 0);
    f.vclDutLayoutType3.click();
    EXPECT_EQ(f.DutLayout, 2);
    EXPECT_EQ(f.DutPanel[12]->width(), 0);
    // Port 7 at top 5 confirms layout 2 puts all shown panels on one row.
    EXPECT_EQ(f.DutPanel[7]->top(), 5);
    f.vclDutLayoutType1.click();
    EXPECT_EQ(f.DutLayout, 0);
}

TEST_F(ConsoleTest, ScreenScalingFollowsTheScreenSize)
{
    TvclMainForm& f = Make();
    struct Case {
        int width, height;
        double factor;
        int panelWidth, fontSize;
    };
    // The factor is 1.12 only when the screen is at least 1024 wide and 768 high; one pixel short
    // in either direction gives 0.875. The background panel width follows the factor: 920 against
    // 720.
    const Case cases[] = {{1024, 768, 1.12, 920, 10}, {1023, 768, 0.875, 720, 9}, {1024, 767, 0.875, 720, 9},
                          {1920, 1080, 1.12, 920, 10}};
    for (const Case& c : cases) {
        app.setScreenSize(c.width, c.height);
        // The bounds are reset on each pass so every factor is applied to the same starting
        // values, not on top of the last pass.
        f.vclBtnStart.setBounds(10, 20, 100, 40);
        f.vclcbxHoldMsg.setBounds(7, 9, 33, 3);
        f.vclPanelBG.setBounds(5, 5, 600, 500);
        EXPECT_DOUBLE_EQ(f.ApplyScreenScaling(), c.factor);
        EXPECT_EQ(f.vclPanelBG.width(), c.panelWidth);
        EXPECT_EQ(f.vclPanelBG.height(), c.height - 20);
        EXPECT_EQ(f.vclPanelBG.left(), 5);
        EXPECT_EQ(f.vclSGDevInfo.font().size, c.fontSize);
        // The form is centred across the screen, e.g. (1024 - 920) * 0.5 = 52, and sits 10 from
        // the top because the panel is 20 shorter than the screen.
        EXPECT_EQ(f.left(), static_cast<int>((c.width - c.panelWidth) * 0.5));
        EXPECT_EQ(f.top(), static_cast<int>((c.height - (c.height - 20)) * 0.5));
        // Scaled values are truncated, e.g. 3 * 0.875 = 2.625 gives a height of 2.
        EXPECT_EQ(Of(f.vclBtnStart), (Bounds{static_cast<int>(10 * c.factor), static_cast<int>(20 * c.factor),
                                             static_cast<int>(100 * c.factor), static_cast<int>(40 * c.factor)}));
        EXPECT_EQ(Of(f.vclcbxHoldMsg), (Bounds{static_cast<int>(7 * c.factor), static_cast<int>(9 * c.factor),
                                               static_cast<int>(33 * c.factor), static_cast<int>(3 * c.factor)}));
    }
    // Memos and the components of embedded windows keep their bounds.
    gwf::Form window("Scaled");
    gwf::Memo memo(&window, "Memo");
    gwf::Edit edit(&window, "Edit");
    memo.setBounds(10, 10, 100, 100);
    edit.setBounds(10, 10, 100, 20);
    const Bounds panelLabel = Of(f.DutPanel[0]->vclpnlUFDDut);
    // Scaling by 0.5 halves the Edit but not the Memo. Scaling the main form leaves the embedded
    // port panel's label where it was.
    f.ScaleControls(0.5, window);
    f.ScaleControls(0.5, f);
    EXPECT_EQ(Of(memo), (Bounds{10, 10, 100, 100}));
    EXPECT_EQ(Of(edit), (Bounds{5, 5, 50, 10}));
    EXPECT_EQ(Of(f.DutPanel[0]->vclpnlUFDDut), panelLabel);
    // Sets the screen size back to 0 × 0 so later tests don't inherit it.
    app.setScreenSize(0, 0);
}

TEST_F(ConsoleTest, ResizeLaysTheWindowOut)
{
    app.setScreenSize(1024, 768);
    TvclMainForm& f = Make();
    // From a height of 700 the resize makes the window 738 high and puts it 10 from the top. The
    // background panel is then 1004 by 688 inside a 5-pixel margin.
    f.setBounds(0, 0, 1024, 700);
    f.FormResize(&f);
    EXPECT_EQ(f.height(), 738);
    EXPECT_EQ(f.top(), 10);
    EXPECT_EQ(Of(f.vclPanelBG), (Bounds{5, 5, 1004, 688}));
    // The top panel takes what the right panel and the 15 pixels of spacing leave.
    const int content = 1004 - f.vclRightPanel.width() - 15;
    EXPECT_EQ(f.vclTopPanel.width(), content);
    EXPECT_EQ(f.vclTopPanel.height(), 170);
    // The grid ends up 0 high here, so the device panel's height loses nothing to it.
    EXPECT_EQ(f.vclSGDevInfo.height(), 0);
    EXPECT_EQ(f.vclDevicePanel.top(), 175 + 5);
    EXPECT_EQ(f.vclDevicePanel.height(), 688 - 170 - 0 - f.vclStateBar.height() - 20);
    EXPECT_EQ(f.vclStateBar.top(), 688 - f.vclStateBar.height());
    EXPECT_EQ(f.vclRightPanel.left(), 1004 - f.vclRightPanel.width() - 5);
    EXPECT_EQ(f.vclGbSettingInfo.left(), f.vclGbMPInfo.width() + 10);

    // First shown: centred across the screen when narrower, at the top; then the stored layout's
    // handler lays the window out again, which puts it 10 from the top.
    f.setBounds(300, 40, 800, 600);
    f.show();
    // The first show centres the 800-wide window: (1024 - 800) / 2 = 112.
    EXPECT_EQ(f.left(), 112);
    EXPECT_EQ(f.top(), 10);
    app.setScreenSize(0, 0);
}

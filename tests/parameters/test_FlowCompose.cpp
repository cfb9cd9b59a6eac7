/*
 * Tests how TvclFormParameter composes its manufacture flow program
 * (stParameterWork.vecFlowAction) from the form's controls, through BuildMPFlow, which reads the
 * part and the combos, and through BuildMPFlowRemote, which keeps the stored part, erase mode and
 * format type. Prepare sets the controls for one ComposeCase, and Expected rebuilds the program
 * the composition rules give for that case from the default flows. The cases cover the full
 * matrix, the failure dialogs, the remote composer called from another thread, the reset of a
 * reversed serial range and the tab whose hide handler composes. Each test works on a form made
 * fresh by MakeForm in the SettingsTest fixture.
 */
#include "SettingsFixture.h"

#include <algorithm>
#include <thread>

namespace {

// Which of the two special-test boxes are ticked.
enum class Special { None, OpenShort, BlkEraseCnt, Both };
// Whether read/write compare is ticked, selected by size or by percentage, and with a nonzero or
// zero amount. Off still selects the size button.
enum class RW { SizeOn, SizeZero, PercentOn, PercentZero, Off };

// One combination of control settings to compose from.
struct ComposeCase {
    int processType;
    int eraseMode;
    RW rw;
    bool format;
    Special special;
    bool qc;
};

// Turns raw action codes into a program.
FlowProgram Codes(std::initializer_list<int> codes)
{
    FlowProgram p;
    for (int c : codes)
        p.push_back(static_cast<enFlowAction>(c));
    return p;
}

// Removes only the first occurrence of each code, and codes that are absent are skipped.
void RemoveFirst(FlowProgram& flow, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (auto it = std::find(flow.begin(), flow.end(), static_cast<enFlowAction>(c)); it != flow.end())
            flow.erase(it);
}

// The resulting programs as the composition rules state them.
FlowProgram Expected(const ComposeCase& c, bool rwOn)
{
    // QC wins over everything else, then the open/short flow (which covers Both), then the block
    // erase count flow.
    if (c.qc)
        return tstActionQCFlow().vecFlowAction;
    if (c.special == Special::OpenShort || c.special == Special::Both)
        return tstOpenShortTestActionFlow().vecFlowAction;
    if (c.special == Special::BlkEraseCnt)
        return tstBlkEraseCntFlow().vecFlowAction;
    // Process type 1 starts from its own default flow, and every other type starts from the common
    // one.
    FlowProgram flow = c.processType == 1 ? tstDefaultEX3eD3ActionFlow().vecFlowAction
                                          : tstDefaultActionFlow().vecFlowAction;
    // Erase mode 1 drops actions 18 to 22 only for process types 0 and 2, so types 1 and 3 keep
    // them.
    if (c.eraseMode == 1 && (c.processType == 0 || c.processType == 2))
        RemoveFirst(flow, {18, 19, 20, 21, 22});
    // Erase mode 2 appends a second block of actions at the end.
    if (c.eraseMode == 2) {
        const FlowProgram tail = Codes({4, 5, 6, 7, 8, 9, 10, 15, 24, 25, 26, 27});
        flow.insert(flow.end(), tail.begin(), tail.end());
    }
    // Compare actions 49 and 53 go when the box is off or the amount is zero.
    if (!rwOn)
        RemoveFirst(flow, {49, 53});
    // Without format, actions 50 and 54 go. With format, the QC recheck block is appended twice,
    // matching the g_QCRecheckCount of 2 that Prepare sets.
    if (!c.format)
        RemoveFirst(flow, {50, 54});
    else
        for (int i = 0; i < 2; ++i)
            flow.insert(flow.end(), g_QCRecheckBlock.begin(), g_QCRecheckBlock.end());
    return flow;
}

class ComposeTest : public SettingsTest {
protected:
    TvclFormParameter& Prepare(const ComposeCase& c)
    {
        TvclFormParameter& f = MakeForm();
        g_QCRecheckCount = 2;
        // The hook stands in for the part change and sets the process type. The case is copied
        // into it because the hook runs later, inside the build.
        f.partHooks.FlashListChange = [&f, c] { f.u8ProcessType = static_cast<std::uint8_t>(c.processType); };
        f.vclcbxQC.setChecked(false);
        f.vclcbxMP.setChecked(true);
        f.vclCbErase.setItemIndex(c.eraseMode);
        f.vclReadWriteCompareCheckBox.setChecked(c.rw != RW::Off);
        // Off and both size cases select the size button, and both percentage cases select the
        // percentage button.
        const bool bySize = c.rw == RW::SizeOn || c.rw == RW::SizeZero || c.rw == RW::Off;
        (bySize ? f.vclRbtnRWCmpSize : f.vclRbtnRWCmpPercent).setChecked(true);
        // An amount of "0" is what makes a zero case differ from an on case.
        f.vclReadWriteCompareEdit.setText(c.rw == RW::SizeZero ? "0" : "10");
        f.vclEdtRWCmpPercent.setText(c.rw == RW::PercentZero ? "0" : "2.5");
        f.vclFormatCheckBox.setChecked(c.format);
        f.vclCBOpenShortTest.setChecked(c.special == Special::OpenShort || c.special == Special::Both);
        f.vclCBBlkEraseCnt.setChecked(c.special == Special::BlkEraseCnt || c.special == Special::Both);
        if (c.qc)
            f.vclcbxQC.setChecked(true);
        return f;
    }
};

} // namespace

TEST_F(ComposeTest, CompositionMatrix)
{
    const ComposeCase cases[] = {
        // process type x erase mode
        {0, 0, RW::SizeOn, true, Special::None, false},
        {1, 0, RW::SizeOn, true, Special::None, false},
        {2, 0, RW::SizeOn, true, Special::None, false},
        {3, 0, RW::SizeOn, true, Special::None, false},
        {0, 1, RW::SizeOn, true, Special::None, false},
        {1, 1, RW::SizeOn, true, Special::None, false},
        {2, 1, RW::SizeOn, true, Special::None, false},
        {3, 1, RW::SizeOn, true, Special::None, false},
        {0, 2, RW::SizeOn, true, Special::None, false},
        {1, 2, RW::SizeOn, true, Special::None, false},
        // read/write compare by size or percentage, format
        {0, 2, RW::Off, true, Special::None, false},
        {0, 0, RW::SizeZero, true, Special::None, false},
        {1, 0, RW::PercentOn, false, Special::None, false},
        {0, 1, RW::PercentZero, false, Special::None, false},
        {2, 2, RW::SizeZero, false, Special::None, false},
        // special flows and QC replace everything
        {0, 2, RW::Off, true, Special::OpenShort, false},
        {1, 1, RW::SizeOn, false, Special::BlkEraseCnt, false},
        {0, 0, RW::SizeOn, true, Special::Both, false},
        {0, 2, RW::Off, true, Special::None, true},
        {1, 1, RW::PercentOn, false, Special::Both, true},
    };
    const char* names[] = {"Full Erase", "Force Erase", "Erase After MP"};
    for (const ComposeCase& c : cases) {
        TvclFormParameter& f = Prepare(c);
        // The flag is cleared first so that the check below sees only what this build stored.
        f.stParameterWork.u8BlkEraseCnt = 0;
        f.BuildMPFlow();
        // The compare counts as on only when the box is ticked and its amount is nonzero.
        const bool rwOn = c.rw == RW::SizeOn || c.rw == RW::PercentOn;
        SCOPED_TRACE(::testing::Message() << "process " << c.processType << " erase " << c.eraseMode << " rw "
                                          << static_cast<int>(c.rw) << " format " << c.format << " special "
                                          << static_cast<int>(c.special) << " qc " << c.qc);
        EXPECT_EQ(f.stParameterWork.vecFlowAction, Expected(c, rwOn));
        // The erase mode name is the combo item at the case's erase index.
        EXPECT_EQ(FieldText(f.stParameterWork.szEraseModeName), names[c.eraseMode]);
        // The box ends as the compare runs; the stored flag keeps the box as it was read first.
        EXPECT_EQ(f.vclReadWriteCompareCheckBox.checked(), rwOn);
        // u8RWEnable keeps the box as it was first read, so a zero amount still stores 1.
        EXPECT_EQ(f.stParameterWork.u8RWEnable, c.rw != RW::Off ? 1 : 0);
        EXPECT_EQ(f.stParameterWork.u8FormatEnable, c.format ? 1 : 0);
        EXPECT_EQ(f.stParameterWork.stQC.u8QCEnable, c.qc ? 1 : 0);
        const bool openShort = !c.qc && (c.special == Special::OpenShort || c.special == Special::Both);
        EXPECT_EQ(f.stParameterWork.u8OpenShortTest, openShort ? 1 : 0);
        // Under QC both special flags are stored as 0.
        EXPECT_EQ(f.stParameterWork.u8BlkEraseCnt, !c.qc && c.special == Special::BlkEraseCnt ? 1 : 0);
        EXPECT_EQ(f.stParameterWork.u8RWType, c.rw == RW::PercentOn || c.rw == RW::PercentZero ? 1 : 0);
        if (c.qc) {
            // The QC flow holds seven actions.
            EXPECT_EQ(f.stParameterWork.vecFlowAction.size(), 7u);
        }
    }
}

TEST_F(ComposeTest, UnsupportedTypesAndCapacityFailure)
{
    // Process type 7 is unsupported: a dialog appears and the parameter status drops to 0.
    TvclFormParameter& f = Prepare({7, 0, RW::SizeOn, true, Special::None, false});
    dialogs.clear();
    f.u8ParameterStatus = 1;
    f.BuildMPFlow();
    EXPECT_TRUE(Shown("No Support This Flash Type"));
    EXPECT_EQ(f.u8ParameterStatus, 0);

    // The remote composer uses the stored erase mode 5, which has no flow.
    f.partHooks.FlashListChange = [&f] { f.u8ProcessType = 0; };
    f.u8ProcessType = 0;
    f.u8ParameterStatus = 1;
    f.stParameterWork.u32EraseMode = 5;
    f.BuildMPFlowRemote();   // keeps the stored erase mode
    EXPECT_TRUE(Shown("No Support This Erase Type"));
    EXPECT_EQ(f.u8ParameterStatus, 0);

    // A capacity failure ends the composition before the serial range is looked at.
    f.partHooks.CalcFlashCapacity = [] { return false; };
    f.vclBeginSerialEdit.setText("2");
    f.vclEndSerialEdit.setText("1");
    dialogs.clear();
    f.u8ParameterStatus = 1;
    f.BuildMPFlow();
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ComposeTest, RemoteComposerKeepsPartEraseModeAndFormatType)
{
    TvclFormParameter& f = Prepare({0, 0, RW::SizeOn, true, Special::None, false});
    int partChanges = 0;
    f.partHooks.FlashListChange = [&] { ++partChanges; f.u8ProcessType = 1; };
    // Clearing the handler keeps the combo's selection of PartB from firing a part change of its
    // own.
    f.vclCbFlashList.OnChange = nullptr;   // the hook above stands for the part change
    f.vclCbFlashList.setItems({"PartA", "PartB"});
    f.vclCbFlashList.setText("PartB");
    f.stParameterWork.strFlashID = "PartA";
    // The combos change without their handlers: only the local composer reads them.
    auto silently = [](gwf::ComboBox& c, int index) {
        auto h = std::move(c.OnChange);
        c.OnChange = nullptr;
        c.setItemIndex(index);
        c.OnChange = std::move(h);
    };
    silently(f.vclCbErase, 2);
    silently(f.vclCbFormatType, 1);
    // The remote call keeps PartA, erase mode 0 and format type 0 and calls no part change.
    f.BuildMPFlowRemote();
    EXPECT_EQ(partChanges, 0);
    EXPECT_EQ(f.stParameterWork.u32EraseMode, 0u);
    EXPECT_EQ(f.stParameterWork.u32FormatType, 0u);
    EXPECT_EQ(f.stParameterWork.strFlashID, "PartA");
    EXPECT_EQ(f.stParameterWork.vecFlowAction, Expected({0, 0, RW::SizeOn, true, Special::None, false}, true));

    // The local call reads PartB, erase mode 2 and format type 1 and runs the part change once,
    // which sets process type 1.
    f.BuildMPFlow();
    EXPECT_EQ(partChanges, 1);
    EXPECT_EQ(f.stParameterWork.u32EraseMode, 2u);
    EXPECT_EQ(f.stParameterWork.u32FormatType, 1u);
    EXPECT_EQ(f.stParameterWork.strFlashID, "PartB");
    EXPECT_EQ(f.stParameterWork.vecFlowAction, Expected({1, 2, RW::SizeOn, true, Special::None, false}, true));
}

TEST_F(ComposeTest, RemoteComposerFromAnotherThreadRunsOnTheGuiThread)
{
    TvclFormParameter& f = Prepare({0, 0, RW::SizeOn, true, Special::None, false});
    std::thread::id ranOn;
    f.partHooks.CalcFlashCapacity = [&] {
        ranOn = std::this_thread::get_id();
        return true;
    };
    std::atomic<bool> done{false};
    // The remote call is made from a worker thread, while this thread pumps messages until the
    // call is done so that the work can run here.
    std::thread link([&] {
        f.BuildMPFlowRemote();
        done = true;
    });
    while (!done)
        app.processMessages();
    link.join();
    // The capacity hook must have run on the test's own thread.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(f.stParameterWork.vecFlowAction.empty());
}

TEST_F(ComposeTest, BeginAboveEndResetsTheRangeByType)
{
    // Serial type 0 resets the range to 24 characters and type 1 to 8.
    struct Case { int type; std::size_t length; };
    for (const Case& c : {Case{0, 24}, Case{1, 8}}) {
        TvclFormParameter& f = Prepare({0, 0, RW::SizeOn, true, Special::None, false});
        f.vclCbSNSetting.setItemIndex(c.type);
        f.vclBeginSerialEdit.setText("0101");
        f.vclEndSerialEdit.setText("0100");
        dialogs.clear();
        f.u8ParameterStatus = 1;
        f.BuildMPFlow();
        EXPECT_TRUE(Shown("Begin Serial Number is bigger than End Serial Number.\nPlease check it again!!"));
        EXPECT_EQ(f.u8ParameterStatus, 0);
        EXPECT_EQ(f.vclBeginSerialEdit.text(), std::string(c.length, '0'));
        EXPECT_EQ(f.vclEndSerialEdit.text(), std::string(c.length, 'F'));
    }
}

TEST_F(ComposeTest, LeavingTheManufacturePageComposes)
{
    TvclFormParameter& f = Prepare({0, 0, RW::Off, true, Special::None, false});
    f.stParameterWork.vecFlowAction.clear();
    // Hiding the manufacture tab composes the program. Hiding the other three tabs leaves it as it
    // was.
    f.vclTabSHMPHide(&f.vclTabSHMP);
    EXPECT_EQ(f.stParameterWork.vecFlowAction, Expected({0, 0, RW::Off, true, Special::None, false}, false));
    const FlowProgram before = f.stParameterWork.vecFlowAction;
    f.vclTabSHQCHide(&f.vclTabSHQC);
    f.vclTabSHRDHide(&f.vclTabSHRD);
    f.vclTabSHPatitionHide(&f.vclTabSHPatition);
    EXPECT_EQ(f.stParameterWork.vecFlowAction, before);
}

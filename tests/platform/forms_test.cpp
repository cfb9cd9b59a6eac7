// The headless forms layer: the chaining rule of controls, the GUI loop, dialogs and language captions.
#include "platform/forms/Forms.h"
#include "MemoFlood.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace gw::forms;

namespace {

// A fresh loop on a fake time line for each test.
struct Headless : ::testing::Test {
    // The fake clock starts at 1000 ms and is passed as both clock arguments of the loop, so
    // timers and waits move only when a test advances it.
    gw::io::FakeClock clock{1000};
    Application loop{clock, clock};
    ScriptedDialogs dialogs;
    // Scripted dialogs are installed for every test, so no message box or file dialog waits for a
    // person.
    Headless() { loop.setDialogs(&dialogs); }
};

struct ChainCase {
    const char* what;
    // Builds its controls on the form, acts, and returns how often the handler under test ran.
    std::function<int(Form&)> run;
    int expected;
};

// Installs a handler that increments n. It captures n by reference, so n must outlive every use of
// the control; the return value of 0 is unused by callers.
int counted(NotifyEvent& ev, int& n) {
    ev = [&n](Component*) { ++n; };
    return 0;
}

} // namespace

class Chaining : public Headless, public ::testing::WithParamInterface<ChainCase> {};

// Each case builds its controls on a fresh form, and the number of times its handler ran must
// match the expected count.
TEST_P(Chaining, HandlerRunsOncePerRealChange) {
    Form form("TvclFormTest");
    EXPECT_EQ(GetParam().run(form), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Controls, Chaining, ::testing::Values(
    ChainCase{"check box set from code", [](Form& f) {
        int n = 0; auto& cb = f.create<CheckBox>("cb"); counted(cb.OnClick, n);
        // The second setChecked(true) changes nothing, so only the first call runs OnClick.
        cb.setChecked(true); cb.setChecked(true); EXPECT_TRUE(cb.checked()); return n; }, 1},
    ChainCase{"check box set to its own state", [](Form& f) {
        int n = 0; auto& cb = f.create<CheckBox>("cb"); counted(cb.OnClick, n);
        // A new check box is unchecked, so setting it to false is no change and fires nothing.
        cb.setChecked(false); return n; }, 0},
    ChainCase{"check box clicked twice by the user", [](Form& f) {
        int n = 0; auto& cb = f.create<CheckBox>("cb"); counted(cb.OnClick, n);
        // A user click toggles the box and runs the handler every time, even when the state goes
        // back.
        cb.userClick(); EXPECT_TRUE(cb.checked()); cb.userClick(); EXPECT_FALSE(cb.checked()); return n; }, 2},
    ChainCase{"click on a check box inside a disabled group", [](Form& f) {
        int n = 0; auto& g = f.create<GroupBox>("g"); auto& cb = g.create<CheckBox>("cb"); counted(cb.OnClick, n);
        // Disabling the parent group blocks the child: the click neither toggles the box nor runs
        // the handler.
        g.setEnabled(false); cb.userClick(); EXPECT_FALSE(cb.checked()); return n; }, 0},
    ChainCase{"two boxes that exclude each other settle", [](Form& f) {
        int n = 0;
        auto& mp = f.create<CheckBox>("vclcbxMP"); auto& qc = f.create<CheckBox>("vclcbxQC");
        // The chain settles because setting a box to its current state fires nothing. mp set true
        // (n=1) sets qc false, which is no change. The user click turns qc true, which sets mp
        // false (n=2), which sets qc true again, already true, so it stops.
        mp.OnClick = [&](Component*) { ++n; qc.setChecked(!mp.checked()); };
        qc.OnClick = [&](Component*) { mp.setChecked(!qc.checked()); };
        mp.setChecked(true); qc.userClick();
        EXPECT_FALSE(mp.checked()); EXPECT_TRUE(qc.checked()); return n; }, 2},
    ChainCase{"radio group index from code, repeated and out of range", [](Form& f) {
        int n = 0; auto& rg = f.create<RadioGroup>("rg"); rg.setItems({"None", "Serial Port", "TCP/IP"});
        counted(rg.OnClick, n); rg.setItemIndex(1); rg.setItemIndex(1); rg.setItemIndex(7);
        // Index 7 is out of range and clamps to the last item, 2. That is a change, so the calls
        // are for 1 and for 2.
        EXPECT_EQ(rg.itemIndex(), 2); return n; }, 2},
    ChainCase{"radio group cleared from code", [](Form& f) {
        int n = 0; auto& rg = f.create<RadioGroup>("rg"); rg.setItems({"None", "Serial Port"});
        // The handler is installed after index 1 is set, and clearing to -1 from code runs
        // nothing.
        rg.setItemIndex(1); counted(rg.OnClick, n); rg.setItemIndex(-1);
        EXPECT_EQ(rg.itemIndex(), -1); return n; }, 0},
    ChainCase{"radio group picked by the user", [](Form& f) {
        int n = 0; auto& rg = f.create<RadioGroup>("rg"); rg.setItems({"a", "b"});
        counted(rg.OnClick, n); rg.userSelect(1); rg.userSelect(1); return n; }, 1},
    ChainCase{"radio button checked turns its sibling off without the sibling's handler", [](Form& f) {
        int n = 0, other = 0; auto& a = f.create<RadioButton>("a"); auto& b = f.create<RadioButton>("b");
        counted(a.OnClick, other); a.setChecked(true); other = 0; counted(b.OnClick, n);
        // other is reset after a's own check. Checking b then turns a off without running a's
        // handler.
        b.userClick(); EXPECT_FALSE(a.checked()); EXPECT_EQ(other, 0); return n; }, 1},
    ChainCase{"combo index from code sets the text", [](Form& f) {
        int n = 0; auto& cb = f.create<ComboBox>("cb"); cb.setItems({"Removble", "Fixed"});
        counted(cb.OnChange, n); cb.setItemIndex(1); cb.setItemIndex(1);
        EXPECT_EQ(cb.text(), "Fixed"); return n; }, 1},
    ChainCase{"combo text typed by the user, then the same text", [](Form& f) {
        int n = 0; auto& cb = f.create<ComboBox>("cb"); cb.setItems({"Removble", "Fixed"});
        counted(cb.OnChange, n); cb.userSetText("fixed"); cb.userSetText("fixed");
        // Typed text leaves itemIndex at -1 even though it matches an item. indexOf still finds
        // "fixed" at 1, so its match ignores case.
        EXPECT_EQ(cb.itemIndex(), -1); EXPECT_EQ(cb.indexOf(cb.text()), 1); return n; }, 1},
    ChainCase{"combo handler that writes a fallback text stops", [](Form& f) {
        int n = 0; auto& cb = f.create<ComboBox>("cb"); cb.setItems({"Full Erase (Erase Good)"});
        // The typed "nonsense" fires once, and the fallback setText fires again. On the second run
        // "Full Erase" is still not an item, but setting the same text is no change, so the chain
        // ends at 2.
        cb.OnChange = [&](Component*) { ++n; if (cb.indexOf(cb.text()) < 0) cb.setText("Full Erase"); };
        cb.userSetText("nonsense"); EXPECT_EQ(cb.text(), "Full Erase"); return n; }, 2},
    ChainCase{"edit text from code, repeated", [](Form& f) {
        int n = 0; auto& e = f.create<Edit>("e", "10"); counted(e.OnChange, n);
        // "10" equals the text given at creation, so only the change to "11" fires.
        e.setText("10"); e.setText("11"); e.setText("11"); return n; }, 1},
    ChainCase{"edit normalised inside its own change handler", [](Form& f) {
        int n = 0; auto& e = f.create<Edit>("e");
        // "012" fires, and the handler writes "12", which fires again. Its next write of "12" is
        // no change, so the handler runs twice.
        e.OnChange = [&](Component*) { ++n; e.setText(std::to_string(std::stoi(e.text().empty() ? "0" : e.text()))); };
        e.userSetText("012"); EXPECT_EQ(e.text(), "12"); return n; }, 2},
    ChainCase{"typed keys through a hex filter", [](Form& f) {
        int n = 0; auto& e = f.create<Edit>("vclVIDEdit"); e.setMaxLength(4); counted(e.OnChange, n);
        e.OnKeyPress = [](Component*, char& k) {
            if (k >= 'a' && k <= 'f') k = static_cast<char>(k - 32);
            else if (!((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == 8)) k = 0; };
        // Trace of the keys: 'a' becomes 'A', and 'g' is zeroed and dropped. Then '1' goes in, the
        // non-ASCII character arrives as one key that the filter zeroes, and '2', '3' fill the
        // 4-character limit. Finally 'b' is refused by the limit, leaving four changes.
        e.userType("ag1é23b"); EXPECT_EQ(e.text(), "A123"); return n; }, 4},
    ChainCase{"text from code longer than the limit: the operator may shorten it, not grow it", [](Form& f) {
        int n = 0; auto& e = f.create<Edit>("vclEdtPartition1Volume"); e.setMaxLength(4);
        e.setText("ABCDEF"); counted(e.OnChange, n);
        // Text set from code may exceed the limit, but a typed key cannot lengthen it.
        e.userKey('G'); EXPECT_EQ(e.text(), "ABCDEF");
        // Backspace (8) still shortens it and is the one change that fires.
        e.userKey(8); EXPECT_EQ(e.text(), "ABCDE");
        // A user text longer than the limit is refused whole: the text stays "ABCDE" and no
        // handler runs.
        e.userSetText("ABCDEXY"); EXPECT_EQ(e.text(), "ABCDE"); return n; }, 1},
    ChainCase{"key filter that replaces a non-ASCII character runs once per key", [](Form& f) {
        int n = 0; auto& e = f.create<Edit>("vclEdtPartition1Volume");
        // The two UTF-8 bytes after 'a' arrive as a single kNonAsciiKey, so the filter runs once
        // for 'a' and once for the replacement.
        e.OnKeyPress = [&n](Component*, char& k) { ++n; if (k == kNonAsciiKey) k = '_'; };
        e.userType("a\xC3\xA9"); EXPECT_EQ(e.text(), "a_"); return n; }, 2},
    ChainCase{"up-down position from code writes its edit", [](Form& f) {
        int n = 0, edits = 0; auto& ud = f.create<UpDown>("ud"); auto& e = f.create<Edit>("e");
        ud.setRange(800, 960); ud.setAssociate(&e); counted(e.OnChange, edits);
        ud.OnChange = [&](Component*) { ++n; EXPECT_EQ(e.text(), std::to_string(ud.position())); };
        // 850 fires and the repeat does not. 2000 clamps to the maximum 960 and fires. The edit is
        // written before the up-down handler runs, and its own OnChange fires twice.
        ud.setPosition(850); ud.setPosition(850); ud.setPosition(2000);
        EXPECT_EQ(ud.position(), 960); EXPECT_EQ(e.text(), "960"); EXPECT_EQ(edits, 2); return n; }, 2},
    ChainCase{"up-down stepped by the user at its limit", [](Form& f) {
        int n = 0; auto& ud = f.create<UpDown>("ud"); ud.setRange(0, 2); counted(ud.OnChange, n);
        // From position 0 in the range 0..2, two steps reach 2. The third step is at the limit and
        // is no change.
        ud.userStep(true); ud.userStep(true); ud.userStep(true); return n; }, 2},
    ChainCase{"track bar position", [](Form& f) {
        int n = 0; auto& tb = f.create<TrackBar>("tb"); counted(tb.OnChange, n);
        // The position set from code fires, the user's same value does not, and 4 fires.
        tb.setPosition(3); tb.userSetPosition(3); tb.userSetPosition(4); return n; }, 2}),
    [](const ::testing::TestParamInfo<ChainCase>& info) {
        // gtest parameter names may hold only letters and digits, so everything else is dropped:
        // "track bar position" becomes "trackbarposition".
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST_F(Headless, EnterKeyMovesTheFocusToTheNextControl) {
    Form form("TvclFormTest");
    form.show();
    auto& vid = form.create<Edit>("vclVIDEdit");
    auto& pid = form.create<Edit>("vclPIDEdit");
    int exits = 0;
    vid.OnExit = [&](Component*) { ++exits; };
    vid.OnKeyPress = [&](Component*, char& k) {
        // Enter (13) is swallowed by zeroing the key, and focus moves to the next control.
        if (k == 13) { k = 0; form.selectNext(); }
    };
    vid.setFocus();
    // userKey returns the key left after the filters; 0 means it was consumed.
    EXPECT_EQ(vid.userKey(13), 0);
    EXPECT_EQ(form.activeControl(), &pid);
    // Leaving vid through selectNext runs its OnExit once.
    EXPECT_EQ(exits, 1);
}

TEST_F(Headless, SynchronizeFromSixteenWorkers) {
    constexpr int kWorkers = 16, kCalls = 200;
    int counter = 0;   // touched only on the GUI thread
    std::atomic<int> offGui{0}, finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                EXPECT_TRUE(loop.synchronize([&] {
                    if (!loop.isGuiThread()) ++offGui;
                    ++counter;
                }));
            // The last worker to finish ends the loop. Until then, run on this thread serves every
            // queued call.
            if (++finished == kWorkers) loop.terminate();
        });
    loop.run();
    for (auto& t : workers) t.join();
    EXPECT_EQ(counter, kWorkers * kCalls);
    EXPECT_EQ(offGui, 0);
}

TEST_F(Headless, SynchronizeHandsAnExceptionToTheWorker) {
    std::thread worker([&] {
        // An exception thrown by the call on the GUI thread is rethrown from the worker's
        // synchronize.
        EXPECT_THROW(loop.synchronize([] { throw std::runtime_error("boom"); }), std::runtime_error);
        loop.terminate();
    });
    loop.run();
    worker.join();
}

TEST(Loop, SynchronizeIsReleasedWhenTheLoopGoesAway) {
    gw::io::FakeClock clock;
    std::atomic<int> result{-1};
    std::thread worker;
    {
        Application loop(clock, clock);
        // The call is queued, but no one ever runs this loop.
        worker = std::thread([&] { result = loop.synchronize([] {}) ? 1 : 0; });
        while (loop.pendingCalls() == 0) std::this_thread::yield();
    }
    // Destroying the loop releases the pending synchronize with false instead of leaving it
    // blocked, so join returns.
    worker.join();
    EXPECT_EQ(result, 0);
}

TEST_F(Headless, TimerFiresOnTheAdvancedClock) {
    Form form("TvclMainForm");
    auto& timer = form.create<Timer>("vclTimerTestingStatus", 1000u, true);
    int ticks = 0;
    timer.OnTimer = [&](Component*) { ++ticks; };
    // 999 ms is 1 ms short of the interval, so nothing fires yet.
    clock.advance(999);
    loop.processMessages();
    EXPECT_EQ(ticks, 0);
    clock.advance(1);
    loop.processMessages();
    EXPECT_EQ(ticks, 1);
    clock.advance(3500);   // missed ticks are not made up
    loop.processMessages();
    // Without advancing the clock, a second pass finds nothing due.
    loop.processMessages();
    EXPECT_EQ(ticks, 2);
    loop.delayMs(3000);    // the wait keeps the timer running
    // Trace: the tick at 2000 makes 1, and the catch-up at 5500 makes 2, with the next tick due at
    // 6500. Waiting 3000 ms to 8500 fires at 6500, 7500 and 8500, giving 5.
    EXPECT_EQ(ticks, 5);
    timer.setEnabled(false);
    // A disabled timer does not fire however far the clock moves.
    clock.advance(5000);
    loop.processMessages();
    EXPECT_EQ(ticks, 5);
}

TEST_F(Headless, DelayMsReentersWithoutRunningAnythingTwice) {
    Form form("TvclMainForm");
    auto& timer = form.create<Timer>("DeviceChangeTimer", 100u, true);
    int ticks = 0, posted = 0, maxDepth = 0;
    bool inside = false, reentered = false;
    // The handler posts a call and then waits 250 ms itself, so it runs while a wait is already in
    // progress.
    timer.OnTimer = [&](Component*) {
        if (inside) reentered = true;
        inside = true;
        ++ticks;
        maxDepth = std::max(maxDepth, loop.delayDepth());
        loop.post([&] { ++posted; });
        uint64_t before = clock.nowMs();
        loop.delayMs(250);   // a handler that waits itself
        EXPECT_GE(clock.nowMs() - before, 250u);
        inside = false;
    };
    // The 1 ms offset makes the second timer due just after the first, so both are due when the
    // outer wait begins.
    clock.advance(1);   // a second timer, due right after the first: both are due when the wait begins
    auto& other = form.create<Timer>("vclStartRuningTime", 100u, true);
    std::vector<uint64_t> otherTicks;
    other.OnTimer = [&](Component*) { otherTicks.push_back(clock.nowMs()); };
    clock.advance(100);
    uint64_t start = clock.nowMs();
    loop.delayMs(1000);
    EXPECT_GE(clock.nowMs() - start, 1000u);
    // Even through nested waits, the second timer's ticks stay at least one interval apart.
    for (size_t i = 1; i < otherTicks.size(); ++i) EXPECT_GE(otherTicks[i] - otherTicks[i - 1], 100u) << i;
    EXPECT_FALSE(reentered);
    EXPECT_GE(ticks, 3);
    // Depth 1 inside the handler means it ran only from the outer wait, never from within its own
    // wait.
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(loop.delayDepth(), 0);
    loop.processMessages();
    // Each posted call ran once, whether during the waits or in this last pass.
    EXPECT_EQ(posted, ticks);   // each posted call ran exactly once
}

TEST_F(Headless, DelayMsOnAWorkerOnlySleeps) {
    int ran = 0;
    loop.post([&] { ++ran; });
    // delayMs on a worker thread only sleeps. The posted call stays queued until the GUI thread
    // processes messages.
    std::thread([&] { loop.delayMs(50); }).join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(loop.pendingCalls(), 1u);
    loop.processMessages();
    EXPECT_EQ(ran, 1);
}

TEST_F(Headless, ScriptedDialogsAnswerAndRecord) {
    // Scripted answers are consumed in order. A box with no answer left returns mrNone and is
    // counted by unanswered.
    dialogs.answerMessage(mrYes);
    EXPECT_EQ(messageBox("Exit This Program ?", "Kivmar", mbYesNo, MsgType::Confirmation), mrYes);
    EXPECT_EQ(messageBox("Process is running.", "Kivmar"), mrNone);   // nothing scripted
    EXPECT_EQ(dialogs.messageTexts(), (std::vector<std::string>{"Exit This Program ?", "Process is running."}));
    EXPECT_EQ(dialogs.shown()[0].buttons, unsigned(mbYesNo));
    EXPECT_EQ(dialogs.unanswered(), 1);

    Form form("TvclFormParameter");
    auto& open = form.create<OpenDialog>("vclOpenDialog");
    open.setFilter("Ini file(*.ini)|*.ini|Any file(*.*)|*.*");
    open.setFileName("old.ini");
    dialogs.answerFile("/station/Configuration Files/MP.ini");
    // nullopt scripts a cancelled file dialog: execute returns false and fileName keeps its last
    // value.
    dialogs.answerFile(std::nullopt);
    EXPECT_TRUE(open.execute());
    EXPECT_EQ(open.fileName(), "/station/Configuration Files/MP.ini");
    EXPECT_FALSE(open.execute());
    EXPECT_EQ(open.fileName(), "/station/Configuration Files/MP.ini");
    // shown records message boxes and file dialogs in one sequence, so entry 2 is the first file
    // dialog after the two boxes.
    EXPECT_EQ(dialogs.shown()[2].file.filter, "Ini file(*.ini)|*.ini|Any file(*.*)|*.*");
}

TEST_F(Headless, MessageBoxFromAWorkerIsShownByTheGuiThread) {
    struct GuiOnly : ScriptedDialogs {
        Application* loop = nullptr;
        bool offGui = false;
        int messageBox(const std::string& t, const std::string& c, unsigned b, MsgType m) override {
            // Remembers whether any call ever arrived off the GUI thread.
            offGui = offGui || !loop->isGuiThread();
            return ScriptedDialogs::messageBox(t, c, b, m);
        }
    } gui;
    gui.loop = &loop;
    gui.answerMessage(mrYes);
    loop.setDialogs(&gui);
    int answer = mrNone;
    std::thread worker([&] {
        // The worker blocks here until the GUI thread, running the loop below, has shown the box
        // and has its answer.
        answer = messageBox("Load parameter fail", "Kivmar", mbYesNo);
        loop.terminate();
    });
    loop.run();
    worker.join();
    EXPECT_FALSE(gui.offGui);
    EXPECT_EQ(answer, mrYes);
    EXPECT_EQ(gui.messageTexts(), std::vector<std::string>{"Load parameter fail"});
}

TEST_F(Headless, ModalFormEndsWithTheResultOfItsButton) {
    Form dlg("TvclFormPassWord", "Password");
    auto& edit = dlg.create<Edit>("vclEdtPassword");
    auto& ok = dlg.create<Button>("vclBtnOK", "OK");
    // A button with a modal result closes the form with that result after its OnClick has run.
    ok.setModalResult(mrOk);
    std::string seen;
    ok.OnClick = [&](Component*) { seen = edit.text(); };
    // The scripted answer acts on the shown form and returns mrNone, so the result comes from the
    // button click.
    dialogs.answerModal([](Form& f) {
        EXPECT_TRUE(f.visible());
        f.find<Edit>("vclEdtPassword")->userType("5836");
        f.find<Button>("vclBtnOK")->userClick();
        return mrNone;
    });
    EXPECT_EQ(dlg.showModal(), mrOk);
    EXPECT_EQ(seen, "5836");
    EXPECT_FALSE(dlg.visible());
    EXPECT_EQ(dlg.showModal(), mrCancel);   // nothing scripted: the operator closed it
}

TEST_F(Headless, CloseAsksOnCloseQuery) {
    Form form("TvclMainForm");
    form.show();
    bool allow = false;
    int closed = 0;
    // The handler vetoes the close while allow is false: the form stays visible and OnClose does
    // not run.
    form.OnCloseQuery = [&](Component*, bool& can) { can = allow; };
    form.OnClose = [&](Component*, CloseAction&) { ++closed; };
    EXPECT_FALSE(form.userClose());
    EXPECT_TRUE(form.visible());
    allow = true;
    EXPECT_TRUE(form.userClose());
    EXPECT_FALSE(form.visible());
    EXPECT_EQ(closed, 1);
}

TEST(Language, CaptionsByComponentNameWithEnglishDefault) {
    auto dir = std::filesystem::path(GW_BINARY_DIR) / "forms_language_test";
    std::filesystem::create_directories(dir);
    auto file = dir / "Chinese.ini";
    // Raw byte strings used only as expected captions, compared byte for byte.
    const std::string ok_zh = "\xE7\xA2\xBA\xE5\xAE\x9A", export_zh = "\xE5\x8C\xAF\xE5\x87\xBA";
    // Section and key names are matched regardless of case (portmapping, VCLBTNOK). Blanks around
    // '=' and enclosing quotes are dropped, and CRLF line ends are read. The key in [Other] is not
    // used.
    std::ofstream(file, std::ios::binary) << "[Other]\r\nvclBtnOK=no\r\n[PortMapping]\r\nVCLBTNOK = \"" << ok_zh
                                          << "\"\r\nvclBtnExport=" << export_zh << "\r\n";
    Form form("TvclFormUSBMapping", "Port Mapping");
    auto& ok = form.create<Button>("vclBtnOK", "OK");
    auto& scan = form.create<Button>("vclBtnSacn", "Scan");
    auto& exp = form.create<Button>("vclBtnExport", "Export");
    // The table limits which components are set and gives the English text for keys missing from
    // the file.
    const std::vector<CaptionDefault> table{{"vclBtnOK", "OK"}, {"vclBtnSacn", "Scan"}};
    scan.setCaption("stale");
    EXPECT_TRUE(applyLanguage(form, file, "portmapping", table));
    EXPECT_EQ(ok.caption(), ok_zh);
    EXPECT_EQ(scan.caption(), "Scan");       // missing key: the English text
    EXPECT_EQ(exp.caption(), "Export");      // not in the table: untouched
    // A missing file returns false and leaves every caption as it was.
    EXPECT_FALSE(applyLanguage(form, dir / "missing.ini", "PortMapping", table));
    EXPECT_EQ(ok.caption(), ok_zh);

    // Without a table every component is covered, and each falls back to its design-time caption.
    EXPECT_TRUE(applyLanguage(form, file, "PortMapping"));   // every component, design caption default
    EXPECT_EQ(exp.caption(), export_zh);
    std::ofstream(dir / "English.ini") << "[PortMapping]\n";
    // A file whose section is empty restores every design caption, the form's included.
    EXPECT_TRUE(applyLanguage(form, dir / "English.ini", "PortMapping"));
    EXPECT_EQ(ok.caption(), "OK");
    EXPECT_EQ(exp.caption(), "Export");
    EXPECT_EQ(form.caption(), "Port Mapping");

    std::ofstream(dir / "Lang1.ini", std::ios::binary) << "[PortMapping]\r\nvclBtnOK=\xBD\x54\xA9\x77\r\n";   // Big5
    // The extra argument 1 makes the file's bytes convert to the same caption as read from the
    // first file.
    EXPECT_TRUE(applyLanguage(form, dir / "Lang1.ini", "PortMapping", table, 1));
    EXPECT_EQ(ok.caption(), ok_zh);
}

TEST_F(Headless, MenusShortCutsAndRadioItems) {
    Form form("TvclMainForm");
    auto& menu = form.create<MainMenu>("vclMainMenu");
    form.setMenu(&menu);
    auto& device = menu.create<MenuItem>("vclDevice", "PortMapping");
    auto& seq = device.create<MenuItem>("vclMItemSequenceMapping", "1.Sequence", "Shift+F1");
    // Short cut texts in any case and spacing are normalised, as with "shift + f2".
    auto& tree = device.create<MenuItem>("vclMItemDetectDevice", "2.TreeView", "shift + f2");
    // As auto-check radio items, checking one item unchecks the others under the same parent.
    for (MenuItem* m : device.items()) { m->setRadioItem(true); m->setAutoCheck(true); }
    auto& setup = form.create<Action>("vclBtnSetupHotKey", "Ctrl+A");
    int seqClicks = 0, setups = 0;
    seq.OnClick = [&](Component*) { ++seqClicks; };
    setup.OnExecute = [&](Component*) { ++setups; };
    tree.setChecked(true);
    // The matching short cut clicks seq, which moves the radio check from tree to seq.
    EXPECT_TRUE(form.handleShortCut("SHIFT+F1"));
    EXPECT_TRUE(seq.checked());
    EXPECT_FALSE(tree.checked());
    EXPECT_EQ(seqClicks, 1);
    EXPECT_TRUE(form.handleShortCut("ctrl+a"));
    EXPECT_EQ(setups, 1);
    seq.setVisible(false);
    // A hidden item no longer answers its short cut.
    EXPECT_FALSE(form.handleShortCut("Shift+F1"));
    // Normalised form puts Shift before Alt and capitalises each key name.
    EXPECT_EQ(normalizeShortCut("alt+shift+backspace"), "Shift+Alt+Backspace");
    std::string seen;
    // OnShortCut receives short cuts that matched no item, already normalised, and may claim them
    // by setting handled.
    form.OnShortCut = [&](Component*, std::string_view sc, bool& handled) { seen = sc; handled = sc == "Space"; };
    EXPECT_TRUE(form.handleShortCut("space"));
    EXPECT_EQ(seen, "Space");
    // findComponent also finds menu items nested under other items.
    EXPECT_EQ(form.findComponent("vclMItemDetectDevice"), &tree);
}

TEST_F(Headless, TreeNodeDroppedOnAButton) {
    Form form("TvclFormUSBMapping");
    auto& tv = form.create<TreeView>("vclTVUSBInfo");
    auto& box = form.create<GroupBox>("vclUSBPortMapping");
    auto& btn = box.create<Button>("btn3", "4");
    btn.setTag(3);
    TreeNode* hcd = tv.addChild(nullptr, "HCD-1");
    TreeNode* port = tv.addChild(hcd, "[1-2]-Is USB exists");
    tv.userSelect(port);
    std::string dropped;
    // Only drags whose source is a tree view are accepted.
    btn.OnDragOver = [](Component*, Component* src, int, int, bool& accept) { accept = src->kind() == Kind::TreeView; };
    btn.OnDragDrop = [&](Component* sender, Component* src, int, int) {
        auto* t = static_cast<TreeView*>(src);
        dropped = t->selected()->text() + " on " + std::to_string(sender->tag());
    };
    // A group box source is refused, so OnDragDrop does not run.
    EXPECT_FALSE(btn.userDragDrop(box));
    EXPECT_TRUE(btn.userDragDrop(tv));
    EXPECT_EQ(dropped, "[1-2]-Is USB exists on 3");
    // path lists child indexes from the root: the first root's first child is 0,0.
    EXPECT_EQ(port->path(), (std::vector<int>{0, 0}));
    EXPECT_EQ(tv.nodeAt({0, 0}), port);
}

TEST_F(Headless, GridKeepsCellsAndColoursAcrossResize) {
    Form form("TvclMainForm");
    auto& grid = form.create<StringGrid>("vclSGDevInfo");
    grid.setColCount(7);
    grid.setRowCount(17);
    grid.setCell(2, 5, "E10 Read Flash ID Fail ");
    // Row 5 is coloured from column 1 on, and column 0 keeps the default colour.
    grid.setRowColor(5, clRed, 1);
    // Adding a column keeps existing cell text and colours.
    grid.setColCount(8);
    EXPECT_EQ(grid.cell(2, 5), "E10 Read Flash ID Fail ");
    EXPECT_EQ(grid.cellColor(6, 5), clRed);
    EXPECT_EQ(grid.cellColor(0, 5), clDefault);
    // A read outside the grid returns empty text, and a write outside it is dropped.
    EXPECT_EQ(grid.cell(40, 40), "");
    grid.setCell(40, 40, "ignored");
}

TEST_F(Headless, GridCellTypedThroughItsKeyFilter) {
    Form form("TvclFormParameter");
    auto& grid = form.create<StringGrid>("vclSG_AFMI");
    grid.OnKeyPress = [](Component*, char& k) {
        if (k >= 'a' && k <= 'f') k = static_cast<char>(k - 32);
        else if (!((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == 8)) k = 0;
    };
    std::string edited;
    grid.OnSetEditText = [&](Component*, int col, int row, const std::string& v) {
        edited = std::to_string(col) + "," + std::to_string(row) + "=" + v;
    };
    grid.userTypeCell(1, 1, "3f");
    // userTypeCell does nothing while the grid is not editable.
    EXPECT_EQ(grid.cell(1, 1), "");   // a grid that is not editable takes nothing
    grid.setEditable(true);
    // Trace through the filter: '3' is kept and 'f' becomes 'F'. 'z' is zeroed and dropped,
    // backspace removes 'F', and '7' is added, leaving "37".
    grid.userTypeCell(1, 1, "3fz\b7");
    EXPECT_EQ(grid.cell(1, 1), "37");
    // OnSetEditText gets the column, the row and the final cell text.
    EXPECT_EQ(edited, "1,1=37");
}

TEST_F(Headless, KeyPreviewOffersKeysToTheFormFirst) {
    Form form("TvclFormPreview");
    std::vector<std::string> keys;
    form.OnKeyDown = [&](Component*, std::string_view key, bool& handled) {
        keys.emplace_back(key);
        handled = key == "Space";
    };
    EXPECT_FALSE(form.previewKey("space"));   // preview off: nothing is offered
    form.setKeyPreview(true);
    EXPECT_TRUE(form.previewKey("space"));
    // "ctrl + s" reaches the handler normalised as "Ctrl+S" and is not claimed.
    EXPECT_FALSE(form.previewKey("ctrl + s"));
    EXPECT_EQ(keys, (std::vector<std::string>{"Space", "Ctrl+S"}));
    form.bringToFront();
    // Headless, bringToFront only counts the request.
    EXPECT_EQ(form.frontRequests(), 1);
}

// Texts that read on the station's colours: black or white by contrast, and a disabled grey that
// still reads (4.5:1) yet differs from black and white where the background leaves room for one.
TEST(Colors, ReadableAndDisabledTextsReachFourAndAHalfToOne) {
    const struct {
        Color background, readable;
        bool greyFits;
    } cases[] = {{clWhite, clBlack, true},  {clBtnFace, clBlack, true}, {0x99B4D1u, clBlack, true},
                 {clGreen, clWhite, true},  {clBlue, clWhite, true},   {clRed, clBlack, true},
                 {clYellow, clBlack, true}, {clBlack, clWhite, true},  {0x777777u, clBlack, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadableTextOn(c.background), c.readable) << std::hex << c.background;
        const Color disabled = DisabledTextOn(c.background);
        EXPECT_GE(ContrastRatio(disabled, c.background), 4.5) << std::hex << c.background;
        if (c.greyFits) {
            EXPECT_NE(disabled, c.readable) << std::hex << c.background;
        }
    }
    // 21:1 is the extreme of the ratio, black against white.
    EXPECT_NEAR(ContrastRatio(clBlack, clWhite), 21.0, 1e-9);
    // clDefault passes through unchanged.
    EXPECT_EQ(ReadableTextOn(clDefault), clDefault);
}

TEST(Loop, ScreenSizeIsSettableAndDefaultsToFullHd) {
    gw::io::FakeClock clock;
    Application app(clock, clock);
    EXPECT_EQ(app.screenWidth(), 1920);
    EXPECT_EQ(app.screenHeight(), 1080);
    app.setScreenSize(1024, 768);
    EXPECT_EQ(app.screenWidth(), 1024);
    EXPECT_EQ(app.screenHeight(), 768);
    // A size of zero falls back to the default 1920 by 1080.
    app.setScreenSize(0, 0);
    EXPECT_EQ(app.screenWidth(), 1920);
}

// A log memo: appending a line costs the line, and the memo keeps the newest lines only.
TEST(MemoLog, HundredThousandLinesTakeWellUnderASecondAndTheNewestStay) {
    Form form("TvclFormLog", "Log");
    Memo memo(&form, "vclMemoLog");
    memo.setMaxLines(kFloodMemoLines);
    int changes = 0;
    memo.OnChange = [&](Component*) { ++changes; };
    const double start = ThreadSeconds();
    const int added = FloodMemo(memo, 100000);
    const double spent = ThreadSeconds() - start;
    // Stops the test if the time guard in FloodMemo cut the flood short.
    ASSERT_EQ(added, 100000) << "in " << spent << " s";
    EXPECT_LT(spent, kFloodSeconds);
    // OnChange fires for every added line, including those that push out the oldest.
    EXPECT_EQ(changes, 100000);
    const std::vector<std::string> lines = memo.lines();
    ASSERT_EQ(lines.size(), kFloodMemoLines);
    EXPECT_EQ(lines.front(), "Refused peer 10.0.0.0 #95000");
    EXPECT_EQ(lines.back(), "Refused peer 10.0.0.249 #99999");
    // The whole text starts with the oldest kept line followed by a newline.
    EXPECT_EQ(memo.text().rfind("Refused peer 10.0.0.0 #95000\n", 0), 0u);
}

// The whole text and the lines stay one view of the same memo, bounded or not.
TEST(MemoLog, TextAndLinesAgree) {
    Form form("TvclFormLog", "Log");
    Memo memo(&form, "vclMemoLog");
    memo.addLine("");   // an empty memo stays empty
    EXPECT_TRUE(memo.lines().empty());
    memo.setText("a\nb");
    memo.addLine("c");
    // Lines are joined with '\n' and the text has no newline at the end.
    EXPECT_EQ(memo.text(), "a\nb\nc");
    EXPECT_EQ(memo.lines(), (std::vector<std::string>{"a", "b", "c"}));
    memo.setMaxLines(2);   // a bound set later drops the oldest lines at once
    EXPECT_EQ(memo.text(), "b\nc");
    // setLines keeps only the newest lines under the bound: 1..4 leaves 3 and 4.
    memo.setLines({"1", "2", "3", "4"});
    EXPECT_EQ(memo.text(), "3\n4");
    memo.setText("x\ny\nz");
    // setText is cut to the bound the same way.
    EXPECT_EQ(memo.lines(), (std::vector<std::string>{"y", "z"}));
    memo.clear();
    EXPECT_TRUE(memo.lines().empty());
    memo.addLine("first");
    // After clear the memo holds no lines, so the next line is the whole text.
    EXPECT_EQ(memo.text(), "first");
}

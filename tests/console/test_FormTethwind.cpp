// The driver-INF window: the INF edits (golden files), the key filter, the registry value, the
// station's reinstall after Add, the captions of the language file, and both windows drawn offscreen.
#include "ConsoleFixture.h"

#include "FormTethwind.h"

#include "platform/ini/Registry.h"
#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <QImage>
#include <QPushButton>
#include <QWidget>

namespace {

// The common head of every INF that the cases build. Expected files are compared whole as strings,
// so each CRLF here must match byte for byte.
const std::string kHead = "; the vendor driver package\r\n"
                          "[Version]\r\n"
                          "Signature=\"$WINDOWS NT$\"\r\n"
                          "\r\n";
// Every input starts with this one [Microsoft] entry for 4D8F/1003, and its description is in
// kStrings1003.
const std::string kMicrosoft1003 = "[Microsoft]\r\n"
                                   "%USB\\VID_4D8F&PID_1003.DeviceDesc%=BULKUSB.Dev, USB\\VID_4D8F&PID_1003\r\n";
const std::string kStrings1003 = "[Strings]\r\n"
                                 "MSFT=\"Mass-Production Tool\"\r\n"
                                 "USB\\VID_4D8F&PID_1003.DeviceDesc=\"Tethwind\"\r\n";
// An Add of 4D8F/1004 is expected to add this line to [Microsoft] and the next one to [Strings].
// Inf puts each right after the matching 1003 line.
const std::string kAdd1004Microsoft = "%USB\\VID_4D8F&PID_1004.DeviceDesc%=BULKUSB.Dev, USB\\VID_4D8F&PID_1004\r\n";
const std::string kAdd1004Strings = "USB\\VID_4D8F&PID_1004.DeviceDesc=\"Tethwind\"\r\n";

// Builds a whole INF in this order: head, [Microsoft] with 1003 and then microsoftExtra, a blank
// line, [DeviceSession] with the given body, a blank line, and [Strings] with stringsExtra. For
// example, Inf(listed) lists only 1003, with DeviceCount=1.
std::string Inf(const std::string& deviceSession, const std::string& microsoftExtra = {},
                const std::string& stringsExtra = {})
{
    return kHead + kMicrosoft1003 + microsoftExtra + "\r\n[DeviceSession]\r\n" + deviceSession + "\r\n" +
           kStrings1003 + stringsExtra;
}

// Reads the binary value named IgnoreHWSerNum followed by the VID and PID run together (for
// example "4D8F1004") from the folder's Registry.ini. nullopt means the value was never written.
std::optional<std::vector<std::uint8_t>> UsbFlag(const fs::path& folder, const std::string& vidPid)
{
    return gw::ini::Registry(folder / "Registry.ini").ReadBinary(gw::ini::kUsbFlagsKey, "IgnoreHWSerNum" + vidPid);
}

class TethwindTest : public ConsoleTest {
protected:
    // The station's window edits the INF under Driver. The program's window uses
    // folder/Tethwind.inf instead, as a later test shows.
    fs::path InfPath() const { return folder / "Driver" / "Tethwind.inf"; }
    // Creates Driver first. Binary mode keeps CRLF and the UTF-16 bytes exactly as given.
    void WriteInf(const std::string& text)
    {
        fs::create_directories(InfPath().parent_path());
        std::ofstream(InfPath(), std::ios::binary) << text;
    }
    // Builds a station-hosted window whose reinstall callback always reports success. When a
    // counter is passed, each call adds one to it; with nullptr, calls are not counted.
    std::unique_ptr<TvclFormTethwind> MakeWindow(int* reinstalls = nullptr)
    {
        return std::make_unique<TvclFormTethwind>(TethwindHost::Station([reinstalls] {
            if (reinstalls)
                ++*reinstalls;
            return SetupOutcome{true, "installed"};
        }));
    }
};

} // namespace

// Each case writes its input, opens a fresh window, types VID and PID, clicks Add or Delete, and
// then compares the whole file and the whole log.
TEST_F(TethwindTest, GoldenInfEdits)
{
    struct Case {
        const char* what;
        std::string input;
        bool add;
        const char* vid;
        const char* pid;
        std::string output;
        std::vector<std::string> log;
    };
    // listed holds one pair. three holds three pairs, and the middle one is the 1004 that the
    // delete case removes.
    const std::string listed = "DeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003\r\n";
    const std::string three = "DeviceCount=3\r\n1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_4D8F&PID_1004\r\n"
                              "3=USB\\VID_1B2C&PID_00A1\r\n";
    // A listed pair leaves the file unchanged but still logs Completed. A missing DeviceCount is
    // appended after keys 1 and 2 as 3, with the new pair as key 3. Deleting renumbers the keys
    // after it (3 becomes 2) and drops the pair's [Microsoft] and [Strings] lines. In the prefix
    // case the &MI_00 entry survives as key 1, while the 1003 lines of both sections go. A
    // three-digit PID is refused and the file is left untouched.
    const Case cases[] = {
        {"a new pair beside a listed one", Inf(listed), true, "4D8F", "1004",
         Inf("DeviceCount=2\r\n1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_4D8F&PID_1004\r\n", kAdd1004Microsoft,
             kAdd1004Strings),
         {"Add VID/PID : 4D8F/1004", "Completed !!!"}},
        {"a listed pair", Inf(listed), true, "4D8F", "1003", Inf(listed), {"Completed !!!"}},
        {"DeviceCount missing, keys 1 and 2 present",
         Inf("1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_1B2C&PID_00A1\r\n"), true, "4D8F", "1004",
         Inf("1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_1B2C&PID_00A1\r\nDeviceCount=3\r\n3=USB\\VID_4D8F&PID_1004\r\n",
             kAdd1004Microsoft, kAdd1004Strings),
         {"Add VID/PID : 4D8F/1004", "Completed !!!"}},
        {"delete the second of three", Inf(three, kAdd1004Microsoft, kAdd1004Strings), false, "4D8F", "1004",
         Inf("DeviceCount=2\r\n1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_1B2C&PID_00A1\r\n"),
         {"Delete VID/PID : 4D8F/1004", "Completed !!!"}},
        {"delete one of two sharing a prefix",
         Inf("DeviceCount=2\r\n1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_4D8F&PID_1003&MI_00\r\n"), false, "4D8F",
         "1003", kHead + "[Microsoft]\r\n\r\n[DeviceSession]\r\nDeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003&MI_00\r\n\r\n"
                 "[Strings]\r\nMSFT=\"Mass-Production Tool\"\r\n",
         {"Delete VID/PID : 4D8F/1003", "Completed !!!"}},
        {"a three-digit PID", Inf(listed), true, "4D8F", "100", Inf(listed), {"VID/PID must have 4 digits"}},
    };
    for (const Case& c : cases) {
        WriteInf(c.input);
        auto window = MakeWindow();
        // Each case sets both fields, so nothing carries over from a window's defaults.
        window->vcledtVID.setText(c.vid);
        window->vcledtPID.setText(c.pid);
        (c.add ? window->vclbtnAdd : window->vclbtnDel).click();
        EXPECT_EQ(ReadFile(InfPath()), c.output) << c.what;
        std::vector<std::string> log = c.log;
        // Only an Add whose own log ends in success reaches the reinstall. The refused three-digit
        // Add ends in its error line and gets no extra entry.
        if (c.add && log.back() == "Completed !!!")
            log.push_back("Completed !!!");   // the station's reinstall
        EXPECT_EQ(window->vclMemoInfo.lines(), log) << c.what;
    }
    EXPECT_EQ(UsbFlag(folder, "4D8F100"), std::nullopt);   // the refused pair wrote nothing
}

// Windows tools often write the INF as UTF-16 with a byte-order mark: it is edited in its own
// encoding; one that does not decode is left as it is, and nothing claims to be done.
TEST_F(TethwindTest, Utf16InfIsEditedInItsOwnEncoding)
{
    // Encodes ASCII text as UTF-16LE: the FF FE byte-order mark, then each character followed by a
    // zero byte. A 10-character text therefore becomes 22 bytes.
    const auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += {c, '\0'};
        return out;
    };
    const std::string listed = "DeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003\r\n";
    const std::string two = "DeviceCount=2\r\n1=USB\\VID_4D8F&PID_1003\r\n2=USB\\VID_4D8F&PID_1004\r\n";
    // The expected result is the same edit as the ASCII case, re-encoded. This shows the mark and
    // the encoding are kept on write.
    WriteInf(utf16le(Inf(listed)));
    auto window = MakeWindow();
    // Only the PID is typed. The expected log shows the VID field starts out as 4D8F.
    window->vcledtPID.setText("1004");
    window->vclbtnAdd.click();
    EXPECT_EQ(ReadFile(InfPath()), utf16le(Inf(two, kAdd1004Microsoft, kAdd1004Strings)));
    EXPECT_EQ(window->vclMemoInfo.lines(),
              (std::vector<std::string>{"Add VID/PID : 4D8F/1004", "Completed !!!", "Completed !!!"}));
    // Delete uses the 1004 still in the field and brings the file back to its starting bytes. The
    // log holds only the Delete lines, so each click starts a new log.
    window->vclbtnDel.click();
    EXPECT_EQ(ReadFile(InfPath()), utf16le(Inf(listed)));
    EXPECT_EQ(window->vclMemoInfo.lines(), (std::vector<std::string>{"Delete VID/PID : 4D8F/1004", "Completed !!!"}));

    int reinstalls = 0;
    // The mark and whole UTF-16 units give an even byte count. One extra byte makes the count odd,
    // so the text cannot decode.
    const std::string broken = utf16le(Inf(listed)) + "\x0D";   // an odd length
    WriteInf(broken);
    window = MakeWindow(&reinstalls);
    // Both buttons are tried on the same window. Each leaves the bytes as they were and replaces
    // the log with the single refusal line.
    for (gwf::Button* button : {&window->vclbtnAdd, &window->vclbtnDel}) {
        button->click();
        EXPECT_EQ(ReadFile(InfPath()), broken) << button->name();
        EXPECT_EQ(window->vclMemoInfo.lines(),
                  (std::vector<std::string>{"Tethwind.inf is not valid UTF-16 text: left unchanged"}))
            << button->name();
    }
    // Neither edit succeeded, so the reinstall callback was never called.
    EXPECT_EQ(reinstalls, 0);
}

TEST_F(TethwindTest, KeyFilter)
{
    // Each pair is a typed key and what FilterHexKey returns for it. Lowercase hex letters are
    // upper-cased; digits, uppercase hex and backspace pass through. 0 means the key is dropped:
    // 'g', 'G', '-' and space.
    const std::pair<char, char> keys[] = {{'a', 'A'}, {'f', 'F'}, {'0', '0'}, {'9', '9'}, {'C', 'C'},
                                          {'\b', '\b'}, {'g', 0},   {'-', 0},   {'G', 0},   {' ', 0}};
    for (const auto& [key, kept] : keys)
        EXPECT_EQ(TvclFormTethwind::FilterHexKey(key), kept) << int(key);
    auto window = MakeWindow();
    window->vcledtVID.setText("");
    // Typing through the filter drops '-' and 'g' and upper-cases the rest: "4d-g8f" becomes
    // "4D8F".
    window->vcledtVID.userType("4d-g8f");
    EXPECT_EQ(window->vcledtVID.text(), "4D8F");
    // Focus is only checked on a shown window whose active control is VID.
    window->show();
    window->setActiveControl(&window->vcledtVID);
    // Enter in VID moves focus to PID and adds nothing to the text.
    window->vcledtVID.userType("\r");
    EXPECT_EQ(window->activeControl(), &window->vcledtPID);
    EXPECT_EQ(window->vcledtVID.text(), "4D8F");
}

TEST_F(TethwindTest, StationAddReinstallsThroughTheMainWindowDeleteDoesNot)
{
    TvclMainForm& f = Make();
    WriteInf(Inf("DeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003\r\n"));
    // The window comes from the same factory the main form uses, so Add goes through the main
    // window's host calls.
    auto window = MakeStationDriverInfWindow(f);
    auto& inf = static_cast<TvclFormTethwind&>(*window);
    // The station's window has a fixed caption, a fixed border and no minimise or maximise
    // buttons.
    EXPECT_EQ(inf.caption(), "Quorin Driver Update");
    EXPECT_FALSE(inf.sizeable());
    EXPECT_FALSE(inf.minMaxButtons());
    inf.vcledtPID.setText("1004");
    // calls is cleared so only the Add's host calls are recorded. The Add uninstalls and then
    // installs the vendor driver, asking IsFilterDriverMode before each step.
    calls.clear();
    inf.vclbtnAdd.click();
    EXPECT_EQ(calls, (std::vector<std::string>{"IsFilterDriverMode", "UninstallVendorDriver", "IsFilterDriverMode",
                                               "InstallVendorDriver"}));
    EXPECT_EQ(inf.vclMemoInfo.lines(),
              (std::vector<std::string>{"Add VID/PID : 4D8F/1004", "Completed !!!", "Completed !!!"}));
    // A successful Add writes 1 for the pair's registry value and sets g_UseVendorDriver to 1.
    EXPECT_EQ(UsbFlag(folder, "4D8F1004"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(g_UseVendorDriver, 1);
    EXPECT_TRUE(inf.borderIcons());

    calls.clear();
    // Delete makes no host calls and writes 0 for the value rather than leaving it at 1.
    inf.vclbtnDel.click();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(UsbFlag(folder, "4D8F1004"), (std::vector<std::uint8_t>{0}));
    // The global is put back so later tests start with it at 0.
    g_UseVendorDriver = 0;
}

TEST_F(TethwindTest, StationWithoutTheInfReinstallsNothingAndClaimsNothing)
{
    int reinstalls = 0;
    auto window = MakeWindow(&reinstalls);
    // Add with no INF only logs the not-found line.
    window->vclbtnAdd.click();
    EXPECT_EQ(window->vclMemoInfo.lines(), (std::vector<std::string>{"Cann't find Tethwind.inf !"}));
    EXPECT_EQ(reinstalls, 0);
    // The registry value for 4D8F1003 is still written as 1, which shows the fields start at 4D8F
    // and 1003. The INF is not created.
    EXPECT_EQ(UsbFlag(folder, "4D8F1003"), (std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(fs::exists(InfPath()));

    // A reinstall that fails is reported, not "Completed !!!".
    WriteInf(Inf("DeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003\r\n"));
    // 1003 is already listed, so the edit logs only Completed. The failing reinstall's text then
    // takes the place of the second Completed.
    TvclFormTethwind failing(TethwindHost::Station([] { return SetupOutcome{false, "Vendor driver not installed: why"}; }));
    failing.vclbtnAdd.click();
    EXPECT_EQ(failing.vclMemoInfo.lines(),
              (std::vector<std::string>{"Completed !!!", "Vendor driver not installed: why"}));
}

TEST_F(TethwindTest, AddAndDeleteCaptionsFollowTheLanguageFile)
{
    // A language file whose [InfUpdate] keys are named after the buttons.
    const fs::path cht = folder / "Configuration Files" / "Lang" / "CHT.ini";
    fs::create_directories(cht.parent_path());
    // The captions are UTF-8 text, written in binary so the bytes reach the file unchanged.
    std::ofstream(cht, std::ios::binary) << "[InfUpdate]\r\nvclbtnAdd=新增\r\nvclbtnDel=刪除\r\n";
    auto window = MakeWindow();
    ApplyInfUpdateLanguage(*window, cht);
    EXPECT_EQ(window->vclbtnAdd.caption(), "新增");
    EXPECT_EQ(window->vclbtnDel.caption(), "刪除");
    // A missing file leaves the captions as they were.
    ApplyInfUpdateLanguage(*window, folder / "missing.ini");
    EXPECT_EQ(window->vclbtnAdd.caption(), "新增");
    // The default open mode truncates, so the file now has no [InfUpdate] section. Applying it
    // puts back the English defaults.
    std::ofstream(cht, std::ios::binary) << "[Other]\r\n";
    ApplyInfUpdateLanguage(*window, cht);
    EXPECT_EQ(window->vclbtnAdd.caption(), "Add");
    EXPECT_EQ(window->vclbtnDel.caption(), "Delete");
}

TEST_F(TethwindTest, TheProgramsWindowEditsItsOwnInfAndLosesMinMaxAfterAdd)
{
    // The program-hosted window is sizeable and has minimise and maximise buttons until its first
    // Add.
    TvclFormTethwind window(TethwindHost::Program());
    EXPECT_EQ(window.caption(), "vclFormTethwind");
    EXPECT_TRUE(window.sizeable());
    EXPECT_TRUE(window.minMaxButtons());
    window.show();
    const std::vector<gwf::Component*> order = window.tabOrder();
    const auto at = [&](gwf::Component* c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
    // In this window Delete comes before Add in the tab order.
    EXPECT_LT(at(&window.vclbtnDel), at(&window.vclbtnAdd));

    // Even with no INF found, Add writes the registry value for the default pair. It also drops
    // the minimise and maximise buttons while keeping the other border icons.
    window.vclbtnAdd.click();
    EXPECT_EQ(window.vclMemoInfo.lines(), (std::vector<std::string>{"Cann't find Tethwind.inf !"}));
    EXPECT_EQ(UsbFlag(folder, "4D8F1003"), (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(window.borderIcons());
    EXPECT_FALSE(window.minMaxButtons());

    // The program's INF lies directly in the folder. This minimal file has only [DeviceSession],
    // with a count of 0.
    std::ofstream(folder / "Tethwind.inf", std::ios::binary) << "[DeviceSession]\r\nDeviceCount=0\r\n";
    window.vclbtnAdd.click();
    // Only one Completed is logged, because the program host has no reinstall step.
    EXPECT_EQ(window.vclMemoInfo.lines(), (std::vector<std::string>{"Add VID/PID : 4D8F/1003", "Completed !!!"}));
    EXPECT_NE(ReadFile(folder / "Tethwind.inf").find("1=USB\\VID_4D8F&PID_1003\r\n"), std::string::npos);
}

// On a real window system: Inf Update opens its window at 250,200, and the window stays shown, modal
// and in place through Add (which changes its title bar) and Delete; drawn after Add. The program's
// window, its only one, stays shown too.
TEST(TethwindX11, WindowStaysShownInPlaceThroughAddAndDelete)
{
#if defined(__SANITIZE_THREAD__)
    // The skip happens before any Qt object is created.
    GTEST_SKIP() << "Qt rendering is not checked under ThreadSanitizer";
#endif
    // The temporary folder becomes the station folder. Both INF locations are written so each
    // window finds its own file.
    const fs::path folder = MakeTempFolder("gw_tethwind_x11");
    gw::os::setStationFolder(folder);
    const std::string inf = "[DeviceSession]\r\nDeviceCount=1\r\n1=USB\\VID_4D8F&PID_1003\r\n";
    fs::create_directories(folder / "Driver");
    std::ofstream(folder / "Driver" / "Tethwind.inf", std::ios::binary) << inf;
    std::ofstream(folder / "Tethwind.inf", std::ios::binary) << inf;
    {
        // The application lives in an inner block, so it is destroyed before the station folder is
        // reset and removed.
        gw::qt::QtApplication app;
        gwf::ScriptedDialogs dialogs;
        app.setDialogs(&dialogs);
        // Clicks each button through its real Qt widget and processes events. It then checks that
        // the frame is still visible, has the same geometry and has the expected modality, and
        // that the log contains Completed. Only after Add does it check the layout and save a
        // screenshot, removing any older file first so a stale one cannot pass.
        const auto addAndDelete = [&](TvclFormTethwind& window, Qt::WindowModality modality, const char* png) {
            QWidget* frame = app.view(window).widget();
            ASSERT_TRUE(frame->isVisible());
            const QRect geometry = frame->geometry();
            window.vcledtPID.setText("1004");
            for (gwf::Button* button : {&window.vclbtnAdd, &window.vclbtnDel}) {
                qobject_cast<QPushButton*>(app.view(window).widgetFor(*button))->click();
                app.processMessages();
                EXPECT_TRUE(frame->isVisible()) << button->name();
                EXPECT_EQ(frame->geometry(), geometry) << button->name();
                EXPECT_EQ(frame->windowModality(), modality) << button->name();
                EXPECT_TRUE(HasLine(window.vclMemoInfo.lines(), "Completed !!!")) << button->name();
                if (button == &window.vclbtnAdd) {
                    EXPECT_EQ(gw::qt::LayoutReport(gw::qt::CheckLayout(app.view(window))), "") << png;
                    const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
                    fs::create_directories(dir);
                    fs::remove(dir / png);
                    EXPECT_TRUE(app.view(window).savePng(QString::fromStdString((dir / png).string()))) << png;
                }
            }
        };

        // The main form's Inf Update item builds its window through the station factory.
        TvclMainForm main(std::make_unique<NullSystemSetup>());
        main.SetDriverInfWindowFactory(MakeStationDriverInfWindow);
        dialogs.clear();
        int shown = 0;
        // The handler runs while the window is shown modally, so all checks happen inside it.
        // Returning mrOk closes the window.
        dialogs.answerModal([&](gwf::Form& form) {
            ++shown;
            auto& window = static_cast<TvclFormTethwind&>(form);
            EXPECT_EQ(app.view(window).widget()->frameGeometry().topLeft(), QPoint(250, 200));
            addAndDelete(window, Qt::ApplicationModal, "tethwind_after_add.png");
            return gwf::mrOk;
        });
        main.vclInfUpdate.click();
        // Exactly one modal window was shown for the click.
        EXPECT_EQ(shown, 1);

        // The program's window is shown non-modally, so it is checked with Qt::NonModal.
        TvclFormTethwind program(TethwindHost::Program());
        program.show();
        app.processMessages();
        addAndDelete(program, Qt::NonModal, "tethwind_program_after_add.png");
        program.hide();
        // dialogs was declared after app, so it is destroyed first. Detaching it keeps the
        // application from holding a pointer to it.
        app.setDialogs(nullptr);
    }
    gw::os::setStationFolder({});
    fs::remove_all(folder);
}

TEST(TethwindRender, BothWindowsReadWellOffscreen)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt rendering is not checked under ThreadSanitizer";
#endif
    // Each rendering test uses its own temporary station folder.
    const fs::path folder = MakeTempFolder("gw_tethwind_qt");
    gw::os::setStationFolder(folder);
    gw::qt::QtApplication app;
    const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    // The station host gets an empty reinstall callback. The fresh folder has no INF, so Add stops
    // at the not-found line before any reinstall, as the no-INF test shows.
    const std::pair<TethwindHost, const char*> hosts[] = {{TethwindHost::Station({}), "tethwind_main.png"},
                                                          {TethwindHost::Program(), "tethwind_program.png"}};
    for (const auto& [host, name] : hosts) {
        TvclFormTethwind window(host);
        window.vclbtnAdd.click();   // a log line to draw
        window.show();
        app.processMessages();
        EXPECT_EQ(gw::qt::LayoutReport(gw::qt::CheckLayout(app.view(window))), "") << name;
        // The title bar follows the window: after Add the system menu and close, no minimise or maximise.
        const Qt::WindowFlags flags = app.view(window).widget()->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowSystemMenuHint) << name;
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << name;
        // Only the program's window is checked for focus order: PID, then Delete, then Add,
        // matching its tab order.
        if (host.kind == TethwindHost::Kind::Program) {
            QWidget* del = app.view(window).widgetFor(window.vclbtnDel);
            QWidget* add = app.view(window).widgetFor(window.vclbtnAdd);
            EXPECT_EQ(app.view(window).widgetFor(window.vcledtPID)->nextInFocusChain(), del);
            EXPECT_EQ(del->nextInFocusChain(), add);
        }
        const fs::path png = dir / name;
        fs::remove(png);
        // The image is saved and then loaded again, so a file that cannot be read as an image
        // fails the test.
        ASSERT_TRUE(app.view(window).savePng(QString::fromStdString(png.string()))) << name;
        EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull()) << name;
        window.hide();
    }
    gw::os::setStationFolder({});
    fs::remove_all(folder);
}

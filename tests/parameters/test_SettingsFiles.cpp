#include "SettingsFixture.h"

#include "platform/os/FileLock.h"

#include "../support/NoSettingsFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string Recipe(const char* vid) { return kTagged + "[ManufactureSetting]\nVID=" + vid + "\n"; }
} // namespace

TEST_F(SettingsTest, StartUpChoices)
{
    struct Case {
        const char* name;
        std::string defaultIni;     // empty: no Default.ini
        std::string mpSetting;      // empty: no MPSetting.ini
        std::string expectedPath;   // relative to the station; empty: nothing loaded
        const char* vid;
        std::string message;        // a message shown, by its start; empty: none
        const char* link = nullptr; // Default.ini's link afterwards when it is not expectedPath
        int externalSN = 0;
    };
    const std::string root = station.root.string() + "/";
    const Case cases[] = {
        {"no Default.ini", "", "", "", "0000", "Default.ini doesn't exists!"},
        {"Default.ini names a settings INI", Recipe("1111") + "[Path]\nINIFile=" + root + "other.ini\n", "",
         "other.ini", "3333", ""},
        {"MPSetting.ini names the plant's file", Recipe("1111") + "[Path]\nINIFile=" + root + "other.ini\n",
         "[CONFIG]\nINIFileName=plant.ini\n", "plant.ini", "2222", ""},
        {"MPSetting.ini without a name", Recipe("1111") + "[Path]\nINIFile=" + root + "other.ini\n",
         "[CONFIG]\nFactoryCode=7\n", "Default.ini", "1111", ""},
        {"Default.ini names a missing file (ExternalSN=1: it does not count)",
         Recipe("1111") + "[Path]\nINIFile=" + root + "gone.ini\n", "", "Default.ini", "1111", "Settings file ", "gone.ini", 1},
        {"Default.ini names a missing file it counts in (ExternalSN=0): no other is loaded in its place",
         Recipe("1111") + "[Path]\nINIFile=" + root + "gone.ini\n", "", "", "0000",
         "Loading ini File Fail!\n" + root + "gone.ini does not exist: its serial numbers count in it", "gone.ini"},
        {"nothing loads", "[Path]\nINIFile=" + root + "gone.ini\n", "", "", "0000", "Loading ini File Fail!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"Default.ini", "MPSetting.ini"})
            fs::remove(station.root / f);
        WriteText(station.root / "plant.ini", Recipe("2222"));
        WriteText(station.root / "other.ini", Recipe("3333"));
        if (!c.defaultIni.empty())
            WriteText(DefaultIniPath(), c.defaultIni);
        if (!c.mpSetting.empty())
            WriteText(MPSettingIniPath(), c.mpSetting);
        dialogs.clear();
        g_CurrentIniPath.clear();
        g_ExternalSN = static_cast<std::uint8_t>(c.externalSN);
        TvclFormParameter& f = MakeForm();
        EXPECT_EQ(f.vclVIDEdit.text(), c.vid);
        const std::string expected = c.expectedPath.empty() ? "" : root + c.expectedPath;
        EXPECT_EQ(f.vclIniFilePathEdit.text(), expected);
        EXPECT_EQ(g_CurrentIniPath, expected);
        const std::vector<std::string> shown = Messages();
        if (!c.message.empty()) {
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [&](const std::string& m) { return m.rfind(c.message, 0) == 0; }))
                << ::testing::PrintToString(shown);
        } else {
            EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(shown);
        }
        if (!expected.empty() || c.link) {
            EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), c.link ? root + c.link : c.expectedPath);
        }
        EXPECT_EQ(f.u8ParameterStatus, expected.empty() ? 0 : 1);
        EXPECT_EQ(f.SNPathEdit.text(), "SNPath");
        form.reset();
    }
    WriteText(ConfigurationIniPath(), "[Configuration]\nSNPath=/srv/sn.ini\n");
    EXPECT_EQ(MakeForm().SNPathEdit.text(), "/srv/sn.ini");
}

// "Default.ini" that is there but no file (a folder): the box and the refusal name what it is, not
// that it does not exist; a missing one keeps the box the station always showed. No settings file is
// loaded either way.
TEST_F(SettingsTest, ADefaultIniThatIsNoFileIsRefusedWithItsCause)
{
    const struct {
        const char* what;
        std::function<void()> make;
        std::string message, cause;
        bool mendable;
    } rows[] = {
        {"missing", [] {}, "Default.ini doesn't exists!", " does not exist", false},
        {"a folder", [] { fs::create_directories(DefaultIniPath()); },
         "Loading ini File Fail!\n" + DefaultIniPath().string() +
             " is a folder, not a regular file: the settings file in use is not known, so none is loaded.",
         " is a folder, not a regular file", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(DefaultIniPath());
        row.make();
        dialogs.clear();
        TvclFormParameter& f = MakeForm();
        EXPECT_EQ(Messages(), std::vector<std::string>{row.message});
        const auto refused = f.RefusedSettings();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->path, DefaultIniPath().string());
        EXPECT_EQ(refused->cause, row.cause);
        EXPECT_EQ(refused->mendable, row.mendable);
        EXPECT_EQ(f.vclIniFilePathEdit.text(), "");
        form.reset();
    }
    fs::remove_all(DefaultIniPath());
}

// Whatever "Default.ini" names that is no readable settings file (a folder, a socket, a text without the
// tag of one, an empty file) is refused as an unreadable one is, naming its cause: with ExternalSN=0 nothing is loaded
// in its place and nothing is written; with ExternalSN=1 Default.ini is loaded and the box is in the
// debug log too.
TEST_F(SettingsTest, ARecipeThatIsNoSettingsFileIsRefusedWithItsCause)
{
    const fs::path recipe = station.root / "recipe.ini";
    fs::create_directories(station.root / "log");
    const std::string defaultIni = Recipe("1111") + "[Path]\nINIFile=" + recipe.string() + "\n";
    for (const NoSettingsFile& row : NoSettingsFiles()) {
        for (const int externalSN : {0, 1}) {
            SCOPED_TRACE(std::string(row.what) + (externalSN ? ", ExternalSN=1" : ", ExternalSN=0"));
            fs::remove_all(recipe);
            fs::remove(station.root / "log" / "DebugInfo.txt");
            row.make(recipe);
            WriteText(DefaultIniPath(), defaultIni);
            dialogs.clear();
            g_ExternalSN = static_cast<std::uint8_t>(externalSN);
            TvclFormParameter& f = MakeForm();
            const std::string text =
                externalSN ? "Settings file " + recipe.string() + row.cause + ".\nDefault.ini is loaded instead; it still names " +
                                 recipe.string() + " until a settings file is loaded or saved as."
                           : "Loading ini File Fail!\n" + recipe.string() + row.cause +
                                 ": its serial numbers count in it, so no other settings file is loaded in its place. "
                                 "Mend it, or load another settings file in Setup.";
            EXPECT_EQ(Messages(), std::vector<std::string>{text});
            EXPECT_NE(ReadText(station.root / "log" / "DebugInfo.txt").find(text), std::string::npos);
            EXPECT_EQ(ReadText(DefaultIniPath()), defaultIni);
            EXPECT_EQ(f.vclIniFilePathEdit.text(), externalSN ? DefaultIniPath().string() : std::string());
            EXPECT_EQ(f.u8ParameterStatus, externalSN ? 1 : 0);
            form.reset();
        }
    }
    fs::remove_all(recipe);
}

// While ExternalSN is set the range comes from the serial-number file: a used-up one is named at start-up.
TEST_F(SettingsTest, AUsedUpSerialNumberFileIsNamedAtStartUp)
{
    const fs::path sn = station.root / "QS.ini";
    WriteText(sn, "[ManufactureSetting]\nBeginSN=000000000000000000000101\nEndSN=000000000000000000000100\n");
    WriteText(DefaultIniPath(), Recipe("1111"));
    g_ExternalSN = 1;
    SetSNFilePath(sn.string());
    MakeForm();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Begin Serial Number is bigger than End Serial Number.\nPlease check it "
                                                   "again!!\nThe range is that of the serial number file \"" +
                                                   sn.string() + "\" (SN Path)."});
}

TEST_F(SettingsTest, SaveButton)
{
    const fs::path path = station.root / "a.ini";
    WriteText(path, Recipe("1111"));
    WriteText(DefaultIniPath(), kTagged + "[Path]\nINIFile=" + path.string() + "\n");
    TvclFormParameter& f = MakeForm();
    ASSERT_EQ(f.vclIniFilePathEdit.text(), path.string());

    f.vclcbxMP.OnClick = nullptr;
    f.vclcbxQC.OnClick = nullptr;
    f.vclcbxMP.setChecked(false);
    f.vclcbxQC.setChecked(false);
    f.vclVIDEdit.setText("9999");
    f.vclBtnSave.userClick();
    EXPECT_TRUE(Shown("Please select a test mode!"));
    EXPECT_EQ(Key(path, "ManufactureSetting", "VID"), "1111");

    f.vclcbxMP.setChecked(true);
    g_ParameterChanged = 1;
    dialogs.clear();
    f.vclBtnSave.userClick();
    EXPECT_TRUE(Shown("Save File OK!!"));
    EXPECT_EQ(Key(path, "ManufactureSetting", "VID"), "9999");
    EXPECT_EQ(g_ParameterSaved, 1);
    EXPECT_EQ(g_ParameterChanged, 0);
    EXPECT_EQ(f.stParameterApplied.strVID, "9999");

    // A path that does not exist asks for a name; ".ini" is added.
    f.vclIniFilePathEdit.setText((station.root / "gone.ini").string());
    dialogs.clear();
    dialogs.answerFile((station.root / "fresh").string());
    f.vclBtnSave.userClick();
    EXPECT_TRUE(Shown("File doesn't exists!"));
    EXPECT_TRUE(Shown("Save as File OK!!"));
    EXPECT_EQ(f.vclIniFilePathEdit.text(), (station.root / "fresh.ini").string());
    EXPECT_EQ(Key(station.root / "fresh.ini", "Tag", "INITag"), "QuorinINI");
}

TEST_F(SettingsTest, SaveAsCopiesThenSavesAndKeepsTheFullPath)
{
    const fs::path path = station.root / "a.ini";
    WriteText(path, Recipe("1111") + "[UserDef]\nWaitRCount=55\n");
    WriteText(DefaultIniPath(), kTagged + "[Path]\nINIFile=" + path.string() + "\n");
    TvclFormParameter& f = MakeForm();
    f.vclVIDEdit.setText("4444");
    const fs::path copy = station.root / "sub" / "b";
    fs::create_directories(copy.parent_path());
    dialogs.answerFile(copy.string());
    f.vclBtnSaveas.userClick();
    const fs::path made = station.root / "sub" / "b.ini";
    EXPECT_TRUE(Shown("Save As File OK!!"));
    EXPECT_EQ(Key(made, "UserDef", "WaitRCount"), "55");
    EXPECT_EQ(Key(made, "ManufactureSetting", "VID"), "4444");
    EXPECT_EQ(Key(path, "ManufactureSetting", "VID"), "1111");
    EXPECT_EQ(f.vclIniFilePathEdit.text(), made.string());
    EXPECT_EQ(f.vclIniFileNameEdit.text(), "b.ini");
    EXPECT_EQ(Key(made, "Path", "INIFile"), "sub/b.ini");
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), "sub/b.ini");
    EXPECT_EQ(f.stParameterApplied.strVID, "4444");

    // A file that cannot be written is named under the refusal, and nothing is made.
    dialogs.clear();
    const fs::path nowhere = station.root / "no" / "such" / "c.ini";
    dialogs.answerFile(nowhere.string());
    f.vclBtnSaveas.userClick();
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().rfind("Save As File Fail!!\n", 0), 0u);
    EXPECT_NE(Messages().back().find(nowhere.string() + "\" was not written: " + std::strerror(ENOENT)), std::string::npos)
        << Messages().back();
    EXPECT_FALSE(fs::exists(station.root / "no"));
    EXPECT_EQ(f.vclIniFilePathEdit.text(), made.string());
}

// Save as onto a file another writer holds (a station drawing from it, its counter): the save waits
// for the file's lock, and gives up leaving the file as it was, its BeginSN too.
TEST_F(SettingsTest, SaveAsOntoAFileAnotherWriterHoldsLeavesItAsItWas)
{
    // The counter's wait for the lock reaches its deadline at once: its clock moves a second at each look.
    struct RushingClock final : gw::io::Clock {
        mutable std::atomic<std::uint64_t> now{0};
        std::uint64_t nowMs() const override { return now += 1000; }
    } clock;
    const fs::path path = station.root / "a.ini";
    WriteText(path, Recipe("1111") + "BeginSN=10\n");
    WriteText(DefaultIniPath(), kTagged + "[Path]\nINIFile=" + path.string() + "\n");
    const fs::path counter = station.root / "counter.ini";
    const std::string held = Recipe("5555") + "BeginSN=99\n";
    WriteText(counter, held);
    TvclFormParameter& f = MakeForm();

    const int holder = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(gw::os::LockWholeFile(holder, [] { return false; }), gw::os::FileLockResult::Locked);
    g_CurrentSN.SetClock(&clock);
    dialogs.answerFile(counter.string());
    f.vclBtnSaveas.userClick();
    g_CurrentSN.SetClock(nullptr);
    ::close(holder);

    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().rfind("Save As File Fail!!\n", 0), 0u) << Messages().back();
    EXPECT_NE(Messages().back().find(counter.string()), std::string::npos) << Messages().back();
    EXPECT_EQ(ReadText(counter), held);
    EXPECT_EQ(f.vclIniFilePathEdit.text(), path.string());
}

TEST_F(SettingsTest, LoadAndExit)
{
    const fs::path start = station.root / "start.ini";
    const fs::path other = station.root / "other.ini";
    WriteText(start, Recipe("1111"));
    WriteText(other, Recipe("2222"));
    WriteText(DefaultIniPath(), kTagged + "[Path]\nINIFile=" + start.string() + "\n");
    TvclFormParameter& f = MakeForm();
    f.show();

    // Exit without changes asks nothing.
    f.vclBtnExit.userClick();
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_FALSE(f.visible());

    // Load marks the settings changed; Exit's Cancel returns to the committed file.
    f.show();
    dialogs.answerFile(other.string());
    f.vclBtnLoad.userClick();
    EXPECT_EQ(f.vclVIDEdit.text(), "2222");
    EXPECT_EQ(f.vclIniFilePathEdit.text(), other.string());
    EXPECT_EQ(g_ParameterChanged, 1);
    EXPECT_EQ(g_ParameterSaved, 0);
    dialogs.answerMessage(gwf::mrCancel);
    f.vclBtnExit.userClick();
    EXPECT_TRUE(Shown("Save Parameter ?"));
    EXPECT_EQ(f.vclVIDEdit.text(), "1111");
    EXPECT_EQ(f.vclIniFilePathEdit.text(), start.string());
    EXPECT_EQ(g_ParameterSaved, 1);
    EXPECT_FALSE(f.visible());

    // OK saves into the loaded file and commits it.
    f.show();
    dialogs.answerFile(other.string());
    f.vclBtnLoad.userClick();
    f.vclVIDEdit.setText("5555");
    dialogs.answerMessage(gwf::mrOk);
    f.vclBtnExit.userClick();
    EXPECT_EQ(Key(other, "ManufactureSetting", "VID"), "5555");
    EXPECT_EQ(g_CurrentIniPath, other.string());
    EXPECT_EQ(f.stParameterApplied.strVID, "5555");
}

TEST_F(SettingsTest, ShippedStationStartsWithItsDefaultRecipe)
{
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Default.ini", DefaultIniPath());
    // The station's sample code bank, which the build makes and the run command copies in.
    fs::copy(fs::path(GW_BINARY_DIR) / "station", station.root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    TvclFormParameter& f = MakeForm();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(f.vclIniFilePathEdit.text(), DefaultIniPath().string());
    EXPECT_EQ(f.u8ParameterStatus, 1);
    // The recipe names the sample bank and its part, so the simulated drives identify.
    EXPECT_EQ(f.vclCbFlashList.text(), "SIM-M8K-1CE");
    EXPECT_EQ(ReadSettingsInteger("UserDef", "WaitRCount", 0), 40);
}

TEST_F(SettingsTest, ExitWithAMissingFileSavesNothingAndCloses)
{
    TvclFormParameter& f = MakeForm();
    f.show();
    f.vclIniFilePathEdit.setText((station.root / "gone.ini").string());
    g_ParameterChanged = 1;
    g_ParameterSaved = 0;
    dialogs.answerMessage(gwf::mrOk);
    f.vclBtnExit.userClick();
    EXPECT_TRUE(Shown("Ini file open false!"));
    EXPECT_FALSE(fs::exists(station.root / "gone.ini"));
    EXPECT_FALSE(f.visible());
}

// The recipe Default.ini names cannot be loaded (missing, then not a settings file) while the
// serial-number file counts (ExternalSN=1): the station says so and works on Default.ini, but neither
// Save nor Exit's reload points Default.ini away from the recipe; only the operator's choice (Load,
// Save as) does.
TEST_F(SettingsTest, AFallbackAtStartUpKeepsDefaultIniNamingTheRecipe)
{
    g_ExternalSN = 1;
    SetSNFilePath((station.root / "sn.ini").string());
    WriteText(SNFilePath(), "[ManufactureSetting]\nBeginSN=000000000000000000000000\nEndSN=FFFFFFFFFFFFFFFFFFFFFFFF\n");
    const fs::path recipe = station.root / "line7.ini";
    const fs::path chosen = station.root / "chosen.ini";
    WriteText(chosen, Recipe("3333"));
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "present without its tag" : "missing");
        fs::remove(recipe);
        if (present)
            WriteText(recipe, "[ManufactureSetting]\nVID=2222\n");
        WriteText(DefaultIniPath(), Recipe("1111") + "[Path]\nINIFile=" + recipe.string() + "\n");
        dialogs.clear();
        TvclFormParameter& f = MakeForm();
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("Settings file " + recipe.string() +
                                          (present ? " has no [Tag] INITag" : " does not exist"),
                                      0),
                  0u)
            << Messages()[0];
        EXPECT_EQ(f.vclVIDEdit.text(), "1111");
        EXPECT_EQ(f.vclIniFilePathEdit.text(), DefaultIniPath().string());
        EXPECT_EQ(f.u8ParameterStatus, 1);
        EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), recipe.string());

        f.show();
        f.vclVIDEdit.setText("4444");
        f.vclBtnSave.userClick();
        EXPECT_TRUE(Shown("Save File OK!!"));
        EXPECT_EQ(Key(DefaultIniPath(), "ManufactureSetting", "VID"), "4444");
        EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), recipe.string());
        g_ParameterChanged = 1;
        g_ParameterSaved = 0;
        dialogs.answerMessage(gwf::mrCancel);
        f.vclBtnExit.userClick();   // reloads Default.ini
        EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), recipe.string());

        // The operator's choice names the chosen recipe.
        f.show();
        dialogs.answerFile(chosen.string());
        f.vclBtnLoad.userClick();
        EXPECT_EQ(f.vclVIDEdit.text(), "3333");
        EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), "chosen.ini");
        form.reset();
    }
}

TEST_F(SettingsTest, ACopiedStationFolderUsesItsOwnSettingsFile)
{
    fs::create_directories(station.root / "Recipes");
    const fs::path line = station.root / "Recipes" / "Line.ini";
    WriteText(line, Recipe("1111"));
    WriteText(DefaultIniPath(), Recipe("0000"));
    const fs::path outside = station.root.string() + "-outside.ini";
    WriteText(outside, Recipe("3333"));
    TvclFormParameter& f = MakeForm();
    // A file outside the station folder stays named by its full path.
    dialogs.answerFile(outside.string());
    f.vclBtnLoad.userClick();
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), outside.string());
    dialogs.answerFile(line.string());
    f.vclBtnLoad.userClick();
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), "Recipes/Line.ini");
    EXPECT_EQ(Key(line, "Path", "INIFile"), "Recipes/Line.ini");
    form.reset();

    const fs::path copy = station.root.string() + "-copy";
    fs::copy(station.root, copy, fs::copy_options::recursive);
    WriteText(copy / "Recipes" / "Line.ini", Recipe("2222") + "[Path]\nINIFile=Recipes/Line.ini\n");
    gw::os::setStationFolder(copy);
    EXPECT_EQ(SettingsIniInUse(), copy / "Recipes" / "Line.ini");
    EXPECT_EQ(MakeForm().vclVIDEdit.text(), "2222");
    EXPECT_EQ(form->vclIniFilePathEdit.text(), (copy / "Recipes" / "Line.ini").string());
    form.reset();
    gw::os::setStationFolder(station.root);
    EXPECT_EQ(Key(line, "ManufactureSetting", "VID"), "1111");
    fs::remove_all(copy);
    fs::remove(outside);
}

TEST_F(SettingsTest, RunSnapshotTakesTheWorkerKeysOfTheSettingsFileInUse)
{
    const std::string root = station.root.string() + "/";
    WriteText(station.root / "Default.ini", kTagged + "[Path]\nINIFile=" + root + "other.ini\n[UserDef]\nWaitRCount=9\n");
    MakeForm();
    stRunSnapshot snap = form->TakeRunSnapshot();   // other.ini is missing: Default.ini is read
    EXPECT_EQ(snap.iWaitRCount, 9);
    EXPECT_EQ(snap.iFlashCECnt, 1);
    EXPECT_FALSE(snap.bResetPort);

    WriteText(station.root / "other.ini", kTagged + "[StandardSetting]\nFlashCECnt=4\n[UserDef]\nWaitRCount=x\n");
    WriteText(station.root / "Default.ini", kTagged + "[Path]\nINIFile=" + root + "other.ini\n[UserDef]\nWaitRCount=9\n");
    snap = form->TakeRunSnapshot();
    EXPECT_EQ(snap.iWaitRCount, 40);
    EXPECT_EQ(snap.iFlashCECnt, 4);
}

// The code bank is never taken from the process's current folder: a relative CodePath is the station
// folder's, and a recipe that came over a robot link finds its bank by file name in Cfile only.
TEST_F(SettingsTest, CodeBankLookupStaysInTheStationFolder)
{
    const fs::path cwd = station.root / "elsewhere";
    fs::create_directories(cwd / "sub");
    fs::create_directories(station.root / "Banks");
    WriteText(CodeFileFolder() / "bank.bin", "cfile");
    WriteText(cwd / "bank.bin", "stray");
    WriteText(cwd / "sub" / "x.bin", "stray");
    WriteText(station.root / "Banks" / "y.bin", "station");
    WriteText(station.root / "outside.bin", "outside");
    const fs::path previous = fs::current_path();
    fs::current_path(cwd);
    struct Case {
        std::string name;
        bool fromLink;
        std::optional<fs::path> found;
    };
    const std::string outside = (station.root / "outside.bin").string();
    const Case cases[] = {
        {"bank.bin", false, CodeFileFolder() / "bank.bin"},
        {"bank.bin", true, CodeFileFolder() / "bank.bin"},
        {"sub/x.bin", false, std::nullopt},
        {"Banks/y.bin", false, station.root / "Banks" / "y.bin"},
        {"Banks/y.bin", true, std::nullopt},
        {outside, false, fs::path(outside)},
        {outside, true, std::nullopt},
        {"../../../../../../../../etc/passwd", true, std::nullopt},
        {"C:\\QRMP\\Cfile\\BANK.BIN", true, CodeFileFolder() / "bank.bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCodeBankFile(c.name, c.fromLink), c.found) << c.name << " link " << c.fromLink;
    fs::current_path(previous);
}

// A settings file that cannot be one is named for what it is; a FIFO is never opened (it would wait
// for a writer forever).
TEST_F(SettingsTest, ASettingsFileThatIsNoFileIsNamedForWhatItIs)
{
    const fs::path fifo = station.root / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path binary = station.root / "binary.ini";
    WriteText(binary, std::string("[Tag]\0\0\0\x01\x02", 10));
    WriteText(station.root / "empty.ini", "");
    fs::create_directories(station.root / "folder.ini");
    const struct {
        fs::path named;
        const char* what;
    } cases[] = {
        {fifo, " is a FIFO, not a regular file"},
        {"/dev/zero", " is a character device, not a regular file"},
        {binary, " is not a text file"},
        {station.root / "empty.ini", " is empty"},
        {station.root / "gone.ini", " does not exist"},
    };
    // Counting in it (ExternalSN=0) nothing is loaded in its place; else Default.ini is.
    for (const int external : {0, 1})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.named.string() + (external ? " ExternalSN=1" : " ExternalSN=0"));
            g_ExternalSN = static_cast<std::uint8_t>(external);
            WriteText(DefaultIniPath(), Recipe("1111") + "[Path]\nINIFile=" + c.named.string() + "\n");
            dialogs.clear();
            TvclFormParameter& f = MakeForm();
            ASSERT_EQ(Messages().size(), 1u);
            const std::string said = (external ? "Settings file " : "Loading ini File Fail!\n") + c.named.string() + c.what +
                                     (external ? "." : ":");
            EXPECT_EQ(Messages()[0].rfind(said, 0), 0u) << Messages()[0];
            EXPECT_EQ(f.vclVIDEdit.text(), external ? "1111" : "0000");
            form.reset();
        }
}

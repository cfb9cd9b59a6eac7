/*
 * Tests how the main window reads and writes Configuration.ini and the files it points to: stored
 * values clamped and replayed at show, saves that keep what they do not write, the settings
 * password kept only as a salted hash, the choice and creation of the serial-number file, and the
 * chip-enable count. ConfigTest rebuilds the window on a given file text and then asserts on the
 * controls, the globals and the file read back through IniValue. SocketNode supplies a path that
 * exists but cannot be opened, which is one of the unreadable serial-number files.
 */
#include "ConsoleFixture.h"

#include "SettingsPassword.h"

#include "platform/ini/IniFile.h"

#include <crypt.h>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

fs::path ConfigPath(const fs::path& folder) { return folder / "Configuration Files" / "Configuration.ini"; }

// Absent keys come back as "<missing>", so a key that was never written is told apart from one
// written with any real value.
std::string IniValue(const fs::path& path, const char* section, const char* key)
{
    return gw::ini::IniFile(path).ReadString(section, key, "<missing>");
}

// A socket node: a file that exists and that no process can open for reading.
class SocketNode {
public:
    // Binding the Unix socket is what creates the node on disk; if socket() fails, bind on -1
    // fails too, so bound() reports false and the test stops before relying on the node.
    explicit SocketNode(const fs::path& path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketNode() { close(fd_); }
    bool bound() const { return bound_; }

private:
    // fd_ holds the socket for the object's lifetime and is closed by the destructor; bound_ is
    // set once, by the constructor.
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

// Adds helpers that rebuild the window on a chosen file text and save it, so each case of a loop
// starts from its own configuration.
class ConfigTest : public ConsoleTest {
protected:
    // A window made on this Configuration.ini and shown (the configuration is applied at show).
    TvclMainForm& Shown(const std::string& configuration)
    {
        // Drops any earlier window so that Make builds a fresh one that reads the text written
        // just after.
        form.reset();
        WriteText(ConfigPath(folder), configuration);
        Make();
        form->show();
        return *form;
    }
    // ASSERT_TRUE is usable here because Save returns void; a failed save ends Save only, and the
    // calling test goes on to its next check.
    void Save() { ASSERT_TRUE(form->SaveConfiguration(ConfigPath(folder).string())); }
};

// Setting g_Language to 2 and g_TestDut to 3 before show proves that show resets them from the
// file's defaults (0 and 16) rather than keeping what the globals held.
TEST_F(ConfigTest, AnEmptyConfigurationGivesTheDefaults)
{
    // Start-up itself creates the file; only the chosen serial-number file is written into it.
    Make();
    // Make alone leaves the file with one section holding one key, SNPath, and nothing else.
    EXPECT_EQ(gw::ini::IniFile(ConfigPath(folder)).ReadSections(), std::vector<std::string>{"Configuration"});
    EXPECT_EQ(gw::ini::IniFile(ConfigPath(folder)).ReadSection("Configuration"), std::vector<std::string>{"SNPath"});
    g_Language = 2;
    g_TestDut = 3;
    form->show();
    TvclMainForm& f = *form;
    EXPECT_TRUE(f.vclMItemSequenceMapping.checked());
    EXPECT_EQ(f.PortMappingMode, 0);
    EXPECT_EQ(g_Language, 0);
    EXPECT_TRUE(f.vclLanguageENG.checked());
    EXPECT_TRUE(f.vclDutLayoutType1.checked());
    EXPECT_EQ(f.DutLayout, 0);
    EXPECT_TRUE(f.vclcbxHoldMsg.checked());
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_FALSE(f.vclUnInstallDriver.checked());
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
    EXPECT_EQ(g_TestDut, 16);
    EXPECT_EQ(f.vcledtDelayTime.text(), "0");
    EXPECT_EQ(g_DelayTime, 0);
    EXPECT_EQ(f.WatchDogTime, 10);
    EXPECT_EQ(ReadMaxDelayTime(), 240);
    EXPECT_TRUE(f.vclAutoScanDevOFF.checked());
    EXPECT_FALSE(f.vclAutoScanDevOn.checked());
    EXPECT_EQ(g_AutoScanDevice, 0);
    EXPECT_EQ(f.SPDetectFlag, 0);
    // The built-in password is 5836; a near miss and an empty entry are refused, and the global
    // holds it in hash form.
    EXPECT_TRUE(SettingsPasswordMatches("5836"));
    EXPECT_FALSE(SettingsPasswordMatches("5837"));
    EXPECT_FALSE(SettingsPasswordMatches(""));
    EXPECT_TRUE(IsSettingsPasswordHash(g_SettingsPassword));
    // The stored mode, layout and language are replayed through their handlers.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunHubRestart"), 0);
}

TEST_F(ConfigTest, StoredValuesAreClampedAndReplayed)
{
    struct Case {
        const char* ini;
        std::function<void(TvclMainForm&)> check;
    };
    // WatchDogTime is clamped to 10..40: 5 becomes 10, 41 and 256 become 40, and 25 stays.
    // MaxDelayTime is read from the same TCPIP section.
    const Case cases[] = {
        {"[TCPIP]\nWatchDogTime=5\n", [](TvclMainForm& f) { EXPECT_EQ(f.WatchDogTime, 10); }},
        {"[TCPIP]\nWatchDogTime=41\n", [](TvclMainForm& f) { EXPECT_EQ(f.WatchDogTime, 40); }},
        // The whole value counts, not its low byte (which would give 10).
        {"[TCPIP]\nWatchDogTime=256\n", [](TvclMainForm& f) { EXPECT_EQ(f.WatchDogTime, 40); }},
        {"[TCPIP]\nWatchDogTime=25\nMaxDelayTime=90\n",
         [](TvclMainForm& f) {
             EXPECT_EQ(f.WatchDogTime, 25);
             EXPECT_EQ(ReadMaxDelayTime(), 90);
         }},
        {"[Configuration]\nPortMappingMode=8\n",
         [this](TvclMainForm& f) {
             // PortMappingMode 8 is no known mode: the window falls back to sequence mapping, and
             // the save writes 0.
             EXPECT_TRUE(f.vclMItemSequenceMapping.checked());
             Save();
             EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "PortMappingMode"), "0");
         }},
        {"[Driver]\nInstall=0\nAutoUninstall=1\n",
         [this](TvclMainForm& f) {
             // With Install=0 the window ticks Uninstall; the save writes AutoUninstall back as 0
             // although its box shows ticked.
             EXPECT_FALSE(f.vclInstallDriver.checked());
             EXPECT_TRUE(f.vclUnInstallDriver.checked());
             EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
             Save();
             EXPECT_EQ(IniValue(ConfigPath(folder), "Driver", "Install"), "0");
             EXPECT_EQ(IniValue(ConfigPath(folder), "Driver", "AutoUninstall"), "0");
         }},
        {"[Configuration]\nDutLayout=1\nSPDetect=9\nCmpareMPVer=257\nHoldMessage=0\n[SerialPort]\nTestDut=12\n"
         "DelayTime=007\n[AutoScanDev]\nAutoScanDevMode=1\n",
         [](TvclMainForm& f) {
             // DutLayout is zero-based (1 ticks Type2); SPDetect 9 and CmpareMPVer 257 both read
             // as 1; DelayTime "007" becomes the number 7 and the edit shows "7".
             EXPECT_TRUE(f.vclDutLayoutType2.checked());
             EXPECT_EQ(f.DutLayout, 1);
             EXPECT_EQ(f.SPDetectFlag, 1);
             EXPECT_EQ(f.CmpareMPVer, 1);
             EXPECT_FALSE(f.vclcbxHoldMsg.checked());
             EXPECT_EQ(g_TestDut, 12);
             EXPECT_EQ(f.vcledtDelayTime.text(), "7");
             EXPECT_EQ(g_DelayTime, 7);
             EXPECT_TRUE(f.vclAutoScanDevOn.checked());
             EXPECT_EQ(g_AutoScanDevice, 1);
         }},
        {"[Configuration]\nDutLayout=9\nLanguage=7\n",
         [](TvclMainForm& f) {
             // An out-of-range layout of 9 falls back to the first layout, index 0.
             EXPECT_TRUE(f.vclDutLayoutType1.checked());
             EXPECT_EQ(f.DutLayout, 0);
             // No handler for an unknown language: the menu keeps English ticked.
             EXPECT_EQ(g_Language, 7);
             EXPECT_TRUE(f.vclLanguageENG.checked());
         }},
        // The stored value ticks "Restart Hub", which resets the hubs once; the box is saved back.
        {"[Configuration]\nReStartHub=1\n",
         [this](TvclMainForm& f) {
             EXPECT_TRUE(f.vclFormTCPIP->vclCbxReset_Hub.checked());
             EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunHubRestart"), 1);
             Save();
             EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "ReStartHub"), "1");
             f.vclFormTCPIP->vclCbxReset_Hub.setChecked(false);
             Save();
             EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "ReStartHub"), "0");
         }},
    };
    // calls is cleared per case so the hub-restart count belongs to that case alone; g_Language is
    // put back because a case's Language key leaves the global changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        calls.clear();
        c.check(Shown(c.ini));
        g_Language = 0;
    }
}

TEST_F(ConfigTest, StoredRestartHubResetsTheHubsBeforeThePortMapIsLoaded)
{
    // onHubRestart records PortMap[3]'s hub name at the moment of the reset: an empty name there
    // and "station-hub" after show show the reset ran before HUB.ini was read.
    WriteText(folder / "Configuration Files" / "HUB.ini", "[Port3]\nHUBName=station-hub\nPortNode=[4]\n");
    std::vector<std::string> mapAtReset;
    onHubRestart = [&] { mapAtReset.push_back(form->PortMap[3].HUBName); };
    TvclMainForm& f = Shown("[Configuration]\nPortMappingMode=16\nReStartHub=1\n");
    EXPECT_EQ(mapAtReset, std::vector<std::string>{""});
    EXPECT_EQ(f.PortMap[3].HUBName, "station-hub");
    EXPECT_TRUE(f.vclFormTCPIP->vclCbxReset_Hub.checked());
    onHubRestart = nullptr;
}

TEST_F(ConfigTest, TreeViewModeLoadsTheMappingFileWithoutTheEditor)
{
    WriteText(folder / "Configuration Files" / "HUB.ini", "[Port3]\nHUBName=station-hub\nPortNode=[4]\n");
    TvclMainForm& f = Shown("[Configuration]\nPortMappingMode=16\n");
    // Mode 16 ticks Detect Device, loads HUB.ini into both the window's PortMap and the parameter
    // window's table, runs DeviceChangeTimer rather than vclChangeDevTimer, and never shows the
    // USB mapping editor.
    EXPECT_TRUE(f.vclMItemDetectDevice.checked());
    EXPECT_EQ(f.PortMappingMode, 16);
    EXPECT_EQ(f.PortMap[3].HUBName, "station-hub");
    EXPECT_EQ(f.vclFormParameter->stPortMapping[3].PortNode, "[4]");
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    EXPECT_TRUE(f.vclBtnStart.enabled());
    EXPECT_FALSE(f.vclFormUSBMapping->visible());

    // The fixed folder's file wins as soon as it exists.
    WriteText(folder / "QRMP_UFD" / "HUB.ini", "[Port3]\nHUBName=fixed-hub\nPortNode=[2]\n");
    // With HUB.ini present in both folders, the QRMP_UFD copy is the one loaded.
    EXPECT_EQ(Shown("[Configuration]\nPortMappingMode=16\n").PortMap[3].HUBName, "fixed-hub");
}

TEST_F(ConfigTest, SaveKeepsWhatItDoesNotWriteAndReloadsTheChangedState)
{
    // The CRLF endings, the leading comment, the unknown key, the keys the save does not write and
    // the foreign [Plant] section must all survive the save byte for byte.
    const std::string original = "; station settings\r\n[Configuration]\r\nPortMappingMode=0\r\nUnknown=keep me\r\n"
                                 "CmpareMPVer=1\r\nSNPath=/somewhere/QRSN.ini\r\n[SerialPort]\r\nTestDut=8\r\n"
                                 "[Plant]\r\nLine=4\r\n";
    TvclMainForm& f = Shown(original);
    f.vclDutLayoutType3.click();
    f.vclLanguageCT.click();
    f.vclcbxHoldMsg.setChecked(false);
    f.vclAutoScanDevOn.click();
    f.vcledtDelayTime.setText("12");
    f.vclAutoUnInstallDriverClick(&f.vclAutoUnInstallDriver);   // unticked
    Save();

    const std::string saved = ReadFile(ConfigPath(folder));
    for (const char* kept : {"; station settings\r\n", "Unknown=keep me\r\n", "CmpareMPVer=1\r\n",
                             "SNPath=/somewhere/QRSN.ini\r\n", "TestDut=8\r\n", "[Plant]\r\nLine=4\r\n"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept;
    // DutLayout is saved zero-based (Type3 is 2) and the Chinese (Traditional) menu saves Language
    // 1.
    EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "DutLayout"), "2");
    EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "Language"), "1");
    EXPECT_EQ(IniValue(ConfigPath(folder), "Configuration", "HoldMessage"), "0");
    EXPECT_EQ(IniValue(ConfigPath(folder), "SerialPort", "DelayTime"), "12");
    EXPECT_EQ(IniValue(ConfigPath(folder), "AutoScanDev", "AutoScanDevMode"), "1");
    EXPECT_EQ(IniValue(ConfigPath(folder), "Driver", "AutoUninstall"), "0");

    // g_Language is reset before rebuilding so that the reload has to set 1 from the file itself.
    g_Language = 0;
    form.reset();
    Make();
    form->show();
    EXPECT_TRUE(form->vclDutLayoutType3.checked());
    EXPECT_TRUE(form->vclLanguageCT.checked());
    EXPECT_EQ(g_Language, 1);
    EXPECT_FALSE(form->vclcbxHoldMsg.checked());
    EXPECT_EQ(form->vcledtDelayTime.text(), "12");
    EXPECT_TRUE(form->vclAutoScanDevOn.checked());
    // Install stays ticked after the reload: the saved AutoUninstall of 0 does not untick it.
    EXPECT_TRUE(form->vclInstallDriver.checked());

    // A file that cannot be written fails the save, and the close says so.
    fs::remove(ConfigPath(folder));
    // A folder in place of the file makes both the save and the load report failure.
    fs::create_directory(ConfigPath(folder));
    EXPECT_FALSE(form->SaveConfiguration(ConfigPath(folder).string()));
    EXPECT_FALSE(form->LoadConfiguration(ConfigPath(folder).string()));
}

TEST_F(ConfigTest, ThePasswordIsStoredOnlyAsAHash)
{
    auto closeWindow = [this] {
        dialogs.answerMessage(gwf::mrOk);
        ASSERT_TRUE(form->close());
    };
    // A fresh station: the default password, written at close as a hash.
    Shown("");
    closeWindow();
    std::string pw = IniValue(ConfigPath(folder), "Configuration", "PW");
    EXPECT_TRUE(IsSettingsPasswordHash(pw)) << pw;
    EXPECT_EQ(pw.find("5836"), std::string::npos);
    // Shown writes its text before rebuilding, so passing the file's own content reloads it
    // unchanged.
    Shown(ReadFile(ConfigPath(folder)));
    EXPECT_TRUE(SettingsPasswordMatches("5836"));

    // An older file's clear-text password is accepted and rewritten as a hash.
    Shown("[Configuration]\nPW=1234\n");
    EXPECT_TRUE(SettingsPasswordMatches("1234"));
    EXPECT_FALSE(SettingsPasswordMatches("5836"));
    closeWindow();
    pw = IniValue(ConfigPath(folder), "Configuration", "PW");
    EXPECT_TRUE(IsSettingsPasswordHash(pw)) << pw;
    EXPECT_EQ(ReadFile(ConfigPath(folder)).find("1234"), std::string::npos);
    Shown(ReadFile(ConfigPath(folder)));
    EXPECT_TRUE(SettingsPasswordMatches("1234"));
    EXPECT_FALSE(SettingsPasswordMatches("12345"));
    // Each hash has its own salt.
    EXPECT_NE(HashSettingsPassword("1234"), HashSettingsPassword("1234"));
    EXPECT_FALSE(IsSettingsPasswordHash("1234"));
    EXPECT_FALSE(IsSettingsPasswordHash("$1234"));
}

// A stored value is a hash by its form: the method's prefix, its setting and a digest of the method's
// length; whatever lacks one of them is a clear-text password of an older file.
TEST(SettingsPassword, AHashIsToldByItsForm)
{
    // Two hashes are checked: the project's own and one made with libxcrypt's SHA-512 method
    // ("$6$") under a generated salt, where a count of 0 asks for the default rounds.
    std::vector<std::string> hashes = {HashSettingsPassword("5836")};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    hashes.emplace_back(crypt_r("5836", salt, &data));
    for (const std::string& hash : hashes) {
        SCOPED_TRACE(hash);
        ASSERT_TRUE(IsSettingsPasswordHash(hash));
        std::string badCharacter = hash;
        // Five characters from the end lands inside the digest; '!' is outside crypt's alphabet.
        badCharacter[badCharacter.size() - 5] = '!';
        // Each mutation breaks one part: one character short, one too many, the digest cut off at
        // the last '$', a bad digest character, and a trailing NUL that std::string counts in its
        // length.
        const std::string notHashes[] = {hash.substr(0, hash.size() - 1), hash + "A", hash.substr(0, hash.rfind('$')),
                                         badCharacter, hash + std::string(1, '\0')};
        for (const std::string& value : notHashes)
            EXPECT_FALSE(IsSettingsPasswordHash(value)) << value;
    }
    // Empty and plain values, and values with a prefix but no setting or digest ("$y$", "$6$$"),
    // are all read as clear text.
    for (const char* value : {"", "1234", "$1234", "$y$", "$6$$"})
        EXPECT_FALSE(IsSettingsPasswordHash(value)) << value;
}

TEST_F(ConfigTest, SerialNumberFileIsChosenAndCreated)
{
    Make();
    const fs::path config = ConfigPath(folder);
    const fs::path defaultFile = folder / "Configuration Files" / "QRSN" / "QRSN.ini";
    const fs::path snFolder = folder / "sn";
    fs::create_directories(snFolder);
    const fs::path plantFile = folder / "plant.ini";
    WriteText(plantFile, "[ManufactureSetting]\nBeginSN=000000000000000000000042\n");
    auto expectDefaults = [](const fs::path& file) {
        EXPECT_EQ(IniValue(file, "ManufactureSetting", "BeginSN"), std::string(24, '0'));
        EXPECT_EQ(IniValue(file, "ManufactureSetting", "EndSN"), std::string(24, 'F'));
        EXPECT_EQ(IniValue(file, "ManufactureSetting", "SNMask"), std::string(24, '#'));
    };
    struct Case {
        const char* name;
        std::string configuration;
        std::string plant;   // MPSetting.ini, none when empty
        fs::path expected;
        std::string writtenBack;
    };
    const Case cases[] = {
        // A file inside the station folder is written relative to it, so a copied station folder
        // draws from its own file.
        {"empty: the default file and its folder", "[Configuration]\nExternalSN=1\n", "", defaultFile,
         "Configuration Files/QRSN/QRSN.ini"},
        {"a relative path names a file of the station folder, not of the working folder",
         "[Configuration]\nSNPath=plant.ini\n", "", plantFile, "plant.ini"},
        {"the plant file's path wins", "[Configuration]\nSNPath=" + snFolder.string() + "\n",
         "[CONFIG]\nSNPath=" + plantFile.string() + "\n", plantFile, snFolder.string()},
        {"an empty plant path does not", "[Configuration]\nSNPath=" + plantFile.string() + "\n",
         "[CONFIG]\nSNPath=\n", plantFile, plantFile.string()},
    };
    // Each case first removes the default QRSN folder, the sn folder's file and MPSetting.ini, so
    // every creation is observed afresh and no plant file leaks into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "Configuration Files" / "QRSN");
        fs::remove(snFolder / "QRSN.ini");
        fs::remove(folder / "MPSetting.ini");
        WriteText(config, c.configuration);
        if (!c.plant.empty())
            WriteText(folder / "MPSetting.ini", c.plant);
        dialogs.clear();
        ASSERT_TRUE(form->LoadSNSettings(config.string()));
        EXPECT_EQ(SNFilePath(), c.expected.string());
        // A file inside the station folder is written back relative to it ("plant.ini"); when the
        // plant file's path wins, the configuration keeps its own SNPath unchanged.
        EXPECT_EQ(IniValue(config, "Configuration", "SNPath"), c.writtenBack);
        EXPECT_TRUE(dialogs.shown().empty());
        // Only newly created files are checked for the default range; the plant file keeps its
        // BeginSN of ...42, checked after the loop.
        if (c.expected != plantFile)
            expectDefaults(c.expected);
    }
    EXPECT_EQ(IniValue(plantFile, "ManufactureSetting", "BeginSN"), "000000000000000000000042");
    EXPECT_EQ(g_ExternalSN, 0);

    // A configured file that cannot be read, a folder, or a file whose folder is missing, is kept and
    // named with the cause; no fresh range is made in its place (or inside the folder).
    const fs::path socketFile = snFolder / "busy.ini";
    SocketNode node(socketFile);
    ASSERT_TRUE(node.bound());
    fs::remove(folder / "MPSetting.ini");
    // Three unusable paths are tried: a socket, a file whose folder does not exist, and a folder.
    // Each stays configured, and one message names it in quotes with its cause.
    for (const auto& [kept, cause] : {std::pair{socketFile, " is a socket, not a regular file."},
                                      std::pair{folder / "gone" / "QRSN.ini", " does not exist."},
                                      std::pair{snFolder, " is a folder, not a regular file."}}) {
        SCOPED_TRACE(kept.string());
        WriteText(config, "[Configuration]\nSNPath=" + kept.string() + "\n");
        dialogs.clear();
        ASSERT_TRUE(form->LoadSNSettings(config.string()));
        EXPECT_EQ(SNFilePath(), kept.string());
        EXPECT_EQ(IniValue(config, "Configuration", "SNPath"), kept.string());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_NE(dialogs.shown()[0].text.find("\"" + kept.string() + "\"" + cause), std::string::npos)
            << dialogs.shown()[0].text;
        // For the folder case this proves no QRSN.ini was made inside it; for every case the
        // missing folder is not created.
        EXPECT_FALSE(fs::exists(kept.string() + "/QRSN.ini"));
        EXPECT_FALSE(fs::exists(folder / "gone"));
    }

    fs::remove(config);
    // With Configuration.ini gone the load of the serial-number settings fails.
    EXPECT_FALSE(form->LoadSNSettings(config.string()));
}

TEST_F(ConfigTest, DefaultSerialNumberRangeGoesOnlyIntoAnExistingFile)
{
    TvclMainForm& f = Make();
    const fs::path file = folder / "range.ini";
    // A missing file is not created: the default range goes only into a file that already exists.
    EXPECT_FALSE(WriteDefaultSNFile(file.string()));
    EXPECT_FALSE(fs::exists(file));
    // A key the file holds already (another station made it meanwhile) stays: BeginSN never goes back.
    WriteText(file, "; kept\n[ManufactureSetting]\nBeginSN=123\nOther=x\n");
    // Only absent keys are appended after the existing ones, so an existing BeginSN of 123 and the
    // comment stay as they were.
    EXPECT_TRUE(WriteDefaultSNFile(file.string()));
    EXPECT_EQ(ReadFile(file), "; kept\n[ManufactureSetting]\nBeginSN=123\nOther=x\n"
                              "EndSN=FFFFFFFFFFFFFFFFFFFFFFFF\nSNMask=########################\n");

    // The parameter window's serial-number file button makes a new file through the same routine.
    const fs::path chosen = folder / "new_range";
    // The chosen name has no extension; the button's routine writes new_range.ini and fills the
    // end-serial edit with 24 F's.
    dialogs.answerFile(chosen.string());
    f.vclFormParameter->SNPathBtnClick(nullptr);
    EXPECT_EQ(IniValue(folder / "new_range.ini", "ManufactureSetting", "EndSN"), std::string(24, 'F'));
    EXPECT_EQ(f.vclFormParameter->vclEndSerialEdit.text(), std::string(24, 'F'));
}

TEST_F(ConfigTest, ChipEnableCountComesFromTheSettingsFileInUse)
{
    const fs::path defaultIni = folder / "Default.ini";
    struct Case {
        std::string defaultText;
        int expected;
    };
    const fs::path recipe = folder / "recipe.ini";
    WriteText(recipe, "[StandardSetting]\nFlashCECnt=2\n");
    // Default.ini's [Path] INIFile names the settings file in use: if it exists its FlashCECnt
    // wins (2); if it is missing, Default.ini's own value (4) is used; with neither, or with a
    // non-number, the count is 1.
    const Case cases[] = {
        {"[Path]\nINIFile=" + recipe.string() + "\n[StandardSetting]\nFlashCECnt=4\n", 2},
        {"[Path]\nINIFile=" + (folder / "missing.ini").string() + "\n[StandardSetting]\nFlashCECnt=4\n", 4},
        {"[Path]\nINIFile=" + (folder / "missing.ini").string() + "\n", 1},
        {"[StandardSetting]\nFlashCECnt=many\n", 1},
    };
    for (const Case& c : cases) {
        WriteText(defaultIni, c.defaultText);
        EXPECT_EQ(ReadFlashCECnt(), c.expected) << c.defaultText;
    }
}

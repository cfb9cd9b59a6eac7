// "Default.ini", "MPSetting.ini", the settings INI chosen at start-up and the window's Load, Save,
// Save as and Exit buttons.
#include "SettingsFiles.h"

#include "Formparameter.h"
#include "counter/CountingFiles.h"
#include "counter/SerialDrawRecord.h"
#include "counter/SerialFile.h"

#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"
#include "platform/os/DebugLog.h"
#include "platform/os/StationFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::uint8_t g_AutoMachineMode = 0;
std::string g_TCPIPPortText = "7000";
std::uint8_t g_ExternalSN = 0;
namespace {
std::string g_snFilePath;
} // namespace
std::string g_CurrentIniPath;
std::uint8_t g_Language = 0;

std::string SNFilePath() { return g_snFilePath; }

void SetSNFilePath(const std::string& path)
{
    g_snFilePath = path;
    SetCountingSerialNumberFile(path);
}

gw::ini::CodePage StationCodePage() { return gw::ini::codePageForLanguage(g_Language); }

fs::path DefaultIniPath() { return gw::os::stationFolder() / "Default.ini"; }
fs::path MPSettingIniPath() { return gw::os::stationFolder() / "MPSetting.ini"; }
fs::path ConfigurationIniPath() { return gw::os::stationFolder() / "Configuration Files" / "Configuration.ini"; }
fs::path CodeFileFolder() { return gw::os::stationFolder() / "Configuration Files" / "Cfile"; }

bool IsExistingFile(const fs::path& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string UnreadableFileProblem(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return errno == ENOENT ? std::string() : std::string(" cannot be read: ") + std::strerror(errno);
}

std::string NotRegularFileProblem(const fs::path& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a special file";
    return std::string(" is ") + kind + ", not a regular file";
}

std::string SettingsFileProblem(const fs::path& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || path.empty() ? " does not exist" : std::string(" cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return NotRegularFileProblem(path);
    if (std::string unreadable = UnreadableFileProblem(path); !unreadable.empty())
        return unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string(" cannot be read: ") + std::strerror(errno);
    if (st.st_size == 0)
        return " is empty";
    // A text file holds no zero byte (a UTF-16 file is not one the station reads as settings).
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        if (std::memchr(buffer, 0, static_cast<std::size_t>(in.gcount())))
            return " is not a text file";
    return {};
}

namespace {
// The attribute that refuses every write of `path` to every account, root's too: 'i' (immutable),
// 'a' (append only), or 0 for none (or a file system without such attributes).
char WriteRefusingAttribute(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return !read ? 0 : (flags & FS_IMMUTABLE_FL) ? 'i' : (flags & FS_APPEND_FL) ? 'a' : 0;
}

} // namespace

std::string WriteFailureAdvice(const std::string& file, int error)
{
    switch (error) {
    case ENOLCK:
        return " Its file system takes no locks, and the serial number counter it holds needs one: keep "
               "the file on a local disk, or on a network share whose lock service runs.";
    case ETIMEDOUT: return " Let the other program finish with it, then try again.";
    case EPERM: {
        std::error_code ec;
        const fs::path named = fs::weakly_canonical(file, ec);
        const fs::path real = ec ? fs::path(file) : named;
        for (const fs::path& holder : {real, real.parent_path()})
            if (const char attribute = WriteRefusingAttribute(holder))
                return " " + holder.string() + " has the " + (attribute == 'i' ? "immutable" : "append-only") +
                       " attribute, which refuses the write to every account: remove it (chattr -" + attribute +
                       " \"" + holder.string() + "\").";
        [[fallthrough]];
    }
    case EACCES: return " Give this account write access to the file and its folder.";
    case EROFS: return " Its file system is mounted read-only: mount it read-write, or keep the file on a disk that is.";
    case ENOSPC:
    case EDQUOT: return " Free space on its disk.";
    default: return {};
    }
}

std::string WrittenFileName(const std::string& file)
{
    if (SameFile(file, SerialStatePath().string()))
        return SerialRecordName();
    if (IsSerialNumberFile(file))
        return SerialFileName(file);
    return "Settings file " + file + " ";
}

std::string NotWrittenText(const std::string& file, int error)
{
    const std::string problem = error ? std::string() : SettingsFileProblem(file);
    const std::string cause = error ? gw::ini::writeFailureCause(error)
                              : problem.empty() ? std::string("it could not be read")
                                                : "it" + problem;
    return WrittenFileName(file) + "not written: " + cause + "." + WriteFailureAdvice(file, error);
}

namespace {
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
} // namespace

std::string CodeBankFileName(const std::string& name)
{
    const std::size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::optional<fs::path> FindCodeBankFile(const std::string& name, bool cfileOnly)
{
    if (name.empty())
        return std::nullopt;
    const fs::path folder = CodeFileFolder();
    if (!cfileOnly) {
        const fs::path given(name);
        for (const fs::path& candidate : {given.is_absolute() ? given : gw::os::stationFolder() / given, folder / given})
            if (IsExistingFile(candidate))
                return candidate;
    }
    const std::string base = CodeBankFileName(name);
    if (base.empty())
        return std::nullopt;
    return FindFileIgnoringCase(folder, base);
}

std::optional<fs::path> FindFileIgnoringCase(const fs::path& folder, const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    if (IsExistingFile(folder / name))
        return folder / name;
    // As Windows did: the letter case of the name does not count. The first match by name wins.
    std::optional<fs::path> found;
    std::error_code ec;
    const std::string wanted = LowerAscii(name);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (LowerAscii(p.filename().string()) == wanted && IsExistingFile(p) && (!found || p < *found))
            found = p;
    }
    return found;
}

std::string StationRelativePath(const std::string& path)
{
    const fs::path p(path);
    if (!p.is_absolute())
        return path;
    const fs::path relative = p.lexically_normal().lexically_relative(gw::os::stationFolder().lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return path;
    return relative.string();
}

fs::path StationFilePath(const std::string& path)
{
    return path.empty() || fs::path(path).is_absolute() ? fs::path(path) : gw::os::stationFolder() / path;
}

fs::path SettingsIniInUse()
{
    std::string named = gw::ini::IniFile(DefaultIniPath(), StationCodePage()).ReadString("Path", "INIFile", "");
    if (named.size() > 511)
        named.resize(511);
    const fs::path file = StationFilePath(named);
    return IsExistingFile(file) ? file : DefaultIniPath();
}

int ReadSettingsInteger(const char* section, const char* key, int def)
{
    return gw::ini::IniFile(SettingsIniInUse(), StationCodePage()).ReadInteger(section, key, def);
}

std::string ReadSettingsString(const char* section, const char* key, const std::string& def)
{
    return gw::ini::IniFile(SettingsIniInUse(), StationCodePage()).ReadString(section, key, def);
}

int ReadWaitRCount() { return ReadSettingsInteger("UserDef", "WaitRCount", 40); }

int ReadFlashCECnt() { return ReadSettingsInteger("StandardSetting", "FlashCECnt", 1); }

std::string WithIniExtension(const std::string& name)
{
    return name.find(".ini") == std::string::npos ? name + ".ini" : name;
}

// ---------------- the window ----------------

void TvclFormParameter::BindSettingsHandlers()
{
    partHooks = MakePartHooks(*this);
    auto click = [this](gwf::Component& c, void (TvclFormParameter::*handler)(gwf::Component*)) {
        c.OnClick = [this, handler](gwf::Component* s) { (this->*handler)(s); };
    };
    click(vclBtnLoad, &TvclFormParameter::vclBtnLoadClick);
    click(vclBtnSave, &TvclFormParameter::vclBtnSaveClick);
    click(vclBtnSaveas, &TvclFormParameter::vclBtnSaveasClick);
    click(vclBtnExit, &TvclFormParameter::vclBtnExitClick);
    click(SNPathBtn, &TvclFormParameter::SNPathBtnClick);
    click(vclBtnPartition1BuildIMG, &TvclFormParameter::vclBtnPartition1BuildIMGClick);
    click(vclBtnPartition1BuildISO, &TvclFormParameter::vclBtnPartition1BuildIMGClick);
    click(vclcbxPartition1IMGPreload, &TvclFormParameter::vclcbxPartition1IMGPreloadClick);
    click(vclcbxPartition2IMGPreload, &TvclFormParameter::vclcbxPartition2IMGPreloadClick);
    click(btIMGPath, &TvclFormParameter::btIMGPathClick);
    vclCbSNSetting.OnChange = [this](gwf::Component* s) { vclCbSNSettingChange(s); };
    vclCbxSNLen.OnChange = [this](gwf::Component* s) { vclCbxSNLenChange(s); };
    vclSerialMaskEdit.OnChange = [this](gwf::Component* s) { vclSerialMaskEditChange(s); };
    vclEndSerialEdit.OnChange = [this](gwf::Component*) {
        if (serialKeysFromCode_ == 0) {
            endSerialEdited_ = true;
            serialRangeAsRead_ = false;
        }
    };
    vclBeginSerialEdit.OnChange = [this](gwf::Component*) {
        if (serialKeysFromCode_ == 0)
            serialRangeAsRead_ = false;
    };
}

void TvclFormParameter::WriteIniPathToDefaultIni(const std::string& path)
{
    // Either file may count now (the settings INI while ExternalSN is 0): a writer of a counter file
    // takes the counter's lock sequence.
    const std::string named = StationRelativePath(path);
    const auto write = [&] {
        const bool own = gw::ini::IniFile(path, StationCodePage()).WriteString("Path", "INIFile", named);
        return gw::ini::IniFile(DefaultIniPath(), StationCodePage()).WriteString("Path", "INIFile", named) && own;
    };
    g_CurrentSN.Write(path, DefaultIniPath().string(), write);
}

namespace {
// Why a named recipe was not loaded, as the end of a sentence that starts with its name: what keeps
// it from being read (SettingsFileProblem), or a text without the tag of a settings file.
std::string RecipeProblem(const std::string& path)
{
    if (std::string problem = SettingsFileProblem(path); !problem.empty())
        return problem;
    gw::ini::IniDocument ini;
    if (ini.load(path, StationCodePage()) && !ini.ValueExists("Tag", "INITag"))
        return " has no [Tag] INITag, so it is no settings file";
    return " could not be loaded";
}
} // namespace

void TvclFormParameter::RefuseSettings(const std::string& path, const std::string& cause, bool another)
{
    std::error_code ec;
    refused_ = SettingsRefusalFacts{path, cause, fs::exists(path, ec), another};
    // None is committed: Exit's Cancel has no file to return to.
    g_CurrentIniPath.clear();
}

std::optional<TvclFormParameter::SettingsRefusalFacts> TvclFormParameter::RefusedSettings() const { return refused_; }

bool TvclFormParameter::ReadRefusedSettingsAgain()
{
    if (!refused_)
        return false;
    ChooseSettingsFile(true);
    return !refused_;
}

void TvclFormParameter::ChooseSettingsFile(bool quiet)
{
    // A refusal is shown at start-up; read again later, the ports and the status bar say it.
    const auto refuse = [&](const std::string& text) {
        gw::os::writeDebugInfo(text);
        if (!quiet)
            gwf::messageBox(text, caption());
    };
    // The recipe as the plant file or "Default.ini" names it: an empty name names none (a plant file
    // without one gives the station folder, which the loader refuses).
    std::string name, named;
    if (IsExistingFile(MPSettingIniPath())) {
        named = gw::ini::IniFile(MPSettingIniPath(), StationCodePage()).ReadString("CONFIG", "INIFileName", "");
        name = (gw::os::stationFolder() / named).string();
    }
    // "Default.ini" that is missing, or anything else than a readable regular file, names no settings
    // file in use: none is loaded (the plant file's one neither, when Default.ini is not a file), and no
    // run can start.
    const bool defaultIsFile = IsExistingFile(DefaultIniPath());
    const std::string unreadable = defaultIsFile ? UnreadableFileProblem(DefaultIniPath()) : SettingsFileProblem(DefaultIniPath());
    if (unreadable == " does not exist") {
        RefuseSettings(DefaultIniPath().string(), unreadable, false);
        refuse("Default.ini doesn't exists!");
    } else if (!unreadable.empty() && (!defaultIsFile || !IsExistingFile(name))) {
        RefuseSettings(DefaultIniPath().string(), unreadable, false);
        refuse("Loading ini File Fail!\n" + DefaultIniPath().string() + unreadable +
               ": the settings file in use is not known, so none is loaded.");
    } else {
        if (name.empty())
            named = gw::ini::IniFile(DefaultIniPath(), StationCodePage()).ReadString("Path", "INIFile", "");
        const std::string path = !name.empty() ? name : StationFilePath(named).string();
        const std::string fallback = DefaultIniPath().string();
        if (LoadParameterIni(path, 0)) {
            vclIniFilePathEdit.setText(path);
            g_CurrentIniPath = path;
        } else {
            // The operator's recipe stays named: the fallback is used until a recipe is chosen. Whatever
            // it names (a folder, a socket, a text that is no settings file) is refused as named.
            std::error_code ec;
            const bool recipe = !named.empty() && !fs::equivalent(path, fallback, ec);
            const std::string problem = recipe ? RecipeProblem(path) : std::string();
            if (recipe && g_ExternalSN == 0) {
                // The recipe is its own serial counter: Default.ini's range and settings would number the
                // drives in its place. None is loaded, so no run starts until a settings file is.
                RefuseSettings(path, problem, true);
                refuse("Loading ini File Fail!\n" + path + problem +
                       ": its serial numbers count in it, so no other settings file is loaded in its place. Mend it, "
                       "or load another settings file in Setup.");
            } else {
                if (recipe)
                    refuse("Settings file " + path + problem + ".\nDefault.ini is loaded instead; it still names " + path +
                           " until a settings file is loaded or saved as.");
                keepDefaultIniLink_ = recipe;
                if (LoadParameterIni(fallback, 0)) {
                    vclIniFilePathEdit.setText(fallback);
                    g_CurrentIniPath = fallback;
                } else {
                    RefuseSettings(fallback, RecipeProblem(fallback), false);
                    refuse("Loading ini File Fail!");
                }
            }
        }
    }
}

void TvclFormParameter::LoadStartupSettings()
{
    ChooseSettingsFile(false);
    // The file's place is shown whole; Configuration.ini keeps it relative to the station folder.
    std::string snPath = gw::ini::IniFile(ConfigurationIniPath()).ReadString("Configuration", "SNPath", "SNPath");
    if (!snPath.empty() && snPath != "SNPath")
        snPath = StationFilePath(snPath).string();
    SNPathEdit.setText(snPath);
}

void TvclFormParameter::vclBtnLoadClick(gwf::Component*)
{
    vclOpenDialog.setInitialDir(gw::os::stationFolder().string());
    vclOpenDialog.setFilter("ini files (*.ini)|*.ini");
    if (!vclOpenDialog.execute())
        return;
    const std::string file = vclOpenDialog.fileName();
    // The operator chose this recipe: "Default.ini" names it from now on, even "Default.ini" itself.
    const bool keep = std::exchange(keepDefaultIniLink_, false);
    if (!LoadParameterIni(file, 1)) {
        keepDefaultIniLink_ = keep;
    } else {
        vclIniFilePathEdit.setText(file);
        g_ParameterChanged = 1;
        g_ParameterSaved = 0;
    }
}

namespace {
// Neither MP Flow nor QC Enable: nothing to save.
bool CheckTestMode(TvclFormParameter& form)
{
    if (form.vclcbxMP.checked() || form.vclcbxQC.checked())
        return true;
    gwf::messageBox("Please select a test mode!", form.caption());
    return false;
}

void MarkSaved()
{
    g_ParameterSaved = 1;
    g_ParameterChanged = 0;
}
} // namespace

std::string TvclFormParameter::SaveMessage(const std::string& head) const
{
    std::string text = head;
    for (const std::string& note : saveNotes_)
        text += "\n" + note;
    return text;
}

void TvclFormParameter::vclBtnSaveClick(gwf::Component*)
{
    if (!CheckTestMode(*this))
        return;
    if (partHooks.ValidateAllParameter)
        partHooks.ValidateAllParameter();
    const std::string path = vclIniFilePathEdit.text();
    vclSaveDialog.setFilter("Ini files (*.ini)|*.ini");
    bool saved = false;
    if (IsExistingFile(path)) {
        saved = SaveParameterIni(path);
        gwf::messageBox(SaveMessage(saved ? "Save File OK!!" : "Save File Fail!!"), caption());
    } else {
        gwf::messageBox("File doesn't exists!", caption());
        if (!vclSaveDialog.execute())
            return;
        const std::string name = WithIniExtension(vclSaveDialog.fileName());
        vclIniFilePathEdit.setText(name);
        // A name the operator chose, as with Save as.
        const bool keep = std::exchange(keepDefaultIniLink_, false);
        saved = SaveParameterIni(name);
        if (!saved)
            keepDefaultIniLink_ = keep;
        gwf::messageBox(SaveMessage(saved ? "Save as File OK!!" : "Save as File Fail!!"), caption());
    }
    if (saved) {
        MarkSaved();
        CopyParameter();
    }
}

void TvclFormParameter::vclBtnSaveasClick(gwf::Component*)
{
    if (!CheckTestMode(*this))
        return;
    if (partHooks.ValidateAllParameter)
        partHooks.ValidateAllParameter();
    vclSaveDialog.setInitialDir(gw::os::stationFolder().string());
    if (!vclSaveDialog.execute())
        return;
    const std::string name = WithIniExtension(vclSaveDialog.fileName());

    // The new file is the current one with the recipe saved into it, so the keys the saver does not
    // write stay. It is built whole, checked under the chosen file's lock against what that file holds
    // (a BeginSN it holds is never set back: it may be another station's counter file), and written
    // once, or not at all.
    const std::string current = vclIniFilePathEdit.text();
    std::error_code ec;
    const std::string from = IsExistingFile(current) && !fs::equivalent(current, name, ec) ? current : std::string();
    const bool keep = std::exchange(keepDefaultIniLink_, false);
    if (!SaveParameterIni(name, from)) {
        keepDefaultIniLink_ = keep;
        gwf::messageBox(SaveMessage("Save As File Fail!!"), caption());
        return;
    }
    // The full path everywhere: the edit, "Default.ini" and the file itself.
    vclIniFilePathEdit.setText(name);
    vclIniFileNameEdit.setText(fs::path(name).filename().string());
    WriteIniPathToDefaultIni(name);
    gwf::messageBox(SaveMessage("Save As File OK!!"), caption());
    MarkSaved();
    CopyParameter();
}

void TvclFormParameter::vclBtnExitClick(gwf::Component*)
{
    if (!CheckTestMode(*this))
        return;
    if (partHooks.ValidateAllParameter)
        partHooks.ValidateAllParameter();
    if (g_ParameterChanged == 1 && g_ParameterSaved == 0) {
        if (gwf::messageBox("Save Parameter ?", "Vevedor", gwf::mbOKCancel) == gwf::mrOk) {
            const std::string path = vclIniFilePathEdit.text();
            vclSaveDialog.setFilter("Ini files (*.ini)|*.ini");
            if (IsExistingFile(path)) {
                if (SaveParameterIni(path)) {
                    g_CurrentIniPath = path;
                    MarkSaved();
                    CopyParameter();
                } else if (!saveNotes_.empty()) {
                    // What was not written, and why (a lock another program kept, for one).
                    gwf::messageBox(SaveMessage("Save File Fail!!"), caption());
                }
            } else {
                gwf::messageBox("Ini file open false!", caption());
            }
        } else {
            // Without a committed file (the start-up loaded none) the one to return to is the file
            // loaded since, as it is on disk: "Default.ini" names it, and the station counts in it.
            if (g_CurrentIniPath.empty())
                g_CurrentIniPath = vclIniFilePathEdit.text();
            vclIniFilePathEdit.setText(g_CurrentIniPath);
            if (LoadParameterIni(g_CurrentIniPath, 1))
                MarkSaved();
        }
    }
    close();
}

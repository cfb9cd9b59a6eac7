// The image builder window, its job thread and the parameter window's handlers that start jobs.
#include "Formdir.h"

#include "Formparameter.h"
#include "PartitionControls.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

// Set by the first window constructed and cleared by that window's destructor. The parameter
// window's handlers check it for null before starting any job.
TvclFormDir* vclFormDir = nullptr;

namespace {
// Guards g_tools, since job threads copy the tools through CurrentImageTools while SetImageTools
// may run on another thread.
std::mutex g_toolsMutex;
ImageTools g_tools;

// Only "2" selects the second channel; "1" and any other text select the first.
int ChannelIndex(const std::string& channel) { return channel == "2" ? 1 : 0; }
// The job slot: one per channel, and one for the QC compare unpack, whose folder is its own.
int JobSlot(int mode, const std::string& channel) { return mode == kDirUnpackQC ? 2 : ChannelIndex(channel); }

// Passes each character as unsigned char, because std::toupper is undefined for negative char
// values.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}
} // namespace

void SetImageTools(const ImageTools& tools)
{
    std::lock_guard lock(g_toolsMutex);
    g_tools = tools;
}

// Returns a copy so that a job keeps one consistent tool set for its whole run. The plain name
// "7za" is replaced by the station's Driver/7za path only when that regular file exists; otherwise
// the name stays as given.
ImageTools CurrentImageTools()
{
    std::lock_guard lock(g_toolsMutex);
    ImageTools tools = g_tools;
    const fs::path driver = gw::os::stationFolder() / "Driver" / "7za";
    std::error_code ec;
    if (tools.archiver == "7za" && fs::is_regular_file(driver, ec))
        tools.archiver = driver.string();
    return tools;
}

// The QC unpack always uses IMG_QC, whatever the channel; other modes use IMG_P2 for channel "2"
// and IMG_P1 otherwise.
fs::path IMGWorkFolder(int mode, const std::string& channel)
{
    const fs::path config = gw::os::stationFolder() / "Configuration Files";
    if (mode == kDirUnpackQC)
        return config / "IMG_QC";
    return config / (channel == "2" ? "IMG_P2" : "IMG_P1");
}

// The search is case-insensitive and can match anywhere: "disk.iso" and "a.ISO.bak" stay as they
// are, and "Disk" becomes "Disk.iso".
std::string ISOTargetName(const std::string& target)
{
    return Upper(target).find(".ISO") == std::string::npos ? target + ".iso" : target;
}

// Builds the argument vector, with the program first. Every mode other than the two builds is an
// extraction into workFolder, and -aoa overwrites existing files. The target is used only by the
// builds.
std::vector<std::string> ImageJobArguments(int mode, const std::string& source, const std::string& target,
                                           const fs::path& workFolder, const ImageTools& tools)
{
    switch (mode) {
    case kDirBuildISO:
        return {tools.isoBuilder, "-J", "-r", "-o", ISOTargetName(target), source};
    case kDirBuildIMG:
        // 7za expands the wildcard itself: the folder's content, not the folder.
        return {tools.archiver, "a", "-t7z", target, (fs::path(source) / "*").string()};
    default:
        return {tools.archiver, "x", "-t7z", source, "-o" + workFolder.string(), "-aoa"};
    }
}

namespace {
// Removes a tree below a directory; links are removed as entries, never followed.
bool RemoveTree(const fs::path& dir)
{
    // Gives the owner full access first, so the directory can be listed and its entries removed.
    // Entries are collected before any removal so that deleting does not disturb the iteration.
    std::error_code ec;
    ::chmod(dir.c_str(), S_IRWXU);
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return false;
    bool ok = true;
    for (const fs::path& entry : entries) {
        // symlink_status does not follow links, so a link to a directory is removed as a file
        // entry and its target is left in place.
        const fs::file_status st = fs::symlink_status(entry, ec);
        if (st.type() == fs::file_type::directory)
            ok = RemoveTree(entry) && ok;
        else
            ok = fs::remove(entry, ec) && ok;
    }
    // The directory itself goes last; this fails if any entry could not be removed.
    return fs::remove(dir, ec) && ok;
}
} // namespace

// Refuses a missing path, a file or a link to a directory. The folder itself is removed and, when
// asked, recreated empty.
bool ClearFolder(const fs::path& folder, bool recreate)
{
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory)
        return false;
    bool ok = RemoveTree(folder);
    if (recreate && !fs::exists(folder, ec))
        ok = fs::create_directories(folder, ec) && ok;
    return ok;
}

// ---------------- TMyThread ----------------

TMyThread::TMyThread(bool createSuspended, std::string source, std::string target, int mode, std::string channel,
                     TvclFormDir* owner)
    : Source(std::move(source)), Target(std::move(target)), Mode(mode), Channel(std::move(channel)), owner_(owner)
{
    // StartJob passes true and calls Start itself once the job is stored in its slot.
    if (!createSuspended)
        Start();
}

TMyThread::~TMyThread()
{
    // Abort ends the child process so that Join does not wait out the tool's timeout. The thread
    // never outlives the object.
    Abort();
    Join();
}

void TMyThread::Start()
{
    // A second call while the thread is joinable does nothing.
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TMyThread::Abort()
{
    // The flag is set before the child is ended, so that Execute sees it whether the abort comes
    // before, during or after the child's start.
    aborted_ = true;
    child_.terminate();
}

void TMyThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void TMyThread::Execute()
{
    const ImageTools tools = CurrentImageTools();
    const fs::path work = IMGWorkFolder(Mode, Channel);
    bool ok = false;
    // Unpacks clear the work folder first, so files of an earlier image do not mix with the new
    // one.
    if (Mode == kDirUnpackPreload || Mode == kDirUnpackQC) {
        std::error_code ec;
        if (fs::exists(work, ec))
            ClearFolder(work, false);
        fs::create_directories(work, ec);
    }
    // If the start fails, ok stays false and the job reports failure.
    if (!aborted_ && child_.start(ImageJobArguments(Mode, Source, Target, work, tools))) {
        if (aborted_)
            child_.terminate();   // Abort came between the check and the start
        // Success needs the child to finish within the timeout with a success result and no abort
        // in between.
        ok = child_.wait(tools.timeout).succeeded() && !aborted_;
    }
    // The archive is expected at the target with ".7z" appended and is renamed to ".IMG"; for
    // example, "out/disk" becomes "out/disk.7z" and then "out/disk.IMG". A failed rename leaves ok
    // false.
    if (ok && Mode == kDirBuildIMG) {
        std::error_code ec;
        const fs::path packed = Target + ".7z";
        ok = fs::is_regular_file(packed, ec);
        if (ok)
            fs::rename(packed, Target + ".IMG", ec);
        ok = ok && !ec;
    }
    if (Mode == kDirUnpackPreload || Mode == kDirUnpackQC)
        ResultFolder = ok ? work.string() : std::string{};
    Result = ok;

    // The window changes happen on the GUI thread; a window gone meanwhile is left alone.
    std::weak_ptr<bool> alive = owner_->alive_;
    TvclFormDir* owner = owner_;
    finished_ = true;
    // Runs on the GUI thread. alive.lock() fails once the window's destructor has reset alive_, so
    // a closed window is not touched.
    gwf::app().post([alive, owner, this] {
        if (alive.lock())
            owner->ShowResult(*this);
    });
}

// Calls the window directly, without the liveness check the posted call makes.
void TMyThread::ShowResult() { owner_->ShowResult(*this); }

// ---------------- TvclFormDir ----------------

TvclFormDir::TvclFormDir(TvclFormParameter* parameterForm)
    : gwf::Form("vclFormDir", "Dir Select"), parameterForm_(parameterForm)
{
    // Tick counts within 0..100 and wraps back to 0.
    ProgressBarBuildISO.setRange(0, 100);
    ProgressBarBuildISO1.setRange(0, 100);
    BtnSourceSelect.OnClick = [this](gwf::Component* s) { BtnSourceSelectClick(s); };
    BtnTargetSelect.OnClick = [this](gwf::Component* s) { BtnTargetSelectClick(s); };
    BtnBuildISO.OnClick = [this](gwf::Component* s) { BtnBuildISOClick(s); };
    BtnBuildIMG.OnClick = [this](gwf::Component* s) { BtnBuildIMGClick(s); };
    BtnAbort.OnClick = [this](gwf::Component* s) { BtnAbortClick(s); };
    BuildISO_Timer.OnTimer = [this](gwf::Component* s) { BuildISO_TimerTimer(s); };
    BuildISO_Timer1.OnTimer = [this](gwf::Component* s) { BuildISO_Timer1Timer(s); };
    ShowDirSelect(0);
    // Only the first window registers itself as the global one.
    if (!vclFormDir)
        vclFormDir = this;
}

TvclFormDir::~TvclFormDir()
{
    *alive_ = false;
    alive_.reset();
    // Each job's destructor aborts its child and joins its thread.
    for (auto& job : jobs_)
        job.reset();   // ends its child and joins
    if (vclFormDir == this)
        vclFormDir = nullptr;
}

// Layout 0 is the builder, with source and target fields and buttons. Any other layout is the
// compact load view, which has one bar per channel (P1, P2) and hides the fields.
void TvclFormDir::ShowDirSelect(int layout)
{
    const bool dirSelect = layout == 0;
    for (gwf::Component* c : std::initializer_list<gwf::Component*>{&Et_SourceDir, &Et_TargetDir, &BtnSourceSelect,
                                                                    &BtnTargetSelect, &BtnBuildISO, &BtnBuildIMG,
                                                                    &BtnAbort})
        c->setVisible(dirSelect);
    if (dirSelect) {
        setCaption("Dir Select");
        setBounds(left(), top(), 474, 162);
        setSizeable(true);
        vcllblSource.setCaption("Source");
        vcllblSource.setBounds(15, 24, 43, 17);
        vcllblTarget.setCaption("Target");
        vcllblTarget.setBounds(15, 56, 43, 17);
        Et_SourceDir.setBounds(60, 20, 300, 21);
        BtnSourceSelect.setBounds(368, 18, 75, 25);
        Et_TargetDir.setBounds(60, 52, 300, 21);
        BtnTargetSelect.setBounds(368, 50, 75, 25);
        ProgressBarBuildISO.setBounds(56, 96, 150, 17);
        ProgressBarBuildISO.setPosition(0);
        ProgressBarBuildISO1.hide();
        BtnBuildISO.setBounds(214, 92, 70, 25);
        BtnBuildIMG.setBounds(290, 92, 70, 25);
        BtnAbort.setBounds(366, 92, 70, 25);
    } else {
        setCaption("Load IMG File");
        setBounds(left(), top(), 237, 81);
        setSizeable(true);
        vcllblSource.setCaption("P1");
        vcllblSource.setBounds(5, 10, 18, 15);
        vcllblTarget.setCaption("P2");
        vcllblTarget.setBounds(5, 30, 18, 15);
        ProgressBarBuildISO.setBounds(25, 10, 180, 15);
        ProgressBarBuildISO.setPosition(0);
        ProgressBarBuildISO1.setBounds(25, 10 + 15 + 5, 180, 15);
        ProgressBarBuildISO1.show();
    }
}

bool TvclFormDir::StartJob(const std::string& source, const std::string& target, int mode, const std::string& channel)
{
    const int slot = JobSlot(mode, channel);
    // A slot stays busy while its job runs and until ShowResult has shown its result; the caller
    // gets false.
    if (jobs_[slot] && (!jobs_[slot]->Finished() || !shown_[slot]))
        return false;   // one job at a time per channel
    // Destroys the previous, finished job, which joins its thread.
    jobs_[slot].reset();
    shown_[slot] = false;
    (ChannelIndex(channel) == 0 ? BuildISO_Timer : BuildISO_Timer1).setEnabled(true);
    jobs_[slot] = std::make_unique<TMyThread>(true, source, target, mode, channel, this);
    jobs_[slot]->Start();
    return true;
}

bool TvclFormDir::Idle() const
{
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i] && (!jobs_[i]->Finished() || !shown_[i]))
            return false;
    return true;
}

void TvclFormDir::BtnSourceSelectClick(gwf::Component*)
{
    // Cancelling the dialog empties the source field; cancelling the target dialog keeps the old
    // text.
    SourceFolderDialog.setInitialDir(".");
    Et_SourceDir.setText(SourceFolderDialog.execute() ? SourceFolderDialog.fileName() : std::string{});
}

void TvclFormDir::BtnTargetSelectClick(gwf::Component*)
{
    if (S_DDir.execute())
        Et_TargetDir.setText(S_DDir.fileName());
}

void TvclFormDir::BtnBuildISOClick(gwf::Component*)
{
    // Builds always use channel "1" and so share slot 0 with P1 unpacks. A refused start is
    // ignored here without any message.
    if (!Et_SourceDir.text().empty() && !Et_TargetDir.text().empty())
        StartJob(Et_SourceDir.text(), Et_TargetDir.text(), kDirBuildISO, "1");
}

void TvclFormDir::BtnBuildIMGClick(gwf::Component*)
{
    if (!Et_SourceDir.text().empty() && !Et_TargetDir.text().empty())
        StartJob(Et_SourceDir.text(), Et_TargetDir.text(), kDirBuildIMG, "1");
}

// Advances one step per tick and wraps from 100 back to 0, since the job reports no real progress.
void TvclFormDir::Tick(gwf::ProgressBar& bar) { bar.setPosition(bar.position() >= 100 ? 0 : bar.position() + 1); }
void TvclFormDir::BuildISO_TimerTimer(gwf::Component*) { Tick(ProgressBarBuildISO); }
void TvclFormDir::BuildISO_Timer1Timer(gwf::Component*) { Tick(ProgressBarBuildISO1); }

void TvclFormDir::BtnAbortClick(gwf::Component*)
{
    // Only the builder and archiver this window started; other programs on the PC are not touched.
    for (auto& job : jobs_)
        if (job && !job->Finished())
            job->Abort();
    close();
}

void TvclFormDir::ShowResult(TMyThread& job)
{
    // Stops the channel's timer and fills its bar, then reports the result by mode.
    const int index = ChannelIndex(job.Channel);
    (index == 0 ? BuildISO_Timer : BuildISO_Timer1).setEnabled(false);
    (index == 0 ? ProgressBarBuildISO : ProgressBarBuildISO1).setPosition(100);
    const std::string loadCaption = "Load IMG P" + job.Channel;
    TvclFormParameter* f = parameterForm_;
    switch (job.Mode) {
    case kDirBuildISO:
        gwf::messageBox(job.Result ? "Build ISO OK" : "Build ISO FAIL!!!", gwf::app().title());
        break;
    case kDirBuildIMG:
        gwf::messageBox(job.Result ? "Build IMG OK" : "Build IMG FAIL!!!", "Build IMG");
        break;
    case kDirUnpackPreload: {
        gwf::messageBox(job.Result ? "Load IMG OK" : "Load IMG FAIL!!!", loadCaption);
        if (!f)
            break;
        // Channel "2" fills partition 2; any other channel fills partition 1.
        PartitionControls c = PartitionControlsOf(*f, index + 1);
        if (job.Result) {
            c.preload.setText(job.ResultFolder);
            c.filePreload.setChecked(true);
            // The file-preload box stays checked and locked while an image is unpacked; unchecking
            // the image box releases it in IMGPreloadClick.
            c.filePreload.setEnabled(false);
        } else {
            c.preload.setText("");
            c.preloadSize.setCaption("");
            c.imgPath.setText("");
            c.imgPreload.setChecked(false);
        }
        break;
    }
    case kDirUnpackQC:
        gwf::messageBox(job.Result ? "Load IMG OK" : "Load IMG FAIL!!!", loadCaption);
        if (!f)
            break;
        if (job.Result)
            f->edSrcPath.setText(job.ResultFolder);
        else
            f->chkCompareIMGFile.setChecked(false);
        break;
    default:
        break;
    }
    // Marks the result as shown, which frees the slot for StartJob.
    shown_[JobSlot(job.Mode, job.Channel)] = true;
    close();
}

// ---------------- parameter window handlers ----------------

void TvclFormParameter::vclBtnPartition1BuildIMGClick(gwf::Component*)
{
    if (!vclFormDir)
        return;
    vclFormDir->ShowDirSelect(0);
    vclFormDir->showModal();
}

// When the path is not an existing file, asks for one. Cancelling undoes the choice: it unticks
// the image box and releases that channel's file-preload box, or, when imgBox is null, unticks the
// QC compare box. The target field is passed along, but unpacking does not use it.
void TvclFormParameter::StartIMGUnpack(int channel, int mode, gwf::CheckBox* imgBox, gwf::Edit& imgPath)
{
    std::error_code ec;
    if (!fs::is_regular_file(imgPath.text(), ec)) {
        vclIMGOpenDialog.setFilter("Any file (*.*)|*.*");
        if (!vclIMGOpenDialog.execute()) {
            if (imgBox) {
                imgBox->setChecked(false);
                gwf::CheckBox& filePreload = channel == 2 ? vclcbxPartition2FilePreload : vclcbxPartition1FilePreload;
                filePreload.setChecked(false);
                filePreload.setEnabled(true);
            } else {
                chkCompareIMGFile.setChecked(false);
            }
            return;
        }
        imgPath.setText(vclIMGOpenDialog.fileName());
    }
    if (!vclFormDir)
        return;
    vclFormDir->ShowDirSelect(1);
    vclFormDir->show();
    const std::string ch = std::to_string(channel);
    if (!vclFormDir->StartJob(imgPath.text(), vclFormDir->Et_TargetDir.text(), mode, ch))
        gwf::messageBox("An image is still being loaded on P" + ch + ".", "Load IMG P" + ch);
}

namespace {
// Checking the image box clears the read-only and CD-ROM boxes and starts the unpack. Unchecking
// it clears both paths and re-enables file preload.
void IMGPreloadClick(TvclFormParameter& f, int partition, const std::function<void(gwf::Edit&)>& unpack)
{
    PartitionControls c = PartitionControlsOf(f, partition);
    if (c.imgPreload.checked()) {
        c.readOnly.setChecked(false);
        c.cdrom.setChecked(false);
        c.imgLabel.setEnabled(true);
        unpack(c.imgPath);
    } else {
        c.filePreload.setChecked(false);
        c.filePreload.setEnabled(true);
        c.imgPath.setText("");
        c.preload.setText("");
        c.imgLabel.setEnabled(false);
    }
}
} // namespace

void TvclFormParameter::vclcbxPartition1IMGPreloadClick(gwf::Component*)
{
    IMGPreloadClick(*this, 1, [this](gwf::Edit& path) { StartIMGUnpack(1, kDirUnpackPreload, &vclcbxPartition1IMGPreload, path); });
}

void TvclFormParameter::vclcbxPartition2IMGPreloadClick(gwf::Component*)
{
    IMGPreloadClick(*this, 2, [this](gwf::Edit& path) { StartIMGUnpack(2, kDirUnpackPreload, &vclcbxPartition2IMGPreload, path); });
}

void TvclFormParameter::btIMGPathClick(gwf::Component*)
{
    // A QC unpack on channel 1 uses its own slot and the IMG_QC folder, but the first timer and
    // bar.
    StartIMGUnpack(1, kDirUnpackQC, nullptr, edIMGPath);
}

// The image builder: the "Dir Select" window that builds an ISO image or an IMG archive of a
// folder, the job thread that runs the outside tools, and the unpacking of IMG files into the
// working folders the preload and QC compare read.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/os/ChildProcess.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

class TvclFormParameter;
class TvclFormDir;

// Job modes.
enum : int { kDirBuildISO = 0, kDirBuildIMG = 1, kDirUnpackPreload = 2, kDirUnpackQC = 3 };

// The programs the jobs start (looked up on PATH unless a path is given): the ISO 9660 builder
// (genisoimage, options as mkisofs) and the 7z archiver. An archiver in the station's "Driver"
// folder is preferred.
struct ImageTools {
    std::string isoBuilder = "genisoimage";
    std::string archiver = "7za";
    std::chrono::milliseconds timeout = std::chrono::hours(2);
};
void SetImageTools(const ImageTools& tools);
ImageTools CurrentImageTools();

// Working folders of the unpack jobs: channel "1" and "2" for partition preload, a folder of its own
// for the QC compare.
std::filesystem::path IMGWorkFolder(int mode, const std::string& channel);

// Target rules: ".iso" appended unless the name already holds ".ISO" (any case); the IMG file is the
// target with ".IMG" appended.
std::string ISOTargetName(const std::string& target);
// The argument vectors of a job (no shell ever sees them).
std::vector<std::string> ImageJobArguments(int mode, const std::string& source, const std::string& target,
                                           const std::filesystem::path& workFolder, const ImageTools& tools);

// Removes everything below folder and the folder itself, without following symbolic links (a link
// is removed, never what it points to); with recreate the folder is made again. False when the
// folder does not exist or could not be cleared (or made again).
bool ClearFolder(const std::filesystem::path& folder, bool recreate);

// One job: runs on its own thread, waits for its child program and hands the result to the GUI
// thread (ShowResult), which updates the windows.
class TMyThread {
public:
    TMyThread(bool createSuspended, std::string source, std::string target, int mode, std::string channel,
              TvclFormDir* owner);
    ~TMyThread();
    TMyThread(const TMyThread&) = delete;
    TMyThread& operator=(const TMyThread&) = delete;

    void Start();
    // Ends this job's child program (only this one).
    void Abort();
    bool Finished() const { return finished_.load(); }
    void Join();

    std::string Source;
    std::string Target;
    int Mode;
    std::string Channel;
    std::string ResultFolder;
    bool Result = false;

private:
    friend class TvclFormDir;
    void Execute();
    void ShowResult();

    TvclFormDir* owner_;
    gw::os::ChildProcess child_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> aborted_{false};
};

class TvclFormDir : public gw::forms::Form {
public:
    explicit TvclFormDir(TvclFormParameter* parameterForm);
    ~TvclFormDir() override;

    // 0 "Dir Select", 1 "Load IMG File".
    void ShowDirSelect(int layout);
    // Starts a job on its channel ("1" or "2"); false while that channel still runs one. The QC
    // compare unpack fills a folder of its own and runs beside channel "1"'s job.
    bool StartJob(const std::string& source, const std::string& target, int mode, const std::string& channel);
    // No job running and every result shown.
    bool Idle() const;

    void BtnSourceSelectClick(gw::forms::Component* sender);
    void BtnTargetSelectClick(gw::forms::Component* sender);
    void BtnBuildISOClick(gw::forms::Component* sender);
    void BtnBuildIMGClick(gw::forms::Component* sender);
    void BuildISO_TimerTimer(gw::forms::Component* sender);
    void BuildISO_Timer1Timer(gw::forms::Component* sender);
    void BtnAbortClick(gw::forms::Component* sender);

    gw::forms::Label vcllblSource{this, "vcllblSource", "Source"};
    gw::forms::Edit Et_SourceDir{this, "Et_SourceDir"};
    gw::forms::Button BtnSourceSelect{this, "BtnSourceSelect", "Select"};
    gw::forms::Label vcllblTarget{this, "vcllblTarget", "Target"};
    gw::forms::Edit Et_TargetDir{this, "Et_TargetDir"};
    gw::forms::Button BtnTargetSelect{this, "BtnTargetSelect", "Select"};
    gw::forms::Button BtnBuildISO{this, "BtnBuildISO", "Build ISO"};
    gw::forms::Button BtnBuildIMG{this, "BtnBuildIMG", "BuildIMG"};
    gw::forms::Button BtnAbort{this, "BtnAbort", "Abort"};
    gw::forms::ProgressBar ProgressBarBuildISO{this, "ProgressBarBuildISO"};
    gw::forms::ProgressBar ProgressBarBuildISO1{this, "ProgressBarBuildISO1"};
    gw::forms::Timer BuildISO_Timer{this, "BuildISO_Timer", 100, false};
    gw::forms::Timer BuildISO_Timer1{this, "BuildISO_Timer1", 100, false};
    gw::forms::SaveDialog S_DDir{this, "S_DDir"};
    gw::forms::FolderDialog SourceFolderDialog{this, "SourceFolderDialog"};

private:
    friend class TMyThread;
    void ShowResult(TMyThread& job);
    void Tick(gw::forms::ProgressBar& bar);

    TvclFormParameter* parameterForm_;
    std::array<std::unique_ptr<TMyThread>, 3> jobs_;   // channel "1", "2", the QC compare unpack
    std::array<bool, 3> shown_{true, true, true};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The image builder window the parameter window uses (created with the main window).
extern TvclFormDir* vclFormDir;

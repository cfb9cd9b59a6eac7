/*
 * Runs one production port's flow program on its own thread, one action code at a time through
 * m_Flow, and stops at the first failure or stop request. The constructor copies the run snapshot
 * into m_Flow and starts the thread unless asked to stay suspended. Execute turns any exception
 * into "EF0", records the start and end times, and always finishes with EndOfRun. After the
 * firmware-check code it re-reads the flash ID and counts chip enables. After the reboot code,
 * ReconnectWait polls until the drive comes back carrying this port's device tag. Console updates
 * go through SyncUI, which gives up for good once a synchronize call fails.
 */
#include "threadMPFlow.h"

#include "Classes/AFMI.h"
#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"
#include "Classes/UFDFunction.h"
#include "Classes/VendorCommands.h"
#include "platform/forms/Application.h"
#include "parameters/FlashPartSelect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <utility>

namespace {

constexpr int kCodeCheckMCodeHandle = 10;   // A0261: the firmware runs; the flash can be read
constexpr int kCodeReboot = 46;             // A0960: the drive leaves the bus and comes back
constexpr size_t kFlashIDLength = 6;        // the ID bytes the read asks for
constexpr size_t kFlashIDSlot = 8;          // the bytes of one chip enable's ID, all compared with the part's

} // namespace

threadMPFlow::threadMPFlow(bool createSuspended, const stRunSnapshot& run, std::string logPath, int port,
                           std::string* result, std::atomic<bool>* running, uint8_t infoMode,
                           gw::io::ProgressSink* window, PortWorkerLinks links)
    : m_pResult(result), m_pRunning(running), m_Flow(std::move(logPath)), m_Port(port), m_u8InfoMode(infoMode),
      m_Run(run), m_Links(std::move(links))
{
    m_Flow.u32Port = static_cast<uint32_t>(port);
    m_Flow.u8Port = static_cast<uint8_t>(port);
    m_Flow.u8InfoMode = infoMode;
    m_Flow.stParam = run.stParameter;
    m_Flow.u8OutputData = run.stParameter.u8DataOutput;
    m_Flow.strDiskTypeText = run.strDiskTypeText;
    m_Flow.strFormatLabelEdit = run.strFormatLabel;
    m_Flow.bPartition1CDROM = run.bPartition1CDROM;
    m_Flow.strSNLength = run.strSNLength;
    m_Flow.strSNMask = run.strSNMask;
    m_Flow.strFactoryCode = run.strFactoryCode;
    m_Flow.stQCWindow = run.stQCWindow;
    m_Flow.strFlashListText = run.strFlashListText;
    m_Flow.clUFDFunction.SetUSBStorType(GetUSBStorType(port));
    m_Flow.u8UpgradeSizeCheck = run.u8UpgradeSizeCheck;
    m_Flow.u32UpgradeSizeLow = run.u32UpgradeSizeLow;
    m_Flow.u32UpgradeSizeHigh = run.u32UpgradeSizeHigh;
    m_Flow.u32UserSize = run.u32UserSize;
    m_Flow.SetFlashPart(run.spFlashPart);
    // A null window leaves hMainWnd as m_Flow set it.
    if (window) m_Flow.hMainWnd = window;
    m_Flow.clUFDFunction.SetEnvironment(m_Links.env);
    m_Flow.pConsole = m_Links.console;
    DeleteBadBlockFile();
    // A suspended worker starts only when Resume is called.
    if (!createSuspended) Resume();
}

// Joining here keeps the thread from outliving the object it runs on. A std::thread destroyed
// while still joinable would call std::terminate.
threadMPFlow::~threadMPFlow() { WaitFor(); }

void threadMPFlow::Resume()
{
    // Repeated calls do nothing while a thread exists.
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Execute(); });
}

void threadMPFlow::WaitFor()
{
    // Joining from the worker's own thread would throw std::system_error, so that case is skipped.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void threadMPFlow::Fail(const std::string& code, const std::string& detail)
{
    m_bFailed = true;
    m_Flow.SetErrorInfo(code, detail);
}

void threadMPFlow::SyncUI(const std::function<void(PortConsole&)>& call)
{
    // Once a synchronize call returns false, m_bUIEnded stays set and every later call is dropped.
    // The call is also a no-op without a console or an application.
    if (m_bUIEnded || !m_Links.console || !m_Links.app) return;
    PortConsole& console = *m_Links.console;
    m_bUIEnded = !m_Links.app->synchronize([&call, &console] { call(console); });
}

void threadMPFlow::Execute()
{
    bool rebootRan = false;
    // The start time is set again after the start-up sleep. This value remains only if RunLoop
    // throws before reaching that point.
    m_StartTime = static_cast<std::time_t>(m_Links.clock->nowMs() / 1000);
    try {
        RunLoop(rebootRan);
    } catch (const std::exception& e) {
        // The exception text becomes the error detail, and EndOfRun still runs below.
        Fail("EF0", e.what());
        WriteDebugInfo(("Port " + std::to_string(m_Port + 1) + " ended by an exception: " + e.what()).c_str());
    } catch (...) {
        Fail("EF0", "unknown exception");
        WriteDebugInfo(("Port " + std::to_string(m_Port + 1) + " ended by an unknown exception").c_str());
    }
    m_EndTime = static_cast<std::time_t>(m_Links.clock->nowMs() / 1000);
    // Both times are whole seconds, so the elapsed time is a whole number of seconds.
    m_dElapsed = std::difftime(m_EndTime, m_StartTime);
    EndOfRun(rebootRan);
}

void threadMPFlow::RunLoop(bool& rebootRan)
{
    m_Links.env.sleeper->sleepMs(200);
    // This is a reference, so codes that a stage removes are seen by the loop condition.
    FlowProgram& flow = m_Flow.stParam.vecFlowAction;
    m_u16FlowLength = static_cast<uint16_t>(flow.size());
    SyncStartUI();
    m_bFailed = false;
    m_Flow.strDriverPath = m_Links.portMap->Get(m_Port).InterfacePath;
    m_StartTime = static_cast<std::time_t>(m_Links.clock->nowMs() / 1000);
    // By position, the end read again before every step: stages remove later codes while the flow runs.
    for (size_t position = 0; position < flow.size(); ++position) {
        SyncStepUI();
        if (g_StopRequest.load()) {
            Fail("EFC");
            return;
        }
        // ReconnectWait returns without ending the loop, so a failure it left behind (E09, or
        // failed polls) is caught here before the next step runs.
        if (m_bFailed) return;
        m_Flow.SetRunningStep(position);
        const int code = flow[position];
        // No code is set here, so the error info is whatever the step left.
        if (!m_Flow.DoFlowAction(flow[position])) {
            m_bFailed = true;
            return;
        }
        if (g_StopRequest.load()) {
            Fail("EFC");
            return;
        }
        // With QC enabled the flash check after A0261 is skipped.
        if (code == kCodeCheckMCodeHandle && !m_Run.bQCEnable) {
            if (!CheckFlashIDAndCECount()) return;
        } else if (code == kCodeReboot) {
            // rebootRan tells EndOfRun that a reboot happened.
            rebootRan = true;
            ReconnectWait();
        }
    }
}

bool threadMPFlow::CheckFlashIDAndCECount()
{
    UFDFunction fn(m_Links.env);
    fn.SetAFMI(m_Flow.pAFMI);
    const stDriveHandles& h = m_Flow.gstProcData.stHandles;
    uint8_t slots[64] = {};
    // The first read's result is ignored. The buffer is zeroed afterwards so its bytes cannot
    // satisfy the comparison.
    fn.GetFlashID(slots, 0, kFlashIDLength, h.hVolume, h.hPipeIn, h.hPipeOut);   // the first read settles the bus
    std::memset(slots, 0, sizeof slots);
    // "E10" is set when the second read fails or when the first slot's eight bytes differ from the
    // part's ID held in the AFMI.
    if (!fn.GetFlashID(slots, 0, kFlashIDLength, h.hVolume, h.hPipeIn, h.hPipeOut) ||
        std::memcmp(slots, m_Flow.pAFMI + AFMIPos::u8FlashID, kFlashIDSlot) != 0) {
        Fail("E10");
        return false;
    }
    // The count must equal the configured iFlashCECnt, taken as uint16_t; otherwise "EB2" is set.
    if (CountSameIDSlots(slots) != static_cast<uint16_t>(m_Run.iFlashCECnt)) {
        Fail("EB2");
        return false;
    }
    return true;
}

bool threadMPFlow::CheckDeviceTagByPipe(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, uint8_t port)
{
    UFDFunction fn(m_Links.env);
    fn.SetAFMI(m_Flow.pAFMI);
    stDeviceTag tag{};
    // Short-circuit order: the port index and the four tag letters are checked only after a
    // successful read.
    return fn.ReadDeviceTag(reinterpret_cast<uint8_t*>(&tag), hVolume, hIn, hOut) && tag.u8PortIndex == port &&
           std::memcmp(tag.szTag, UFDVendor::kDeviceTagLetters, 4) == 0;
}

bool threadMPFlow::CheckDeviceTagByDrive(const std::string& path, uint8_t port)
{
    gw::io::HandleTable& table = *m_Links.env.handles;
    const UFDHandle volume = table.openVolume(path);
    if (!gw::io::isOpenHandle(volume)) return false;
    // Invalid pipe handles are passed, so the tag is read through the volume handle alone.
    const bool ours = CheckDeviceTagByPipe(volume, gw::io::kInvalidHandle, gw::io::kInvalidHandle, port);
    // The volume is closed whether or not the tag matched.
    table.close(volume);
    return ours;
}

bool threadMPFlow::IsDriveLetterUsed(const std::string& path) const
{
    const auto sameIgnoringCase = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // The cast to unsigned char keeps tolower defined for bytes above 127.
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // This scans a copy of every port's entry. ReconnectWait clears this port's own VolumePath
    // first, so its old letter does not exclude it.
    for (const stUSBPortMapping& entry : m_Links.portMap->All())
        if (!entry.VolumePath.empty() && sameIgnoringCase(entry.VolumePath, path)) return true;
    return false;
}

bool threadMPFlow::FindRemovableDrive(std::string& path, uint8_t port)
{
    if (!m_Links.topology) return false;
    const auto volumes = m_Links.topology->volumes();
    if (!volumes) return false;
    for (const gw::io::UsbVolume& volume : *volumes) {
        // Only mass-storage volumes that no port's entry claims are probed, and the first one
        // carrying this port's tag wins.
        if (!volume.usbMassStorage || IsDriveLetterUsed(volume.path)) continue;
        if (CheckDeviceTagByDrive(volume.path, port)) {
            path = volume.path;
            return true;
        }
    }
    return false;
}

bool threadMPFlow::QueryPort(bool cycle)
{
    if (!m_Links.topology) return false;
    const stUSBPortMapping entry = m_Links.portMap->Get(m_Port);
    uint16_t productId = 0, vendorId = 0;
    std::string interfacePath, instanceId, volumePath;
    const bool vendor = g_UseVendorDriver != 0;
    // cycle chooses CycleHubPort over GetPortDeviceInfo. Both locate the device by the entry's hub
    // name and port node.
    const bool found = cycle ? CycleHubPort(*m_Links.topology, vendor, entry.HUBName, entry.PortNode, m_Port, productId,
                                            vendorId, interfacePath, instanceId, volumePath)
                             : GetPortDeviceInfo(*m_Links.topology, vendor, entry.HUBName, entry.PortNode, m_Port,
                                                 productId, vendorId, interfacePath, instanceId, volumePath);
    // The five fields are replaced in one locked update, and only on success; a miss leaves the
    // entry as it was.
    if (found)
        m_Links.portMap->Update(m_Port, [&](stUSBPortMapping& e) {
            e.VolumePath = volumePath;
            e.DeviceInstanceID = instanceId;
            e.InterfacePath = interfacePath;
            e.VendorID = vendorId;
            e.ProductID = productId;
        });
    return found;
}

void threadMPFlow::ReconnectWait()
{
    const bool vendor = g_UseVendorDriver != 0;
    const bool qcWorking = m_Run.stParameter.stQC.u8QCEnable != 0;
    gw::io::Sleeper& sleeper = *m_Links.env.sleeper;
    gw::io::HandleTable& table = *m_Links.env.handles;
    const uint8_t port = static_cast<uint8_t>(m_Port);
    const uint32_t stepMs = vendor ? 2000 : 3000;
    // Example: without the vendor driver and iWaitRCount 10, polls run at r = 0 to 10, so 11 polls
    // of at least 3 s each before "E09". With the vendor driver it is 31 polls of 2 s.
    const int limit = vendor ? 30 : std::clamp(m_Run.iWaitRCount, 0, 255);

    sleeper.sleepMs(2000);
    m_Flow.strVolumePath.clear();
    // The stale paths are cleared in the store and in m_Flow so that no old path counts as the
    // drive's return.
    m_Links.portMap->Update(m_Port, [](stUSBPortMapping& e) {
        e.VolumePath.clear();
        e.InterfacePath.clear();
    });
    m_Flow.strDriverPath.clear();
    for (int r = 0;;) {
        // The countdown label reads "...-1" on the pass that fails with E09.
        m_Flow.SetActionName("A09", "..." + std::to_string(limit - r), true);
        SyncStepUI();
        if (r > limit) {
            Fail("E09");
            return;
        }
        if (g_StopRequest.load()) {
            Fail("EFC");
            return;
        }
        // After 20 polls with bResetPort, every later poll first cycles the hub port. That query's
        // result is ignored apart from its store update.
        if (m_Run.bResetPort && r >= 20) {
            sleeper.sleepMs(2000);
            QueryPort(true);
        }
        sleeper.sleepMs(stepMs);
        // Without the vendor driver and with g_IsWindows7 set, the hub query is skipped and only
        // the drive search runs.
        const bool found = (vendor || !g_IsWindows7.load()) && QueryPort(false);
        ++r;
        if (!found) {
            std::string path;
            // The drive search runs only without the vendor driver and with QC off. Otherwise a
            // missed poll is marked failed and retried.
            if (vendor || qcWorking || !FindRemovableDrive(path, port)) {
                m_bFailed = true;
                continue;
            }
            m_Links.portMap->Update(m_Port, [&path](stUSBPortMapping& e) { e.VolumePath = path; });
        }
        const stUSBPortMapping entry = m_Links.portMap->Get(m_Port);
        m_Flow.strVolumePath = entry.VolumePath;
        // The reference capture is fine because synchronize blocks this thread until the call has
        // run.
        SyncUI([&entry, port](PortConsole& console) { console.SetPanelVolumePath(port, entry.VolumePath); });
        if (vendor) {
            const UFDHandle out = table.openPipe(entry.InterfacePath + "\\PIPE01");
            const UFDHandle in = table.openPipe(entry.InterfacePath + "\\PIPE00");
            // Without the in-pipe the poll is retried. An opened out-pipe is closed first.
            if (!gw::io::isOpenHandle(in)) {
                if (gw::io::isOpenHandle(out)) table.close(out);
                continue;
            }
            const bool good = qcWorking || CheckDeviceTagByPipe(gw::io::kInvalidHandle, in, out, port);
            table.close(in);
            if (gw::io::isOpenHandle(out)) table.close(out);
            if (good) {
                // The driver path and a cleared failure flag are set only once the drive is
                // accepted.
                m_Flow.strDriverPath = entry.InterfacePath;
                m_bFailed = false;
                return;
            }
            continue;
        }
        // A device found without a volume path is polled again.
        if (m_Flow.strVolumePath.empty()) continue;
        // Here the run's bQCEnable skips the tag check, whereas the drive search above tests
        // stQC.u8QCEnable.
        if (m_Run.bQCEnable || CheckDeviceTagByDrive(entry.VolumePath, port)) {
            m_bFailed = false;
            return;
        }
    }
}


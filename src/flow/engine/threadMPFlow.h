// The port worker: one thread per started production port that runs the port's flow program through
// its flow object, watches the stop request between steps, checks the drive after the firmware
// download, waits for it after its reboot, and at its end shows the result, counts it, rewrites the
// report and leaves the bad-block file of a failed run. The object that creates a worker owns it;
// destroying it waits until the run has ended.
#pragma once

#include "MPFlowAction74051.h"
#include "PortConsole.h"
#include "RunState.h"

#include "Classes/UFDCommand.h"
#include "platform/io/UsbTopologySource.h"
#include "parameters/RunSnapshot.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw::forms { class Application; }

// What a worker reaches outside its flow object.
struct PortWorkerLinks {
    UFDEnvironment env;                                 // handle table and sleeper of every drive command
    PortConsole* console = nullptr;                     // the port panels; null shows nothing
    PortMapStore* portMap = &PortMapStore::Station();
    gw::io::UsbTopologySource* topology = nullptr;     // the drive scan's volumes; null finds none
    gw::forms::Application* app = nullptr;             // the GUI loop the console's calls run on
    gw::io::Clock* clock = &gw::io::systemClock();     // the run's start and end time
};

class threadMPFlow {
public:
    // result, running: the port panel's result-code string and busy flag. The worker writes the result
    // code, then clears the busy flag last (release order): once the panel reads the flag clear
    // (acquire), the result code stands and the drive's handles are closed.
    threadMPFlow(bool createSuspended, const stRunSnapshot& run, std::string logPath, int port, std::string* result,
                 std::atomic<bool>* running, uint8_t infoMode, gw::io::ProgressSink* window,
                 PortWorkerLinks links = {});
    ~threadMPFlow();
    threadMPFlow(const threadMPFlow&) = delete;
    threadMPFlow& operator=(const threadMPFlow&) = delete;

    // Starts a worker created suspended (once).
    void Resume();
    // Waits until the run has ended.
    void WaitFor();

    // The drive's tag names this port and carries the letters "QUOR" (read through the given handles).
    bool CheckDeviceTagByPipe(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, uint8_t port);
    // As CheckDeviceTagByPipe through the volume path alone, opened for the read and closed again.
    bool CheckDeviceTagByDrive(const std::string& path, uint8_t port);
    // The first USB mass-storage volume, in the topology's order, that no port-map entry holds and
    // whose tag names this port; false (path unchanged) when there is none.
    bool FindRemovableDrive(std::string& path, uint8_t port);
    // Some port-map entry's volume path equals the path, ignoring case.
    bool IsDriveLetterUsed(const std::string& path) const;

    // Before Resume the creator sets the two volume paths and, for a card-information run, the flow program.
    MPFlowAction74051& Flow() { return m_Flow; }

    // The bad blocks shown for the original bad blocks: unit blocks for each entry of BuildBadBlockList
    // that is a multiple of the unit (with four planes an entry 2 above a multiple of 4 adds nothing).
    uint16_t CountBadBlockUnits();
    // The original bad blocks, each rounded down to an even block when the unit is above 1, ascending
    // and without repeats.
    void BuildBadBlockList(std::vector<uint16_t>& list, uint16_t unit);
    // The blocks of one bad-block unit: 2 to the power of the plane type, 1 for a TLC part.
    uint16_t BadBlockUnit();
    // The port's bad-block file ("blkinfo/badBlock_<port>.bin" in the station folder).
    std::string BadBlockFilePath() const;
    void DeleteBadBlockFile();
    // The chip count ("%02d"), then each original bad block with the next ("%04d%04d"); with more than
    // one plane an odd block is left out.
    void WriteBadBlockFile();
    // The card-information report of a card-information run, shown in the logs window.
    void WriteCardInfoText(const tstDevInfo& devInfo, const tstCardInfo& cardInfo, bool found);
    std::vector<std::string> CardInfoLines(const tstDevInfo& devInfo, const tstCardInfo& cardInfo, bool found);

    // Held by every worker while it stamps the end time, rewrites the report, counts its failure in the
    // histogram, appends the histogram lines and writes its debug line.
    static std::mutex CloseLock;
    // The report's histogram lines: one per error code the histogram counts and the error-code list
    // names ("%-52s: : Total = %d", CR LF). The caller holds CloseLock.
    static std::string ErrorHistogramText();

private:
    void Execute();
    void RunLoop(bool& rebootRan);
    // After the firmware download: the flash ID of chip enable 0 and the count of chip enables.
    bool CheckFlashIDAndCECount();
    // After the reboot: waits until the drive is back on its hub port and carries this port's tag.
    void ReconnectWait();
    // Re-queries (or power-cycles, then re-queries) the port's hub port into its port-map entry.
    bool QueryPort(bool cycle);
    void Fail(const std::string& code, const std::string& detail = {});
    // Runs the call on the GUI thread and waits for it; once the loop has ended, no call runs any more.
    void SyncUI(const std::function<void(PortConsole&)>& call);
    // The synchronised calls: before the first step, before every step (and every attempt of the
    // reconnect wait), and the result.
    void SyncStartUI();
    void SyncStepUI();
    void SyncResultUI();
    // The closing section: result code, counters, display, report and histogram, then the drive's
    // handles, and the busy flag last.
    void EndOfRun(bool rebootRan);
    // A card-information run that ended without failing but found no card information on the drive.
    bool CardInfoNotFound() const;
    // The report and the histogram (only for an end that counts) and the debug line.
    void WriteReportAndHistogram(bool counted);

    std::string* m_pResult;
    std::atomic<bool>* m_pRunning;
    std::time_t m_StartTime = 0;
    std::time_t m_EndTime = 0;
    double m_dElapsed = 0;
    bool m_bFailed = false;
    uint16_t m_u16FlowLength = 0;
    MPFlowAction74051 m_Flow;
    int m_Port;
    uint8_t m_u8InfoMode;
    stRunSnapshot m_Run;
    PortWorkerLinks m_Links;
    bool m_bUIEnded = false;
    std::thread m_Thread;
};

// Stands in for a production station's USB hardware: hubs with up to 16 production ports, a simulated
// drive on each, hot-plug when drives reboot, leave and come back. Serves the USB topology to the
// topology code, and the drives' volumes and bulk pipes to the handle table.
//
// A station folder runs in simulation when anything is at its "Configuration Files/Simulation.ini"
// (a folder or a broken link there is an error, never a switch to real drives):
//   [Simulation]  CodeBank (file in "Configuration Files/Cfile", or a path), RootHubPorts (default 4),
//                 ReconnectDelayMs (default 1500), CommandLatencyUs and TransferMBps (every drive's
//                 timing model, see DriveConfig; default 0: commands answer at once), GuardLetters and MediaModeGuard (what the drives'
//                 firmware checks; the forms and defaults of the station's Firmware.ini)
//   [HubN]        Parent ("Root" or another hub's section name), ParentPort, Ports: all three required.
//                 At most five tiers of hubs below the root hub. Every port of a hub holds another hub
//                 or is named by a [PortN].
//   [PortN]       N = production port 0 to 15. Hub (section name, or "Root"), HubPort, Part (required:
//                 flash part name in the bank; empty: no drive), ChipEnables, BadBlocks, ReconnectDelayMs,
//                 Produced (with CapacityMB: its flash holds a produced set, its system blocks where the
//                 system-block search finds them for the bank's first sCode image, and it boots sCode), and
//                 faults: FailCommands,
//                 SlowCommands, EraseFailBlocks, ProgramFailBlocks, GrownBadBlocks, FullRWFailBlocks
//                 (blocks the controller's Full R/W test finds bad), FlashID,
//                 ProjectCode, NeverReturns, ReturnPort, LateReturnMs, CorruptRetryCopies (k or k,m: methods
//                 5 and 7, the first k stored copies fail their inverse check; 8, 10 and 11, k of the 8
//                 copies of every table byte differ, and m of every inverse byte), RetryFirstAddressBad
//                 (1: the method 8 and 10 table at 0x200 does not decode, the one at 0x100 does), RealCapacityMB,
//                 UnitAttention (1: UNIT ATTENTION once after each return to the bus), and for bulk-only
//                 LostStatus and StaleStatus (the FailCommands form: the status wrapper of those tries
//                 never comes, or the previous command's comes first),
//                 FlashIDSlot0 to FlashIDSlot7 (what one chip-enable slot reports), TagPort and TagLetters
//                 (what the device tag says), FailVolumeOpens, FailPipe00Opens, FailPipe01Opens (the next
//                 n opens of that kind fail), VolumeInUse (1: the volume's exclusive lock is refused),
//                 CorruptSectors (first-last: reads of those sectors come back with one byte changed in each),
//                 BrokenRecord (SafeBlock, SafeInfo, SysInfo, DevInfo, SCode or D0: pages of that record are
//                 stored damaged once programmed, so the drive does not boot from them) and SCode (the
//                 13-character name of the part's sCode in the bank; default: the sample part's). A drive
//                 returns to the bus running sCode only when one system block on its flash holds a
//                 complete set of system data with that sCode, and the MGB tables are there.
// The file is text (UTF-8 or a legacy code page, never UTF-16), every line a [section], key=value, ;comment
// or blank, no section twice, and at least one port names a drive.
#pragma once
#include <array>
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/io/MemoryUsbTopology.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/sim/SimDrive.h"
#include "platform/sim/SimTransports.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gw::sim {

inline constexpr int kProductionPorts = 16;
inline constexpr char kSimulationIni[] = "Simulation.ini";

struct SimHubConfig {
    std::string name;          // its section name ("Hub1")
    std::string parent;        // "Root" or another hub's name
    int parentPort = 1;
    int ports = 4;
};

struct SimPortConfig {
    int port = 0;              // production port 0 to 15
    std::string hub = "Root";
    int hubPort = 1;
    std::string part;          // empty: an empty port
    DriveConfig drive;
    bool produced = false;
    uint64_t producedSectors = 0;
    ProducedLayout producedLayout;   // where a produced drive's system blocks are (none: not on its flash)
};

struct SimStationConfig {
    int rootHubPorts = 4;
    std::vector<SimHubConfig> hubs;
    std::vector<SimPortConfig> ports;
};

class SimStation : public io::UsbTopologySource,
                   public io::DeviceOpener,
                   public std::enable_shared_from_this<SimStation> {
public:
    // The station's simulation file, "Configuration Files/Simulation.ini".
    static std::filesystem::path ConfigPath(const std::filesystem::path& stationFolder);
    // Whether anything (even a folder or a broken link) is at ConfigPath.
    static bool Enabled(const std::filesystem::path& stationFolder);
    // The code bank file a CodeBank value names (blanks around it dropped): a relative name lies in
    // the station's "Configuration Files/Cfile".
    static std::filesystem::path CodeBankPath(const std::filesystem::path& stationFolder, std::string_view named);
    // Reads the simulation file and the flash parts it names from the code bank; null with `error`
    // ("<file path>: <what is wrong>") when the file, a value or the bank is wrong. Time linear in
    // the file's size.
    static std::shared_ptr<SimStation> Load(const std::filesystem::path& stationFolder, io::Clock& clock,
                                            io::Sleeper& sleeper, std::string& error);
    static std::shared_ptr<SimStation> Create(SimStationConfig config, io::Clock& clock, io::Sleeper& sleeper);

    // Registers the station as the handle table's opener and as the station's topology source.
    void Install(io::HandleTable& table = io::HandleTable::instance());
    void Uninstall(io::HandleTable& table = io::HandleTable::instance());

    // The plain query API.
    struct PortState {
        int port = 0;
        std::string hubPath;       // the topology path of the hub it hangs on
        int hubPort = 0;
        bool connected = false;
        uint16_t vendorId = 0, productId = 0;
        std::string deviceInstanceId, storageInstanceId;
        std::string volumePath;    // what openVolume takes
        std::string interfacePath; // what openPipe takes, before "\PIPE00" / "\PIPE01"
    };
    std::vector<PortState> Ports();
    PortState Port(int port);
    // The drive configured on a production port (null for an empty port).
    std::shared_ptr<SimDrive> Drive(int port) const;
    // Brings back drives whose reconnect time has come and announces arrivals and removals. Every
    // topology query and open polls; a running station also polls on its own (StartPolling), so
    // arrivals and removals are announced while nobody asks.
    void Poll();
    void StartPolling(uint32_t intervalMs = 100);
    void StopPolling();
    ~SimStation() override;
    std::shared_ptr<ChunkPool> Pool() const { return pool_; }
    // Memory held by the drives and the shared chunk pool.
    size_t BytesHeld() const;
    const std::string& RootHubPath() const { return rootHubPath_; }

    // io::UsbTopologySource
    std::optional<std::vector<std::string>> usbClassDevices() override;
    std::optional<io::UsbHubNode> hubNode(const std::string& hubPath) override;
    std::optional<io::UsbPortConnection> portConnection(const std::string& hubPath, int port) override;
    bool cyclePort(const std::string& hubPath, int port) override;
    std::optional<std::vector<io::UsbVolume>> volumes() override;
    uint64_t subscribe(ChangeHandler handler) override;
    void unsubscribe(uint64_t id) override;

    // io::DeviceOpener
    std::shared_ptr<io::ScsiTransport> openVolume(const std::string& path) override;
    std::shared_ptr<io::BulkPipe> openPipe(const std::string& path) override;
    bool lockVolume(const std::string& path) override;
    void unlockVolume(const std::string& path) override;

private:
    struct Location {
        std::string hubPath;
        int hubPort = 0;
    };
    struct Slot {
        int port = 0;
        std::shared_ptr<SimDrive> drive;
        int currentPort = -1;        // where it is plugged now (-1: off the bus)
        uint64_t session = 0;
        bool movedOnce = false;
        std::string volumePath, interfacePath;
        std::shared_ptr<SimBulkLink> link;
        std::array<uint32_t, 3> failOpens{};   // opens still to fail: volume, "\PIPE00", "\PIPE01"
        bool locked = false;         // the volume's exclusive lock is taken
    };
    SimStation(io::Clock& clock, io::Sleeper& sleeper);
    void Build(SimStationConfig config);
    void PollLocked(std::vector<io::UsbDeviceChange>& changes);
    void Plug(Slot& slot, int port, const SimDrive::Bus& bus, std::vector<io::UsbDeviceChange>& changes);
    void Unplug(Slot& slot, std::vector<io::UsbDeviceChange>& changes);
    void Announce(const std::vector<io::UsbDeviceChange>& changes);
    Slot* SlotByVolume(const std::string& path);

    io::Clock& clock_;
    io::Sleeper& sleeper_;
    std::shared_ptr<ChunkPool> pool_ = std::make_shared<ChunkPool>();
    io::MemoryUsbTopology topology_;
    std::string rootHubPath_;
    std::map<int, Location> locations_;   // production port -> hub port
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;

    std::thread poller_;
    std::mutex pollerMutex_;
    std::condition_variable pollerWake_;
    bool stopPolling_ = false;
};

} // namespace gw::sim

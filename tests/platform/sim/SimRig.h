// A simulated station in a temporary station folder, driven through the real command layer.
#pragma once
#include "Classes/CodeBank.h"
#include "Classes/UFDCommand.h"
#include "Classes/UFDFunction.h"
#include "Classes/USBPortMapping.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

namespace simtest {

namespace fs = std::filesystem;

// The simulated part most tests use: 16 KiB pages, 256 pages, 2,000 blocks per chip enable, two chip
// enables, mark mode 5 (first and last page, first data and first spare byte).
inline constexpr char kPart16K[] = "SIM-M16K-2CE";

inline fs::path MakeStationFolder(const std::string& ini,
                                  const std::vector<gw::sim::FlashPartSpec>& parts = gw::sim::SampleBankParts()) {
    static std::atomic<int> serial{0};
    const fs::path dir = fs::temp_directory_path() /
                         ("gw_sim_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::remove_all(dir);
    fs::create_directories(dir / "Configuration Files" / "Cfile");
    gw::sim::SampleCodeBank(parts).WriteFile((dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    std::ofstream(dir / "Configuration Files" / gw::sim::kSimulationIni) << ini;
    return dir;
}

inline std::vector<uint8_t> BankRecord(const fs::path& dir, const std::string& part) {
    clMergeCodeBank bank;
    bank.LoadCodeFile((dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    std::vector<uint8_t> record(128);
    EXPECT_TRUE(bank.FindAFMI(part, record.data())) << part;
    return record;
}

inline std::vector<uint8_t> BankMCode(const fs::path& dir) {
    clMergeCodeBank bank;
    bank.LoadCodeFile((dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    std::vector<uint8_t> image(65535);
    uint32_t length = 0;
    EXPECT_TRUE(bank.GetMCode(image.data(), image.size(), length));
    image.resize(length);
    return image;
}

// One station with one drive port opened the chosen way.
struct Rig {
    fs::path dir;
    gw::io::FakeClock clock{1000};
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimStation> station;
    UFDFunction fn;
    stDriveHandles h;
    bool bulk = false;
    std::vector<uint8_t> afmi;

    Rig(const std::string& ini, bool viaBulk, const std::string& part,
        const std::vector<gw::sim::FlashPartSpec>& parts = gw::sim::SampleBankParts())
        : dir(MakeStationFolder(ini, parts)), bulk(viaBulk) {
        std::string error;
        station = gw::sim::SimStation::Load(dir, clock, clock, error);
        EXPECT_TRUE(station) << error;
        if (station) station->Install(table);
        UFDEnvironment env;
        env.handles = &table;
        env.sleeper = &clock;
        fn.SetEnvironment(env);
        afmi = BankRecord(dir, part);
        fn.SetAFMI(afmi.data());
    }
    ~Rig() {
        Close();
        if (station) station->Uninstall(table);
        fs::remove_all(dir);
    }
    bool Open(int port) {
        Close();
        const auto state = station->Port(port);
        OpenDevice(bulk ? state.interfacePath : state.volumePath, h, bulk, table);
        return bulk ? gw::io::isOpenHandle(h.hPipeIn) && gw::io::isOpenHandle(h.hPipeOut)
                    : gw::io::isOpenHandle(h.hVolume);
    }
    void Close() {
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, bulk, table);
        h = stDriveHandles{};
    }
    int State() { return fn.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut); }
    // Programs a complete produced set through the command layer, as the flow's record stages do:
    // each page's spare bytes with Set RDNT, then the page (the drive must run mCode).
    // `edit` may change a page before it is programmed.
    bool ProgramProducedSet(const gw::sim::ProducedIdentity& identity, int port = 0,
                            const std::function<void(gw::sim::ProducedPage&)>& edit = {}) {
        const auto drive = station->Drive(port);
        const gw::sim::DriveConfig& c = drive->Config();
        const gw::sim::NandArray blank(drive->Geometry(), drive->CECount());
        std::string error;
        const auto pages = gw::sim::EncodeProducedFlash(blank, c.afmi, c.sCode, c.factoryBadBlocks, identity, error);
        EXPECT_FALSE(pages.empty()) << error;
        for (gw::sim::ProducedPage p : pages) {
            if (edit) edit(p);
            std::array<uint8_t, 64> spare = p.spare;
            if (!fn.GetSetRedundant(spare.data(), false, h.hVolume, h.hPipeIn, h.hPipeOut) ||
                !fn.WritePhyicalPage(p.data.data(), uint8_t(p.ce), 0, uint8_t(p.data.size() / 1024), 0,
                                     drive->Geometry().PageAddress(p.block, p.page), h.hVolume, h.hPipeIn, h.hPipeOut))
                return false;
        }
        return !pages.empty();
    }
    // Reboots the drive and waits for it to come back.
    bool Reboot(int port = 0) {
        if (!fn.Reboot(UFDVendor::kRebootToSCode, h.hVolume, h.hPipeIn, h.hPipeOut)) return false;
        Close();
        clock.advance(station->Drive(port)->Config().reconnectDelayMs);
        station->Poll();
        return Open(port);
    }
    bool ToMCode() {
        const std::vector<uint8_t> mcode = BankMCode(dir);
        return fn.ResetToBCode(CODE_STATE_BCODE, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) &&
               fn.DownloadCode(DOWNLOAD_FROM_MEMORY, mcode.data(), uint32_t(mcode.size()), {}, h.hVolume,
                               h.hPipeIn, h.hPipeOut);
    }
};

inline std::string OnePort(const std::string& part, const std::string& extra, const std::string& simulation = {}) {
    return "[Simulation]\nReconnectDelayMs=1500\n" + simulation + "\n[Port0]\nHub=Root\nHubPort=1\nPart=" + part +
           "\n" + extra + "\n[Port1]\nHub=Root\nHubPort=2\nPart=\n";
}

// The port-map entry of a simulated port, as the station's mapping would record it: a port of the
// root hub is "1" and its port number; a port of a hub below it (rootHubPath given and not its hub)
// gets the text of a hub on root port 1, "11" and its port number in two digits. Numbers are
// hexadecimal, as the topology walk writes them.
inline stUSBPortMapping PortMapping(const gw::sim::SimStation::PortState& state, const std::string& rootHubPath = {}) {
    static const char* const hex = "0123456789ABCDEF";
    const auto digit = [](int v) { return std::string(1, hex[v & 15]); };
    stUSBPortMapping entry;
    entry.HUBName = state.hubPath;
    const bool onRoot = rootHubPath.empty() || rootHubPath == state.hubPath;
    entry.PortNode = onRoot ? "[1" + (state.hubPort >= 16 ? digit(state.hubPort >> 4) : "") + digit(state.hubPort) + "]"
                            : "[11" + digit(state.hubPort >> 4) + digit(state.hubPort) + "]";
    entry.VolumePath = state.volumePath;
    entry.InterfacePath = state.interfacePath;
    return entry;
}

} // namespace simtest

// The shipped simulated station (16 drives, the sample code bank) under a main window on the fake
// clock, with helpers to map its ports and let the loop run.
#pragma once

#include "ConsoleFixture.h"
#include "TcpRobot.h"

#include "platform/ini/IniFile.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

using SimChange = std::tuple<std::string, std::string, std::string>;   // section, key, value

class ScanTest : public ConsoleTest {
protected:
    ~ScanTest() override
    {
        Stop();
        b1InsertDev = b1RestartPort = b1RunMP = false;
        s32_DeviceCnt = 0;
    }
    void Stop()
    {
        form.reset();
        if (station)
            station->Uninstall();
        station.reset();
    }
    // The shipped station with its sample bank, Simulation.ini changed as given, and the main window;
    // `beforeWindow` changes the station folder before the window starts on it.
    TvclMainForm& Station(const std::vector<SimChange>& changes = {}, const std::function<void()>& beforeWindow = {})
    {
        Stop();
        CopyShippedStation(folder);
        if (beforeWindow)
            beforeWindow();
        // A station as shipped: it never drew a serial number.
        fs::remove(folder / "Configuration Files" / "SerialState.ini");
        {
            gw::ini::IniFile sim(folder / "Configuration Files" / "Simulation.ini");
            for (const auto& [section, key, value] : changes)
                sim.WriteString(section, key, value);
        }
        std::string error;
        station = gw::sim::SimStation::Load(folder, clock, clock, error);
        EXPECT_TRUE(station) << error;
        if (station)
            station->Install();
        return Make();
    }
    // Every port mapped in hub order through the EEPROM mode (the file written from the Sequence walk),
    // so that identification leaves drives on their own ports; the mapping change's scan has run.
    void MapAll(TvclMainForm& f, int unmapped = -1)
    {
        f.vclMItemSequenceMapping.click();
        const fs::path config = folder / "Configuration Files";
        fs::copy_file(config / "Sequence.ini", config / "EEPROM.ini", fs::copy_options::overwrite_existing);
        if (unmapped >= 0)
            gw::ini::IniFile(config / "EEPROM.ini").WriteString("Port" + std::to_string(unmapped), "PortNode", "");
        f.vclMItemEEPROMMapping.click();
        Run(3000);
    }
    // Lets the loop run `ms` milliseconds of the fake clock, one second at a time.
    void Run(std::uint64_t ms)
    {
        for (std::uint64_t done = 0; done < ms; done += 1000) {
            clock.advance(1000);
            app.processMessages();
        }
    }
    void Scan(TvclMainForm& f)
    {
        f.vclBtnScan.click();
        Run(3000);
    }
    static std::string Status(TvclMainForm& f, int port) { return f.vclSGDevInfo.cell(2, port + 1); }
    static TvclFormUFDDut& Panel(TvclMainForm& f, int port) { return *f.DutPanel[static_cast<std::size_t>(port)]; }
    static int Detected(TvclMainForm& f)
    {
        return static_cast<int>(std::count(f.b1PortDetected.begin(), f.b1PortDetected.end(), true));
    }

    // The TCP/IP link chosen, "Restart Hub" ticked, and the panel listening on 127.0.0.1 at a free port.
    void ChooseListeningTcpLink(TvclMainForm& f)
    {
        tcpPort = FreeLoopbackPort();
        ASSERT_NE(tcpPort, 0);
        gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
        config.WriteString("TCPIP", "BindAddress", "127.0.0.1");
        config.WriteString("TCPIP", "AllowedPeers", "127.0.0.2");
        f.vclMItemTCPIP.setChecked(true);
        TvclFormTCPIP& link = *f.vclFormTCPIP;
        link.vclCbxReset_Hub.setChecked(true);
        link.vcledtPort.setText(std::to_string(tcpPort));
        ASSERT_TRUE(ConnectLink(link));
    }

    // The robot at 127.0.0.2 sends a text to the listening link; true once the loop handled it.
    bool SendFromTcpRobot(const std::string& text, const std::function<bool()>& handled)
    {
        return TcpRobot("127.0.0.2", 0).Send(tcpPort, text) && PumpUntil(app, handled);
    }

    std::shared_ptr<gw::sim::SimStation> station;
    int tcpPort = 0;
};

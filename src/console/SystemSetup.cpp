/*
 * Carries out the host set-up in two forms: NullSystemSetup only logs that each step was skipped,
 * and LinuxSystemSetup acts through udev rule files, udevadm, sysfs attributes and an optional
 * hub-reset program, with every path derived from its Options. MakeSystemSetup builds the Linux
 * one from the station folder and Configuration.ini; for a simulated station it moves the rules
 * folder into Driver/ and empties udevadm and sysfsRoot, and the methods test those empty values
 * to leave the host alone. Progress goes to the debug log; vendor driver install and uninstall
 * also return a SetupOutcome.
 */
#include "SystemSetup.h"

#include "Mainform.h"
#include "VendorDriverRule.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"
#include "platform/forms/Application.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/Registry.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SimStation.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every set-up message carries the same prefix so its lines can be found together in the debug
// log.
void Log(const std::string& text) { WriteDebugInfo(("System set-up: " + text).c_str()); }

void Skipped(const std::string& what) { Log(what + " not done (no set-up for this system)"); }

// The whole file as bytes; nullopt when it cannot be opened or a read error occurs, so an empty
// file gives an empty string, not nullopt.
std::optional<std::string> ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        return std::nullopt;
    return text;
}

// The value of a one-line file such as a sysfs attribute, blanks and the line end removed.
std::optional<std::string> ReadLine(const fs::path& path)
{
    auto text = ReadText(path);
    if (!text)
        return std::nullopt;
    // Only trailing blanks and line ends go: "-1\n" gives "-1", and a file of only whitespace
    // gives an empty string.
    const size_t end = text->find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text->substr(0, end + 1);
}

// Writes the value to a sysfs attribute (or the file standing in for one); empty on success, else why not.
std::string WriteAttribute(const fs::path& path, const std::string& value)
{
    // No O_CREAT: a missing attribute fails with open's errno instead of creating a file; the
    // value goes out in a single write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const std::string line = value + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    // errno is saved before close, which may change it.
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    // A partial write also fails: written is positive but short, error stays 0, so "short write"
    // is returned.
    if (written != static_cast<ssize_t>(line.size()))
        return error ? std::strerror(error) : "short write";
    return {};
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Duration(std::chrono::milliseconds ms)
{
    // Whole seconds print as seconds, else milliseconds: 30000 gives "30 s", 1500 gives "1500 ms".
    return ms.count() % 1000 ? std::to_string(ms.count()) + " ms" : std::to_string(ms.count() / 1000) + " s";
}

} // namespace

// ---------------- the null set-up ----------------

void NullSystemSetup::RemoveStaleOemInf() { Skipped("stale driver INF removal"); }
void NullSystemSetup::SetNoDriveTypeAutoRun() { Skipped("AutoRun policy"); }
void NullSystemSetup::SetDriverSearchingPolicy() { Skipped("driver-search policy"); }
void NullSystemSetup::SetSelectiveSuspend(std::uint32_t disable)
{
    Skipped(disable ? "selective suspend off" : "selective suspend on");
}
void NullSystemSetup::ApplyUsbFlagsFromInf() { Skipped("UsbFlags values"); }
bool NullSystemSetup::IsFilterDriverMode() { return false; }
void NullSystemSetup::InstallFilterDriver(std::uint8_t install)
{
    Skipped(install ? "filter driver install" : "filter driver removal");
}
bool NullSystemSetup::IsVendorDriverInstalled() { return false; }
SetupOutcome NullSystemSetup::InstallVendorDriver()
{
    Skipped("vendor driver install");
    // done is false, so the caller shows the text as a failure.
    return {false, "Vendor driver install: no set-up for this system"};
}
SetupOutcome NullSystemSetup::UninstallVendorDriver()
{
    Skipped("vendor driver uninstall");
    return {false, "Vendor driver uninstall: no set-up for this system"};
}
void NullSystemSetup::RunHubRestart() { Skipped("hub reset"); }

// ---------------- settings ----------------

DriverSettings ReadDriverSettings(const fs::path& configurationIni)
{
    DriverSettings settings;
    gw::ini::IniDocument doc;
    if (!doc.load(configurationIni))
        return settings;
    // An empty value keeps the default, as do a missing key and an unreadable file.
    if (std::string group = doc.ReadString("Driver", "Group"); !group.empty())
        settings.group = group;
    if (std::string folder = doc.ReadString("Driver", "RulesFolder"); !folder.empty())
        settings.rulesFolder = folder;
    return settings;
}

// ---------------- the Linux set-up ----------------

LinuxSystemSetup::LinuxSystemSetup(Options options) : options_(std::move(options)) {}

fs::path LinuxSystemSetup::RulePath() const { return options_.settings.rulesFolder / kVendorRuleName; }
fs::path LinuxSystemSetup::FallbackRulePath() const { return options_.stationFolder / "Driver" / kVendorRuleName; }
fs::path LinuxSystemSetup::AutosuspendStatePath() const { return options_.stationFolder / "log" / "autosuspend.state"; }
fs::path LinuxSystemSetup::HubResetProgram() const { return options_.stationFolder / "Driver" / "hub-reset"; }
fs::path LinuxSystemSetup::AutosuspendPath() const
{
    return options_.sysfsRoot / "module" / "usbcore" / "parameters" / "autosuspend";
}

void LinuxSystemSetup::RemoveStaleOemInf()
{
    Log("stale driver INF removal: not applicable on this system (there is no INF store)");
}

void LinuxSystemSetup::SetDriverSearchingPolicy()
{
    Log("driver-search policy: not applicable on this system (drivers are not searched on an update service)");
}

// Only reports: whether the desktop leaves the drives alone depends on the installed rule, which
// this method just checks.
void LinuxSystemSetup::SetNoDriveTypeAutoRun()
{
    if (IsVendorDriverInstalled())
        Log("AutoRun: the desktop does not mount the listed drives (ENV{UDISKS_IGNORE} of " + RulePath().string() + ")");
    else
        Log("AutoRun: the vendor rule is not installed, so the desktop may mount drives while they are produced");
}

void LinuxSystemSetup::SetSelectiveSuspend(std::uint32_t disable)
{
    // An empty sysfsRoot marks a simulated station; MakeSystemSetup clears it there.
    if (options_.sysfsRoot.empty()) {
        Log("USB autosuspend: left alone (simulated station)");
        return;
    }
    const fs::path parameter = AutosuspendPath();
    const fs::path state = AutosuspendStatePath();
    std::error_code ec;
    // Puts back the value a state file kept; the file goes once that is done (or cannot matter).
    auto restore = [&](const char* why) {
        const auto saved = ReadLine(state);
        if (!saved || !gw::ini::parseInteger(*saved)) {
            Log("USB autosuspend: " + state.string() + " holds no value; removed");
            fs::remove(state, ec);
            return;
        }
        if (!fs::exists(parameter, ec)) {
            fs::remove(state, ec);
            return;
        }
        if (const std::string error = WriteAttribute(parameter, *saved); !error.empty()) {
            Log("USB autosuspend: " + *saved + " could not be put back into " + parameter.string() + ": " + error);
            return;
        }
        fs::remove(state, ec);
        Log(std::string("USB autosuspend: put back to ") + *saved + why);
    };
    // At close only a kept value is put back; without a state file the parameter is not touched.
    if (!disable) {
        if (fs::exists(state, ec))
            restore("");
        return;
    }
    // A state file at start-up means an earlier run never put the value back; restoring it first
    // makes the value kept next the real original instead of -1.
    if (fs::exists(state, ec))
        restore(" (left changed by a station that did not close)");
    const auto current = ReadLine(parameter);
    if (!current) {
        Log("USB autosuspend: not applicable (" + parameter.string() + " cannot be read)");
        return;
    }
    // Already -1: no state file is written, so close leaves the parameter as it found it.
    if (*current == "-1") {
        Log("USB autosuspend: already off");
        return;
    }
    fs::create_directories(state.parent_path(), ec);
    // The previous value is on disk before the parameter changes, so a crash after the change
    // still leaves something to put back.
    if (!gw::ini::writeFileAtomically(state, *current + "\n")) {
        Log("USB autosuspend: left at " + *current + " (" + state.string() + " cannot be written to keep it)");
        return;
    }
    const std::string error = WriteAttribute(parameter, "-1");
    // Read back because the write alone does not prove the change; on failure the state file goes,
    // so close does not put back a value that was never changed.
    if (!error.empty() || ReadLine(parameter) != "-1") {
        fs::remove(state, ec);
        Log("USB autosuspend: stays at " + *current + ": no write access to " + parameter.string() +
            (error.empty() ? "" : " (" + error + ")") +
            "; the vendor rule keeps the listed drives awake (power/control \"on\")");
        return;
    }
    Log("USB autosuspend: off (was " + *current + ", put back at close)");
}

void LinuxSystemSetup::ApplyUsbFlagsFromInf()
{
    // GlobalDisableSerNumGen is written even when the INF is missing or unreadable; ids then stays
    // empty and the log reports 0 values.
    gw::ini::Registry registry(options_.stationFolder / "Registry.ini");
    bool ok = gw::ini::SetGlobalDisableSerNumGen(registry, 1, "GlobalDisableSerNumGen");
    gw::ini::IniDocument inf;
    const fs::path infPath = options_.stationFolder / "Driver" / "Tethwind.inf";
    std::error_code ec;
    std::vector<InfDeviceId> ids;
    if (fs::exists(infPath, ec) && inf.load(infPath))
        ids = ReadInfDeviceIds(inf);
    for (const InfDeviceId& id : ids)
        ok = gw::ini::SetIgnoreHWSerNum(registry, 1, id.vid + id.pid) && ok;
    if (!ok)
        Log("UsbFlags: " + registry.file().string() + " could not be written");
    else
        Log("UsbFlags: GlobalDisableSerNumGen and " + std::to_string(ids.size()) +
            " IgnoreHWSerNum values written to " + registry.file().string() +
            "; not applicable on this system (device names do not depend on serial numbers)");
}

bool LinuxSystemSetup::IsFilterDriverMode() { return false; }

void LinuxSystemSetup::InstallFilterDriver(std::uint8_t)
{
    // Only the first call on this object logs.
    if (filterReported_)
        return;
    filterReported_ = true;
    Log("filter driver: not applicable on this system");
}

bool LinuxSystemSetup::IsVendorDriverInstalled()
{
    const auto text = ReadText(RulePath());
    // Installed only when the rule file starts with the marker line; a file at that path without
    // it counts as not installed.
    return text && text->rfind("# Written by Gangwright", 0) == 0;
}

std::string LinuxSystemSetup::RunUdevadm(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{options_.udevadm};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string command;
    // The joined text is only for messages; arguments are not quoted.
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    const auto result = gw::os::ChildProcess::run(argv, options_.commandTimeout);
    using State = gw::os::ChildProcess::State;
    // Only exit code 0 is success; a start failure, a timeout and any other end (a signal) each
    // give their own text.
    switch (result.state) {
    case State::Exited:
        if (result.exitCode == 0)
            return {};
        return "\"" + command + "\" ended with exit code " + std::to_string(result.exitCode);
    case State::StartFailed: return "\"" + command + "\" could not be started: " + result.error;
    case State::TimedOut:
        return "\"" + command + "\" did not end within " + Duration(options_.commandTimeout);
    default: return "\"" + command + "\" ended by signal " + std::to_string(result.signal);
    }
}

SetupOutcome LinuxSystemSetup::InstallVendorDriver()
{
    const std::string failed = "Vendor driver not installed: ";
    const fs::path infPath = options_.stationFolder / "Driver" / "Tethwind.inf";
    std::error_code ec;
    gw::ini::IniDocument inf;
    if (!fs::exists(infPath, ec))
        return {false, failed + infPath.string() + " is missing"};
    if (!inf.load(infPath))
        return {false, failed + infPath.string() + " cannot be read"};
    const std::vector<InfDeviceId> ids = ReadInfDeviceIds(inf);
    if (ids.empty())
        return {false, failed + infPath.string() + " lists no drive in [DeviceSession]"};
    const std::string& group = options_.settings.group;
    // The group name is checked before anything is written.
    if (!IsValidGroupName(group))
        return {false, failed + "[Driver] Group \"" + group + "\" of Configuration.ini is not a group name"};

    const std::string rule = VendorUdevRule(ids, group);
    const fs::path target = RulePath();
    // An identical rule already in place is not rewritten and udev is not reloaded.
    if (ReadText(target) == rule)
        return {true, "Vendor driver installed: " + target.string() + " was already in place"};
    // The rules folder is created only for a simulated station (udevadm empty); on the host it
    // must already exist.
    if (options_.udevadm.empty())
        fs::create_directories(target.parent_path(), ec);
    // A write that seems to succeed is read back too; any mismatch is treated as missing
    // permission, the rule goes to Driver/, and the outcome is not done but names the commands to
    // run as root.
    if (!gw::ini::writeFileAtomically(target, rule) || ReadText(target) != rule) {
        const fs::path fallback = FallbackRulePath();
        std::string text = failed + "no permission to write " + target.string() + ". ";
        if (!gw::ini::writeFileAtomically(fallback, rule))
            return {false, text + fallback.string() + " cannot be written either"};
        std::string trigger;
        for (const std::string& vid : VendorIdsForUdev(ids))
            trigger += " && udevadm trigger --action=add --attr-match=idVendor=" + vid;
        return {false, text + "The rule is in " + fallback.string() + "; as root run: install -m 0644 " +
                           Quote(fallback) + " " + Quote(target) + " ; udevadm control --reload" + trigger +
                           " ; then Install again"};
    }
    if (options_.udevadm.empty())
        return {true, "Vendor driver installed: " + target.string() + " (simulated station: udev not told)"};

    // Reload first, then one trigger per vendor ID; the loop stops at the first error.
    std::string error = RunUdevadm({"control", "--reload"});
    const bool reloaded = error.empty();
    for (const std::string& vid : VendorIdsForUdev(ids)) {
        if (!error.empty())
            break;
        error = RunUdevadm({"trigger", "--action=add", "--attr-match=idVendor=" + vid});
    }
    if (!error.empty()) {
        // Nothing half done stays behind: the rule goes again.
        fs::remove(target, ec);
        // The second reload runs only if the first succeeded, so udev forgets the removed rule;
        // its result is not checked.
        if (reloaded)
            RunUdevadm({"control", "--reload"});
        return {false, failed + error + "; " + target.string() + " removed again"};
    }
    return {true, "Vendor driver installed: " + target.string() + " for " + std::to_string(ids.size()) +
                      " drive identities, udev reloaded"};
}

SetupOutcome LinuxSystemSetup::UninstallVendorDriver()
{
    const fs::path target = RulePath();
    std::error_code ec;
    // A missing rule counts as done: there is nothing to undo.
    if (!fs::exists(target, ec))
        return {true, "Nothing was removed: the vendor driver is not installed (" + target.string() + " does not exist)."};
    if (!fs::remove(target, ec))
        return {false, "Vendor driver not removed: " + target.string() + " cannot be deleted (" + ec.message() +
                           "); as root run: rm " + Quote(target) + " ; udevadm control --reload"};
    // A simulated station removes the file without telling udev.
    if (!options_.udevadm.empty())
        if (const std::string error = RunUdevadm({"control", "--reload"}); !error.empty())
            return {false, "Vendor driver removed from " + target.string() + ", but " + error};
    return {true, "Vendor driver removed: " + target.string() + " deleted"};
}

void LinuxSystemSetup::RunHubRestart()
{
    // The operator's loop keeps running while the reset waits; a second reset asked for meanwhile
    // (a timer, a command from the link) is not started on top of the first.
    if (hubResetRunning_) {
        Log("hub reset: already running");
        return;
    }
    hubResetRunning_ = true;
    // Done clears the flag on every return below, the early ones included, so a failed reset never
    // blocks the next.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{hubResetRunning_};

    const fs::path program = HubResetProgram();
    std::error_code ec;
    // Without a regular, executable hub-reset program the mapped ports are power-cycled instead.
    if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
        CycleMappedPorts();
        return;
    }
    gw::os::ChildProcess child;
    if (!child.start({program.string()})) {
        SendTrace("Entry RH....Fail");
        Log("hub reset: " + program.string() + " could not be started: " + child.result().error);
        return;
    }
    SendTrace("Entry RH..1");
    gw::forms::Application& loop = gw::forms::app();
    const std::uint64_t started = loop.nowMs();
    // Polled every 20 ms through the application's delay until the program ends or hubResetTimeout
    // (60000 ms by default) has passed.
    while (!child.ended() && loop.nowMs() - started < static_cast<std::uint64_t>(options_.hubResetTimeout.count()))
        loop.delayMs(20);
    // A program still running is terminated and given up to 5 s to end; this is only logged, and
    // the method returns as after a normal end.
    if (!child.ended()) {
        child.terminate();
        child.wait(std::chrono::seconds(5));
        Log("hub reset: " + program.string() + " did not end within " + Duration(options_.hubResetTimeout) +
            " and was ended");
    }
    SendTrace("Entry RH..2");
    SendTrace("Entry RH..3");
}

void LinuxSystemSetup::CycleMappedPorts()
{
    // A topology given in Options takes precedence over the station's global source.
    const auto source = options_.topology ? options_.topology : gw::io::usbTopologySource();
    if (!source) {
        Log("hub reset: no " + HubResetProgram().string() + " and no USB topology to cycle ports on");
        return;
    }
    int cycled = 0, failed = 0;
    // Without a mappedPorts function the list is empty and the log reports 0 ports cycled.
    for (const auto& [hub, node] : options_.mappedPorts ? options_.mappedPorts() : std::vector<MappedPort>{}) {
        // A node that does not resolve to a port number above 0, or a port that refuses the cycle,
        // counts as failed.
        const int port = PortNumberOfNode(*source, hub, node);
        if (port > 0 && source->cyclePort(hub, port))
            ++cycled;
        else
            ++failed;
    }
    Log("hub reset: no " + HubResetProgram().string() + "; " + std::to_string(cycled) +
        " mapped ports power-cycled" + (failed ? ", " + std::to_string(failed) + " could not be" : ""));
}

std::unique_ptr<SystemSetup> MakeSystemSetup()
{
    LinuxSystemSetup::Options options;
    options.stationFolder = gw::os::stationFolder();
    options.settings = ReadDriverSettings(options.stationFolder / "Configuration Files" / "Configuration.ini");
    // For a simulated station the rule stays inside the station folder, and the empty udevadm and
    // sysfsRoot make the methods skip udev and autosuspend.
    if (gw::sim::SimStation::Enabled(options.stationFolder)) {
        options.settings.rulesFolder = options.stationFolder / "Driver" / "rules.d";
        options.udevadm.clear();
        options.sysfsRoot.clear();
    }
    // The list is built at each call from the main window's port map, so a hub reset sees the
    // current mapping; before the window exists it is empty.
    options.mappedPorts = [] {
        std::vector<LinuxSystemSetup::MappedPort> ports;
        if (vclMainForm)
            for (const stUSBPortMapping& entry : vclMainForm->PortMap)
                if (entry.IsMapped())
                    ports.emplace_back(entry.HUBName, entry.PortNode);
        return ports;
    };
    return std::make_unique<LinuxSystemSetup>(std::move(options));
}

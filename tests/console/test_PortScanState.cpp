// The rules of the ports' freshness and of the held start, without a window: each row is what the
// station meets, in order, and what the state answers.
#include "PortScanState.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Due = PortScanState::Due;
using Gate = PortScanState::Gate;
using Origin = PortScanState::Origin;

// Plays the events of `steps` (separated by blanks) and returns the answers, one letter each:
//   due        a scan is due at the tick (Scan, a mapping change)          -
//   cd<n>      a device change on a robot station: the countdown from n    -
//   change     a device change                                             C handled by the caller, c only marked
//   begin      a scan begins                                               B began, b refused (marked as a change)
//   end        the scan ends                                               -
//   p<n>=<0|1> the scan went through port n, leaving it empty or identified -
//   tick, cdtick  a tick of DeviceChangeTimer or of the countdown          W wait, S scan, D deferred by the run
//   tick@run, cdtick@run  the same during a run
//   runends    the run has ended                                           -
//   forget     every port forgotten (Scan, a mapping change)                -
//   reply<n>   a robot's reply forgot ports 0 to n - 1                     -
std::string Play(PortScanState& s, const std::string& steps)
{
    std::istringstream in(steps);
    std::string answers;
    const auto outcome = [](PortScanState::TickOutcome o) {
        return o == PortScanState::TickOutcome::Scan ? 'S' : o == PortScanState::TickOutcome::Wait ? 'W' : 'D';
    };
    for (std::string step; in >> step;) {
        if (step == "due")
            s.ScanDueAtTick();
        else if (step.rfind("cd", 0) == 0 && step != "cdtick" && step != "cdtick@run")
            s.ScanDueAfterCountdown(static_cast<std::uint8_t>(std::stoi(step.substr(2))));
        else if (step == "change")
            answers += s.ChangeArrived() ? 'C' : 'c';
        else if (step == "begin")
            answers += s.ScanBegins() ? 'B' : 'b';
        else if (step == "end")
            s.ScanEnds();
        else if (step[0] == 'p')
            s.PortScanned(std::stoi(step.substr(1)), step.back() == '1');
        else if (step == "tick" || step == "tick@run")
            answers += outcome(s.Tick(step != "tick"));
        else if (step == "cdtick" || step == "cdtick@run")
            answers += outcome(s.CountdownTick(step != "cdtick"));
        else if (step == "runends")
            s.RunEnds();
        else if (step == "forget")
            s.AllPortsForgotten();
        else if (step.rfind("reply", 0) == 0)
            s.PortsForgottenByReply(std::stoi(step.substr(5)));
        else
            ADD_FAILURE() << "unknown step " << step;
    }
    return answers;
}

} // namespace

// When a scan is due, from which timer, and when it runs.
TEST(PortScanState, ScansFollowTheirTimersAndEveryChangeDuringAScanIsScannedOnceAfterIt)
{
    const struct {
        const char* what;
        const char* steps;
        const char* answers;
        Due due;
        bool coming;
    } rows[] = {
        {"Scan or a mapping change: the first tick scans", "due tick", "S", Due::None, false},
        {"a change outside a scan is the caller's (it scans, or counts down)", "change", "C", Due::None, false},
        {"a scan with no change during it leaves nothing due", "due tick begin p0=1 end", "SB", Due::None, false},
        {"a change during a scan the tick started: one rescan, after one quiet tick",
         "due tick begin change change end tick tick begin end", "SBccWSB", Due::None, false},
        {"a change during a scan the countdown started: the same",
         "cd2 cdtick cdtick begin change end tick tick", "WSBcWS", Due::None, false},
        {"a change during a scan the caller started at once: the same", "change begin change end", "CBc", Due::Tick, true},
        {"a request for a scan during one is a change", "begin begin end", "Bb", Due::Tick, true},
        {"changes counted after each scan keep the rescan back", "begin change end tick begin change end tick",
         "BcWBcW", Due::Tick, true},
        {"a tick during a scan waits, the scan staying due, and scans at the tick after it", "due begin tick end tick",
         "BWS", Due::None, false},
        {"the countdown counts down to its scan", "cd3 cdtick cdtick cdtick", "WWS", Due::None, false},
        {"a later change starts the countdown again", "cd2 cdtick cd2 cdtick cdtick", "WWS", Due::None, false},
        {"a scan due at the tick takes the countdown's place", "cd5 due", "", Due::Tick, true},
        {"the countdown takes the tick's place", "due cd5", "", Due::Countdown, true},
        {"a run defers the tick's scan, never drops it", "due tick@run", "D", Due::None, true},
        {"...which is due at the tick once the run has ended", "due tick@run runends tick", "DS", Due::None, false},
        {"a run defers the countdown's scan the same way", "cd9 cdtick@run runends", "D", Due::Tick, true},
        {"a run that deferred nothing leaves nothing due", "runends", "", Due::None, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PortScanState s;
        EXPECT_EQ(Play(s, row.steps), row.answers);
        EXPECT_EQ(s.DueFrom(), row.due);
        EXPECT_EQ(s.ScanComing(), row.coming);
        EXPECT_FALSE(s.Scanning());
    }
}

// Which start runs at once, which is held, and which makes a scan due first; a held start runs once
// nothing holds it any more.
TEST(PortScanState, EveryStartPassesOneGate)
{
    const std::string all(16, '1');
    const struct {
        const char* what;
        const char* before;
        std::string mask;   // empty: the operator's Start
        Gate gate;
        const char* after;  // then: the held start runs once these have happened, not before any phase ("|")
    } rows[] = {
        {"nothing stale: it runs", "due tick begin end", all, Gate::Run, ""},
        {"the operator's Start while a scan is due", "due", "", Gate::Held, "tick begin end"},
        {"a robot's start while a scan runs", "begin", all, Gate::Held, "end"},
        {"a robot's start during the countdown", "cd3", "0001", Gate::Held, "cdtick cdtick cdtick begin end"},
        {"a start held for a scan is held again for the rescan a change during it made due", "due", all, Gate::Held,
         "tick begin change end | tick tick begin end"},
        {"a robot's start on ports its reply forgot makes their scan due", "begin end reply16", "0000000000000001",
         Gate::HeldForNewScan, "tick begin p15=0 end"},
        {"...but runs once a scan went through them, a port found empty too (no second scan)",
         "begin end reply16 begin p0=1 p1=0 end", "11", Gate::Run, ""},
        {"the operator's Start is not held by what a reply forgot", "begin end reply16", "", Gate::Run, ""},
        {"a port the reply did not list (a TCP/IP station's g_TestDut) is not forgotten", "begin end reply4",
         "00001", Gate::Run, ""},
        {"a scan due or running holds it whatever the reply forgot", "reply16 due", all, Gate::Held, "tick begin end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PortScanState s;
        Play(s, row.before);
        int ran = 0;
        EXPECT_EQ(s.AskToStart(row.mask, row.mask.empty() ? Origin::Operator : Origin::Robot, [&] { ++ran; }, {}),
                  row.gate);
        if (row.gate == Gate::Run) {
            EXPECT_FALSE(s.StartHeld());
            continue;
        }
        EXPECT_TRUE(s.StartHeld());
        EXPECT_TRUE(s.StartPending());
        EXPECT_EQ(s.HeldOrigin(), row.mask.empty() ? Origin::Operator : Origin::Robot);
        if (row.gate == Gate::HeldForNewScan) {
            EXPECT_EQ(s.DueFrom(), Due::Tick);
        }
        // Nothing runs while anything holds it.
        std::istringstream phases(row.after);
        for (std::string phase; std::getline(phases, phase, '|');) {
            EXPECT_FALSE(s.TakeStartToRun()) << "before " << phase;
            Play(s, phase);
        }
        const std::function<void()> start = s.TakeStartToRun();
        ASSERT_TRUE(start);
        start();
        EXPECT_EQ(ran, 1);
        EXPECT_FALSE(s.StartHeld());
        EXPECT_FALSE(s.TakeStartToRun());
        // The scan it made due went through its ports: the next start runs at once.
        if (row.gate == Gate::HeldForNewScan) {
            EXPECT_EQ(s.AskToStart(row.mask, Origin::Robot, [] {}, {}), Gate::Run);
        }
    }
}

// A stop drops the held start: its answer runs, and the robot hears "2F" only for a port the last
// finished scan left empty, with no scan due.
TEST(PortScanState, AStopDropsTheHeldStartAndItsAnswerKeeps2FOnlyForPortsFoundEmpty)
{
    const struct {
        const char* what;
        const char* steps;
        const char* foundEmpty;   // per port 0 to 3: '1' answers "2F", '0' "FC"
    } rows[] = {
        {"a finished scan found port 1 empty", "begin p0=1 p1=0 p2=1 p3=0 end", "0101"},
        {"a scan is due after it", "begin p0=1 p1=0 p2=1 p3=0 end due", "0000"},
        {"a run deferred a scan", "begin p1=0 end due tick@run", "0000"},
        {"a scan under way has reached ports 0 and 1 only", "begin p0=1 p1=0 p2=0 end begin p0=0 p1=0", "1100"},
        {"a change during a scan makes its rescan due", "begin p1=0 change end", "0000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PortScanState s;
        Play(s, row.steps);
        for (int port = 0; port < 4; ++port)
            EXPECT_EQ(s.PortFoundEmpty(port), row.foundEmpty[port] == '1') << port;
    }
    PortScanState s;
    Play(s, "due");
    int answered = 0, ran = 0;
    ASSERT_EQ(s.AskToStart("1", Origin::Robot, [&] { ++ran; }, [&] { ++answered; }), Gate::Held);
    const std::function<void()> dropped = s.DropHeldStart();
    ASSERT_TRUE(dropped);
    dropped();
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(s.StartHeld());
    EXPECT_FALSE(s.StartPending());
    EXPECT_FALSE(s.DropHeldStart());
    Play(s, "tick begin end");
    EXPECT_FALSE(s.TakeStartToRun());
    EXPECT_EQ(ran, 0);
    // A start that waits for its ports is pending too, until its wait ends.
    s.PortWaitBegins();
    EXPECT_TRUE(s.StartPending());
    s.PortWaitEnds();
    EXPECT_FALSE(s.StartPending());
}

// A change of the drive access rescans, unless the scan that is due has nothing found the old way to
// replace: nothing was scanned since the ports were last forgotten.
TEST(PortScanState, AChangeOfTheDriveAccessRescansUnlessADueScanHasFoundNothingYet)
{
    const struct {
        const char* what;
        const char* steps;
        bool rescan;
    } rows[] = {
        {"the start-up: the ports forgotten, their first scan due", "forget due", false},
        {"Scan pressed, its scan not begun", "begin end forget due", false},
        {"a scan ran since", "forget due tick begin end", true},
        {"a scan runs", "forget due begin", true},
        {"a scan found the ports, nothing due", "begin end", true},
        {"a device change made a scan due after a scan", "begin end cd3", true},
        {"nothing scanned and nothing due", "forget", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PortScanState s;
        Play(s, row.steps);
        EXPECT_EQ(s.DriveAccessChangeNeedsRescan(), row.rescan);
    }
}

// What the station knows of its ports: fresh (a scan went through them since they last changed) or
// stale (a scan runs or is due), and which start waits for what. The main window keeps the timers,
// the scan itself and what the operator sees; it tells this state what happens and asks it what to do.
//
// The rules, each kept here once:
// 1. A scan is due from the device-change tick (DeviceChangeTimer, every 3000 ms: Scan, a change of the
//    mapping mode or of the drive access, a run request, a change that arrived during a scan, the scan
//    a run deferred) or from the auto machine's countdown (vclChangeDevTimer: WatchDogTime seconds
//    after the last device change); making one due from one of them takes it off the other.
// 2. A tick scans when the change counters are equal (the first tick after Scan or a mapping change),
//    else it takes the count and waits one more tick; while a scan runs it waits and stays due.
// 3. A device change, or a request for a scan, that arrives during a scan (whoever started it) starts
//    no second scan: at the scan's end it makes exactly one rescan due at the tick, counted, so that it
//    follows the first tick that sees no further change.
// 4. A run never drops a due scan: the tick or countdown that comes during a run defers it, and it is
//    due at the tick once the run has ended.
// 5. Every start (the operator's Start, a robot's START_TEST, a run request) asks here first. It is
//    held while a scan runs or is due, and runs once that scan has ended and no other is due, on what
//    it found. A robot's start whose ports a robot's reply forgot, with no scan through them since and
//    none running or due, makes one due itself and is held for it; what that scan finds is what it
//    runs on (a port found empty is waited for, no second scan is made for it).
// 6. A stop drops a held start unrun; its answer for the robot is then "2F" only for a port the last
//    finished scan went through and left without a drive (none while a scan is due), "FC" elsewhere.
// 7. A change of the drive access needs a rescan of its own unless a scan is due and none has begun
//    since the ports were last forgotten: that scan takes the new way (the start-up's install).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

class PortScanState {
public:
    // Which of the window's timers runs the due scan.
    enum class Due : std::uint8_t { None, Tick, Countdown };
    // What a timer's tick does.
    enum class TickOutcome : std::uint8_t { Wait, Scan, Deferred };
    // A start's answer: run now, or held (for the scan that runs or is due, or for one it made due).
    enum class Gate : std::uint8_t { Run, Held, HeldForNewScan };
    // The origin of a start, for what the window says while it is held.
    enum class Origin : std::uint8_t { Operator, Robot };

    // ---- scans ----
    // A scan is due at the next tick (rule 1).
    void ScanDueAtTick();
    // A scan is due once `seconds` have passed without a further device change (rule 1).
    void ScanDueAfterCountdown(std::uint8_t seconds);
    // A device change: false while a scan runs (rule 3: only marked), true when the caller handles it.
    bool ChangeArrived();
    // A scan begins: false, beginning none, while one runs (the request is marked as a change, rule 3).
    bool ScanBegins();
    // The scan went through `port` and left it with an identified drive or without one.
    void PortScanned(int port, bool identified);
    // The scan has ended (rule 3).
    void ScanEnds();
    // DeviceChangeTimer's and vclChangeDevTimer's ticks (rules 2 and 4); runActive: a run is active.
    TickOutcome Tick(bool runActive);
    TickOutcome CountdownTick(bool runActive);
    // The run has ended: a scan it deferred is due at the tick (rule 4).
    void RunEnds();
    // Every port's identification was forgotten (Scan, a change of the mapping mode).
    void AllPortsForgotten();
    // A robot's reply forgot the identification of ports 0 to count - 1 (rule 5).
    void PortsForgottenByReply(int count);

    bool Scanning() const { return b1Scanning; }
    Due DueFrom() const { return due_; }
    // A scan runs, or is due (also one a run defers).
    bool ScanComing() const { return b1Scanning || due_ != Due::None || deferredByRun_; }
    std::int32_t DevChangeCount() const { return s32_DevChangeCnt; }
    std::uint8_t RescanCountdown() const { return u8RescanCountdown; }
    // Rule 7.
    bool DriveAccessChangeNeedsRescan() const;

    // ---- starts ----
    // A start asks to run (rule 5); portMask: a robot's mask ("1" for each port it starts), empty for the
    // operator's Start. Held, `start` is kept to run later and `dropped` answers for it if a stop drops it.
    Gate AskToStart(std::string_view portMask, Origin origin, std::function<void()> start,
                    std::function<void()> dropped);
    // The held start once nothing holds it any more (no scan runs or is due), taken out; empty otherwise.
    std::function<void()> TakeStartToRun();
    // A stop drops the held start: its `dropped` call is returned (empty when none was held).
    std::function<void()> DropHeldStart();
    bool StartHeld() const { return static_cast<bool>(held_); }
    Origin HeldOrigin() const { return heldOrigin_; }
    // A robot's start waits for its ports (before its run begins).
    void PortWaitBegins() { portWait_ = true; }
    void PortWaitEnds() { portWait_ = false; }
    // A start is held or waits for its ports: it has not begun, and the station does not start another.
    bool StartPending() const { return StartHeld() || portWait_; }
    // The answer for a port of a start that ended unrun (rule 6): true for "2F", false for "FC".
    bool PortFoundEmpty(int port) const;

private:
    static bool Valid(int port) { return port >= 0 && port < 16; }

    bool b1Scanning = false;
    // A device change (or a nested scan request) arrived during the scan.
    bool b1DevChangePending = false;
    // The tick's debounce counters, and the countdown's seconds left.
    std::int32_t s32_DevChangeCnt = 0;
    std::int32_t s32_DevChangeSeen = 0;
    std::uint8_t u8RescanCountdown = 0;
    Due due_ = Due::None;
    bool deferredByRun_ = false;
    // A scan has begun since every port was last forgotten.
    bool scannedSinceForgotten_ = false;
    // Per port: the last scan through it left it without a drive; a robot's reply forgot it and no scan
    // has gone through it since.
    std::array<bool, 16> leftEmpty_{};
    std::array<bool, 16> forgottenByReply_{};
    std::function<void()> held_;
    std::function<void()> heldDropped_;
    Origin heldOrigin_ = Origin::Operator;
    bool portWait_ = false;
};

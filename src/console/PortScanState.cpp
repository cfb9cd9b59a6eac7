// The ports' freshness and the held start: the rules in the order the header gives them.
#include "PortScanState.h"

#include <utility>

// ---- rule 1 ----

void PortScanState::ScanDueAtTick()
{
    // Setting Tick replaces a Countdown source, so only one timer ever runs the due scan.
    due_ = Due::Tick;
}

void PortScanState::ScanDueAfterCountdown(std::uint8_t seconds)
{
    // The seconds are counted down by CountdownTick; the tick's change counters are left as they
    // are.
    u8RescanCountdown = seconds;
    due_ = Due::Countdown;
}

// ---- rule 2 ----

PortScanState::TickOutcome PortScanState::Tick(bool runActive)
{
    // A run defers the scan: counters and due_ are cleared, but deferredByRun_ keeps ScanComing
    // true until RunEnds makes the scan due again.
    if (runActive) {
        s32_DevChangeCnt = s32_DevChangeSeen = 0;
        due_ = Due::None;
        deferredByRun_ = true;
        return TickOutcome::Deferred;
    }
    // A change seen since the last tick is taken and the tick waits. For example, Cnt 1 and Seen 0
    // set Seen to 1 and wait; the next tick sees them equal and scans.
    if (s32_DevChangeCnt != s32_DevChangeSeen) {
        s32_DevChangeSeen = s32_DevChangeCnt;
        return TickOutcome::Wait;
    }
    s32_DevChangeCnt = s32_DevChangeSeen = 0;
    // A scan is running, so due_ stays set and a later tick scans.
    if (b1Scanning)
        return TickOutcome::Wait;
    due_ = Due::None;
    return TickOutcome::Scan;
}

PortScanState::TickOutcome PortScanState::CountdownTick(bool runActive)
{
    if (runActive) {
        u8RescanCountdown = 0;
        due_ = Due::None;
        deferredByRun_ = true;
        return TickOutcome::Deferred;
    }
    // Decrementing before checking means 3 seconds take three ticks (2 wait, 1 wait, 0 scan), and
    // 0 scans at the first tick.
    if (u8RescanCountdown > 0)
        --u8RescanCountdown;
    if (u8RescanCountdown > 0)
        return TickOutcome::Wait;
    due_ = Due::None;
    return TickOutcome::Scan;
}

// ---- rule 3 ----

bool PortScanState::ChangeArrived()
{
    if (!b1Scanning)
        return true;
    // The change is only marked here; ScanEnds turns it into a single rescan.
    b1DevChangePending = true;
    return false;
}

bool PortScanState::ScanBegins()
{
    // A nested request starts nothing and counts as a change that arrived during the scan.
    if (b1Scanning) {
        b1DevChangePending = true;
        return false;
    }
    b1Scanning = true;
    b1DevChangePending = false;
    scannedSinceForgotten_ = true;
    // Every port's empty mark is cleared, so PortFoundEmpty reflects only the scan that is now
    // beginning.
    leftEmpty_.fill(false);
    return true;
}

void PortScanState::PortScanned(int port, bool identified)
{
    // Ports outside 0 to 15 are ignored.
    if (!Valid(port))
        return;
    const auto p = static_cast<std::size_t>(port);
    leftEmpty_[p] = !identified;
    forgottenByReply_[p] = false;
}

void PortScanState::ScanEnds()
{
    b1Scanning = false;
    // However many changes arrived during the scan, exactly one rescan becomes due. Raising the
    // count makes the first tick wait, so the rescan follows a tick that sees no further change.
    if (!std::exchange(b1DevChangePending, false))
        return;
    ++s32_DevChangeCnt;
    due_ = Due::Tick;
}

// ---- rule 4 ----

void PortScanState::RunEnds()
{
    // Only a scan that a run actually deferred is made due again; zeroed counters let the first
    // tick scan it.
    if (!std::exchange(deferredByRun_, false))
        return;
    s32_DevChangeCnt = s32_DevChangeSeen = 0;
    due_ = Due::Tick;
}

// ---- rule 5 ----

void PortScanState::AllPortsForgotten()
{
    scannedSinceForgotten_ = false;
}

void PortScanState::PortsForgottenByReply(int count)
{
    // The loop stops at port 16 and does nothing for a count of zero or less.
    for (int port = 0; port < count && Valid(port); ++port)
        forgottenByReply_[static_cast<std::size_t>(port)] = true;
}

PortScanState::Gate PortScanState::AskToStart(std::string_view portMask, Origin origin, std::function<void()> start,
                                              std::function<void()> dropped)
{
    // An operator's empty mask skips the loop. A robot's "1" port that a reply forgot makes a scan
    // due; PortScanned clears that mark, so the same port does not trigger a second scan.
    Gate gate = ScanComing() ? Gate::Held : Gate::Run;
    if (gate == Gate::Run) {
        for (std::size_t port = 0; port < portMask.size() && port < forgottenByReply_.size(); ++port) {
            if (portMask[port] == '1' && forgottenByReply_[port]) {
                ScanDueAtTick();
                gate = Gate::HeldForNewScan;
                break;
            }
        }
    }
    if (gate == Gate::Run)
        return gate;
    held_ = std::move(start);
    heldDropped_ = std::move(dropped);
    heldOrigin_ = origin;
    return gate;
}

std::function<void()> PortScanState::TakeStartToRun()
{
    // While the start is still held, nothing is returned; once taken, its dropped answer can no
    // longer be needed.
    if (!held_ || ScanComing())
        return {};
    heldDropped_ = nullptr;
    return std::exchange(held_, nullptr);
}

// ---- rule 6 ----

std::function<void()> PortScanState::DropHeldStart()
{
    // The result is empty only when nothing was held.
    if (!held_)
        return {};
    held_ = nullptr;
    std::function<void()> dropped = std::exchange(heldDropped_, nullptr);
    // Dropped with nothing to answer: still a call, so that the caller can tell a drop happened.
    return dropped ? dropped : [] {};
}

bool PortScanState::PortFoundEmpty(int port) const
{
    // While a scan is due or deferred, every port answers false.
    return Valid(port) && due_ == Due::None && !deferredByRun_ && leftEmpty_[static_cast<std::size_t>(port)];
}

// ---- rule 7 ----

bool PortScanState::DriveAccessChangeNeedsRescan() const
{
    // Returns false only when no scan runs, one is due, and none has begun since the ports were
    // last forgotten.
    return b1Scanning || due_ == Due::None || scannedSinceForgotten_;
}

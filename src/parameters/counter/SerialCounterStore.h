// The serial counter as this process knows it, behind one mutex that is held only to copy: readers
// get copies.
// - The state the last apply set and the draws moved since (SerialCounterState).
// - The fault that keeps a run from starting on the applied counter, until the next apply.
// - The hold of a run: from its start to its end nothing but a draw changes the state.
// - Who hears of every stored draw.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

// What a draw reads and may change.
struct SerialCounterState {
    std::string current;    // the counter value given to the last drive
    std::string end;        // the applied end serial
    std::string mask;       // the serial mask a draw rewrote (type 3); empty: the applied mask holds
    std::string filePath;   // the counter file: where each drawn value goes ([ManufactureSetting] BeginSN)
    bool external = false;  // the counter file is the serial-number file: it must hold a BeginSN
    std::string serialFile; // the serial-number file applied with it, which the end of a run raises
};

class SerialCounterStore {
public:
    using Listener = std::function<void(const SerialCounterState&)>;

    // An apply: `next` becomes the state, with no fault. False (nothing changes) while a run holds the
    // counter.
    bool Apply(SerialCounterState next);
    // The counter value, as the window read it from the counter file. False while a run holds the counter.
    bool SetCurrent(std::string current);
    SerialCounterState State() const;
    void HoldForRun(bool held);

    void SetApplyFault(std::optional<std::string> fault);
    std::optional<std::string> ApplyFault() const;

    // A draw that was written to the counter file: its value, end and mask stored. The listener to tell.
    Listener StoreDraw(const SerialCounterState& drawn);
    void SetListener(Listener listener);

    // As at program start: no counter applied, no run holding it.
    void Reset();

private:
    mutable std::mutex mutex_;
    SerialCounterState state_;
    std::optional<std::string> applyFault_;
    Listener listener_;
    bool heldForRun_ = false;
};

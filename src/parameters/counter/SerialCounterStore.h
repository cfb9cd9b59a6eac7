// The serial counter as this process knows it, behind one mutex that is held only to copy: readers
// get copies.
// - The state the last apply set and the draws moved since (SerialCounterState).
// - The fault that keeps a run from starting on the applied counter, until the next apply.
// - The hold of a run: from its start to its end nothing but a draw changes the state.
// - The highest number this station's counter has stood at since the program started: every number
//   drawn, and every BeginSN a counter file held when it was applied or handed over to another. This
//   is the one place that knows it; a new or replacement counter file is brought up to it, so it never
//   starts below a number this station has drawn (SerialCounter::Seed, SerialCounter::CarryOver). It
//   only grows.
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
};

class SerialCounterStore {
public:
    using Listener = std::function<void(const SerialCounterState&)>;

    // An apply: `next` becomes the state, with no fault; `replaced` gets the counter file the state
    // stood on before. False (nothing changes) while a run holds the counter.
    bool Apply(SerialCounterState next, std::string& replaced);
    // The counter value, as the window read it from the counter file. False while a run holds the counter.
    bool SetCurrent(std::string current);
    SerialCounterState State() const;
    void HoldForRun(bool held);

    void SetApplyFault(std::optional<std::string> fault);
    std::optional<std::string> ApplyFault() const;

    // A draw that was written to the counter file: its value, end and mask stored and its value known.
    // The listener to tell.
    Listener StoreDraw(const SerialCounterState& drawn);
    void SetListener(Listener listener);

    // `value` is a number the counter stood at. Texts that are no number are passed over.
    void Know(const std::string& value);
    // The larger of `value` and the highest number known.
    std::string AtLeastKnown(const std::string& value) const;

    // As at program start: no counter applied, no number known, no run holding it.
    void Reset();

private:
    mutable std::mutex mutex_;
    SerialCounterState state_;
    std::optional<std::string> applyFault_;
    std::string highest_;
    Listener listener_;
    bool heldForRun_ = false;
};

/*
 * Keeps this process's copy of the serial counter behind one mutex, held only to copy or set a
 * field, so readers get copies. While a run holds the counter, Apply and SetCurrent refuse, but
 * StoreDraw still moves the value, end and mask.
 */
#include "SerialCounterStore.h"

#include <utility>

bool SerialCounterStore::Apply(SerialCounterState next)
{
    std::lock_guard lock(mutex_);
    if (heldForRun_) return false;
    state_ = std::move(next);
    applyFault_.reset();
    return true;
}

bool SerialCounterStore::SetCurrent(std::string current)
{
    std::lock_guard lock(mutex_);
    if (heldForRun_) return false;
    state_.current = std::move(current);
    return true;
}

SerialCounterState SerialCounterStore::State() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void SerialCounterStore::HoldForRun(bool held)
{
    std::lock_guard lock(mutex_);
    heldForRun_ = held;
}

void SerialCounterStore::SetApplyFault(std::optional<std::string> fault)
{
    std::lock_guard lock(mutex_);
    applyFault_ = std::move(fault);
}

std::optional<std::string> SerialCounterStore::ApplyFault() const
{
    std::lock_guard lock(mutex_);
    return applyFault_;
}

// Returns the listener instead of calling it, so the caller calls it after this mutex is let go.
// filePath, external and serialFile stay as the apply set them.
SerialCounterStore::Listener SerialCounterStore::StoreDraw(const SerialCounterState& drawn)
{
    std::lock_guard lock(mutex_);
    state_.current = drawn.current;
    state_.end = drawn.end;
    state_.mask = drawn.mask;
    return listener_;
}

void SerialCounterStore::SetListener(Listener listener)
{
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SerialCounterStore::Reset()
{
    std::lock_guard lock(mutex_);
    state_ = {};
    applyFault_.reset();
    heldForRun_ = false;
}

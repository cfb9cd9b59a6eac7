#include "SerialCounterStore.h"

#include "parameters/SerialNumber.h"

#include <utility>

bool SerialCounterStore::Apply(SerialCounterState next, std::string& replaced)
{
    std::lock_guard lock(mutex_);
    if (heldForRun_) return false;
    replaced = std::exchange(state_, std::move(next)).filePath;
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

SerialCounterStore::Listener SerialCounterStore::StoreDraw(const SerialCounterState& drawn)
{
    std::lock_guard lock(mutex_);
    state_.current = drawn.current;
    state_.end = drawn.end;
    state_.mask = drawn.mask;
    highest_ = LargerSerial(highest_, drawn.current);
    return listener_;
}

void SerialCounterStore::SetListener(Listener listener)
{
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SerialCounterStore::Know(const std::string& value)
{
    std::lock_guard lock(mutex_);
    highest_ = LargerSerial(highest_, value);
}

std::string SerialCounterStore::AtLeastKnown(const std::string& value) const
{
    std::lock_guard lock(mutex_);
    return LargerSerial(value, highest_);
}

void SerialCounterStore::Reset()
{
    std::lock_guard lock(mutex_);
    state_ = {};
    applyFault_.reset();
    highest_.clear();
    heldForRun_ = false;
}

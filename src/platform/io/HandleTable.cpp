// Stands in for the Windows handle table of opened volumes and pipes.
#include "platform/io/HandleTable.h"

#include <algorithm>
#include <limits>

namespace gw::io {

HandleTable& HandleTable::instance() {
    static HandleTable table;
    return table;
}

void HandleTable::addOpener(std::shared_ptr<DeviceOpener> opener) {
    if (!opener) return;
    std::lock_guard lock(mutex_);
    openers_.push_back(std::move(opener));
}

void HandleTable::removeOpener(const std::shared_ptr<DeviceOpener>& opener) {
    std::lock_guard lock(mutex_);
    openers_.erase(std::remove(openers_.begin(), openers_.end(), opener), openers_.end());
}

std::vector<std::shared_ptr<DeviceOpener>> HandleTable::openers() const {
    std::lock_guard lock(mutex_);
    return openers_;
}

Handle HandleTable::openVolume(const std::string& path, OpenFailure* why) {
    OpenFailure failure;
    for (auto& o : openers())
        if (auto t = o->tryOpenVolume(path, failure)) return insert(std::move(t));
    if (why) *why = failure;
    return kInvalidHandle;
}

Handle HandleTable::openPipe(const std::string& path, OpenFailure* why) {
    OpenFailure failure;
    for (auto& o : openers())
        if (auto p = o->tryOpenPipe(path, failure)) return insert(std::move(p));
    if (why) *why = failure;
    return kInvalidHandle;
}

bool HandleTable::lockVolume(const std::string& path) {
    for (auto& o : openers()) {
        if (!o->lockVolume(path)) continue;
        std::lock_guard lock(mutex_);
        locks_[path] = o;
        return true;
    }
    return false;
}

void HandleTable::unlockVolume(const std::string& path) {
    std::shared_ptr<DeviceOpener> holder;
    {
        std::lock_guard lock(mutex_);
        const auto it = locks_.find(path);
        if (it == locks_.end()) return;
        holder = std::move(it->second);
        locks_.erase(it);
    }
    holder->unlockVolume(path);
}

Handle HandleTable::add(Entry e) {
    std::lock_guard lock(mutex_);
    if (next_ == std::numeric_limits<Handle>::max()) return kInvalidHandle;
    const Handle h = next_++;
    entries_.emplace(h, std::move(e));
    return h;
}

Handle HandleTable::insert(std::shared_ptr<ScsiTransport> volume) {
    if (!volume) return kInvalidHandle;
    return add(Entry{std::move(volume), nullptr});
}

Handle HandleTable::insert(std::shared_ptr<BulkPipe> pipe) {
    if (!pipe) return kInvalidHandle;
    return add(Entry{nullptr, std::move(pipe)});
}

std::shared_ptr<ScsiTransport> HandleTable::volume(Handle h) const {
    if (!isOpenHandle(h)) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(h);
    return it == entries_.end() ? nullptr : it->second.volume;
}

std::shared_ptr<BulkPipe> HandleTable::pipe(Handle h) const {
    if (!isOpenHandle(h)) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(h);
    return it == entries_.end() ? nullptr : it->second.pipe;
}

bool HandleTable::close(Handle h) {
    if (!isOpenHandle(h)) return false;
    Entry gone;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(h);
        if (it == entries_.end()) return false;
        gone = std::move(it->second);
        entries_.erase(it);
    }
    return true;   // `gone` releases the transport outside the lock
}

size_t HandleTable::openCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace gw::io

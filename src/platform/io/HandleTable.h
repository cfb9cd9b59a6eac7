// Stands in for the Windows HANDLE of an opened volume or bulk pipe: a small integer that names
// one ScsiTransport or BulkPipe in a process-wide table. -1 and 0 never name anything.
#pragma once
#include "platform/io/ScsiTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gw::io {

using Handle = int32_t;
inline constexpr Handle kInvalidHandle = -1;
inline constexpr bool isOpenHandle(Handle h) { return h != 0 && h != kInvalidHandle; }

// Opens drives by path. A real backend (SG_IO, libusb) or the simulated station registers one;
// each answers nullptr for a path it does not serve.
//  - openVolume: the drive's volume path (what stands in for "\\.\X:": "/dev/sdX", "/dev/sgN",
//    or a simulated drive's name).
//  - openPipe: the device interface path followed by "\PIPE00" (bulk IN) or "\PIPE01" (bulk OUT).
// Why an opener could not open a path it serves: the errno of the failed open (EACCES when the
// node's permissions refuse this user) and the device node it tried.
struct OpenFailure {
    int error = 0;
    std::string node;
};

class DeviceOpener {
public:
    virtual ~DeviceOpener() = default;
    virtual std::shared_ptr<ScsiTransport> openVolume(const std::string& path) = 0;
    virtual std::shared_ptr<BulkPipe> openPipe(const std::string& path) = 0;
    // The same opens, telling why one failed; an opener that knows no reason leaves `why` alone.
    virtual std::shared_ptr<ScsiTransport> tryOpenVolume(const std::string& path, OpenFailure& why) {
        (void)why;
        return openVolume(path);
    }
    virtual std::shared_ptr<BulkPipe> tryOpenPipe(const std::string& path, OpenFailure& why) {
        (void)why;
        return openPipe(path);
    }
    // Takes the volume's exclusive lock (nothing else may use the volume until unlocked); false when
    // another holder has it or the volume is unknown. An opener that cannot lock refuses.
    virtual bool lockVolume(const std::string& path) {
        (void)path;
        return false;
    }
    virtual void unlockVolume(const std::string& path) { (void)path; }
};

// The table of open handles. Thread-safe; a transport stays alive while a command that looked it
// up still runs, even when another thread closes its handle meanwhile.
class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The station's table (used wherever no other table is injected).
    static HandleTable& instance();

    // Openers are asked in the order they were added; the first that serves the path wins.
    void addOpener(std::shared_ptr<DeviceOpener> opener);
    void removeOpener(const std::shared_ptr<DeviceOpener>& opener);

    // Open through the openers; kInvalidHandle when none serves the path (`why`, when given, tells
    // the reason an opener gave).
    Handle openVolume(const std::string& path, OpenFailure* why = nullptr);
    Handle openPipe(const std::string& path, OpenFailure* why = nullptr);

    // The volume's exclusive lock through the openers: the first that grants it holds it until
    // unlockVolume. False when none grants it.
    bool lockVolume(const std::string& path);
    void unlockVolume(const std::string& path);

    // Register an already opened transport (tests, the simulated station).
    Handle insert(std::shared_ptr<ScsiTransport> volume);
    Handle insert(std::shared_ptr<BulkPipe> pipe);

    // nullptr when the handle is not open or names the other kind.
    std::shared_ptr<ScsiTransport> volume(Handle h) const;
    std::shared_ptr<BulkPipe> pipe(Handle h) const;

    // Forget the handle (the transport closes when its last user lets go). False when not open.
    bool close(Handle h);
    size_t openCount() const;

private:
    struct Entry {
        std::shared_ptr<ScsiTransport> volume;
        std::shared_ptr<BulkPipe> pipe;
    };
    Handle add(Entry e);
    std::vector<std::shared_ptr<DeviceOpener>> openers() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DeviceOpener>> openers_;
    std::map<Handle, Entry> entries_;
    std::map<std::string, std::shared_ptr<DeviceOpener>> locks_;   // volume path -> the opener holding its lock
    Handle next_ = 3;   // never 0 or -1; not reused, so a stale handle never reaches another drive
};

} // namespace gw::io

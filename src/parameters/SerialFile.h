// The serial counter's file: the serial-number file while ExternalSN is set, else the applied settings
// INI. This is the one way in to it: a lock that other stations on the same file see (over NFS or SMB
// too), the serial keys read under it, and BeginSN written forward only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The serial keys a file holds; empty where it holds none.
struct SerialFileValues {
    std::string begin;
    std::string end;
    std::optional<std::string> mask;
};

// What is wrong with an existing serial-number file, naming it: no regular file, empty, not text, a
// BeginSN or EndSN that is no hexadecimal number, or BeginSN above EndSN. nullopt for a sound file
// and for a path that names nothing. Such a file is never drawn from, reset or written.
std::optional<std::string> SerialFileFault(const std::filesystem::path& path);

// "Serial number file \"<path>\" ", the start of every message about one.
std::string SerialFileName(const std::string& path);

class SerialFile {
public:
    enum class Lock { Locked, Missing, NotRegular, GaveUp, Failed };

    explicit SerialFile(std::string path) : path_(std::move(path)) {}
    ~SerialFile() { Release(); }
    SerialFile(const SerialFile&) = delete;
    SerialFile& operator=(const SerialFile&) = delete;

    // An exclusive lock on the file the path names, held until this object goes. While another holds
    // it, `pause` runs with the text of what is waited for; false from it gives up. A write replaces
    // the file by a new one under the same name, so a lock on a file the name no longer names is let
    // go and taken again on the new one.
    Lock Acquire(const std::function<bool(const std::string& what)>& pause);

    // Under the lock: the keys, or the fault text when the file must not be used.
    std::optional<std::string> Read(SerialFileValues& values) const;
    // Under the lock: BeginSN raised to `value` when the file holds a lower number or none; a higher
    // one stays. False when the file has a fault or was not written.
    bool RaiseBegin(const std::string& value) const;
    // Under the lock: BeginSN written as it is (a draw, which checked it is above the file's).
    bool WriteBegin(const std::string& value) const;

    // Lets go of the lock.
    void Release();

    const std::string& Path() const { return path_; }
    // Why the lock failed (errno), for the message.
    int Error() const { return error_; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

// The serial counter's file: the serial-number file while ExternalSN is set, else the applied settings
// INI. This is the one way in to it: a lock that other stations on the same file see (over NFS or SMB
// too), the serial keys read under it, and BeginSN written forward only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gw::ini {
class FileWriteLock;
class IniDocument;
}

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

// Why an existing file cannot count: a fault (SerialFileFault) or no BeginSN, naming it. nullopt for a
// file that can, and for a path that names nothing.
std::optional<std::string> SerialFileCannotCount(const std::filesystem::path& path);

// Text: no control bytes but tab, carriage return and line feed.
bool IsTextBytes(std::string_view bytes);

// The whole of a small text file into `bytes`: nullopt, or why it cannot be used, after `name` (not
// a regular file, unreadable, empty, not text).
std::optional<std::string> ReadTextFile(const std::filesystem::path& path, const std::string& name, std::string& bytes);

// "Serial number file \"<path>\" ", the start of every message about one.
std::string SerialFileName(const std::string& path);

// What a path that names no regular file names, to follow a file's name: "is a folder, not a regular
// file." (NotRegularFileProblem: a socket, a FIFO, ...).
std::string NotRegularFault(const std::filesystem::path& path);

// The keys out of order, BeginSN above EndSN: the counter passed its range. Such a file is mended by a
// wider EndSN.
bool PassedItsRange(const SerialFileValues& values);

// Two paths that name one file (the same text, or links to one file); false when either is empty.
bool SameFile(const std::string& a, const std::string& b);

// The counter file of the mode: the serial-number file while ExternalSN is set, else the settings INI.
// The serial-number file is used as it is named, even when it is missing (the start then refuses),
// never replaced by the settings INI.
std::string SerialCounterFile(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath);

class SerialFile {
public:
    enum class Lock { Locked, Missing, NotRegular, GaveUp, Failed };

    explicit SerialFile(std::string path);
    ~SerialFile();
    SerialFile(const SerialFile&) = delete;
    SerialFile& operator=(const SerialFile&) = delete;

    // The file's write lock (the one every writer of the file takes, INI writes included), held until
    // this object goes. While another holds it, `pause` runs with the text of what is waited for;
    // false from it gives up. Writes of the file on this thread go ahead under it.
    Lock Acquire(const std::function<bool(const std::string& what)>& pause);

    // Under the lock: the keys, or the fault text when the file must not be used. One read of the file.
    std::optional<std::string> Read(SerialFileValues& values) const;
    // Under the lock: BeginSN raised to `value` when the file holds a lower number or none; a higher
    // one stays. False when the file has a fault or was not written.
    bool RaiseBegin(const std::string& value);
    // Under the lock: BeginSN written as it is (a draw, which checked it is above the file's), into the
    // file as Read found it.
    bool WriteBegin(const std::string& value);
    // Under the lock: the file written again as Read found it, the way WriteBegin writes it, its
    // content unchanged. False when the write failed or nothing was read.
    bool WriteBack();

    // Lets go of the lock.
    void Release();

    const std::string& Path() const { return path_; }
    // Why the lock failed or the last write did not go through (errno), for the message.
    int Error() const { return error_; }
    // What went wrong, to follow SerialFileName: "could not be locked: <cause>.", or "not written:
    // <cause>." when the file could not be opened for writing or a write failed; then what to do, as
    // the cause asks (WriteFailureAdvice).
    std::string Fault() const;
    // The fault is the write's (Fault says "not written").
    bool WriteFault() const { return writeFault_; }

private:
    std::string path_;
    std::unique_ptr<gw::ini::FileWriteLock> lock_;
    // The file as the last Read under the lock found it, which WriteBegin writes.
    mutable std::unique_ptr<gw::ini::IniDocument> read_;
    int error_ = 0;
    bool writeFault_ = false;
};

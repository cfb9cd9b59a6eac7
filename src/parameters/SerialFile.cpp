/*
 * Reads and checks the serial keys of a serial-number or settings file, and holds an exclusive
 * whole-file lock on it while a caller reads and raises BeginSN. ReadValues does the checking for
 * both SerialFileFault, which looks at a path without a lock, and SerialFile::Read; it either
 * fills SerialFileValues or returns the fault text. Acquire opens the path for writing and locks
 * it, and it locks again when the name has come to name another file. Release closes the
 * descriptor, which drops the lock. RaiseBegin reads first and writes through WriteBegin only when
 * the new value is above the file's BeginSN.
 */
#include "SerialFile.h"

#include "SerialNumber.h"
#include "SettingsFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/os/FileLock.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSerialSection = "ManufactureSetting";

// Text: no control bytes but tab, carriage return and line feed.
bool IsTextBytes(const std::string& bytes)
{
    // DEL (0x7F) counts as a control byte too. The test runs before the INI parser, so a binary
    // file is reported instead of being parsed.
    for (unsigned char c : bytes)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
    return true;
}

std::optional<std::string> ReadValues(const fs::path& path, SerialFileValues& values)
{
    const std::string name = SerialFileName(path.string());
    std::error_code ec;
    // The error_code form keeps an unreachable path from throwing; such a path counts as not a
    // regular file. Each message is appended directly to the name, which already ends in a space.
    if (!fs::is_regular_file(path, ec)) return name + "is not a regular file.";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error leaves the stream neither good nor at eof; reaching eof is the normal end.
    if (!in.good() && !in.eof()) return name + "could not be read.";
    if (bytes.empty()) return name + "is empty.";
    if (!IsTextBytes(bytes)) return name + "is not a text file.";
    gw::ini::IniDocument doc;
    if (!doc.load(path, StationCodePage())) return name + "could not be read.";
    // A missing key reads as empty. SNMask stays nullopt unless the key exists, so an empty SNMask
    // is told apart from none.
    values.begin = doc.ReadString(kSerialSection, "BeginSN", "");
    values.end = doc.ReadString(kSerialSection, "EndSN", "");
    if (doc.ValueExists(kSerialSection, "SNMask")) values.mask = doc.ReadString(kSerialSection, "SNMask", "");
    // An empty value passes; only a non-empty value with a non-hex character, such as "12G4", is a
    // fault.
    for (const auto& [key, value] : {std::pair{"BeginSN", values.begin}, std::pair{"EndSN", values.end}})
        if (!value.empty() && !IsSerialHex(value))
            return name + "holds " + key + " \"" + value + "\", which is no hexadecimal number.";
    // The values are compared as numbers, so "00FF" equals "ff" and "100" is above "FF". The check
    // runs only when both keys are set.
    if (!values.begin.empty() && !values.end.empty() && CompareSerialValues(values.begin, values.end) > 0)
        return name + "holds BeginSN " + values.begin + " above EndSN " + values.end + ".";
    return std::nullopt;
}

} // namespace

std::string SerialFileName(const std::string& path) { return "Serial number file \"" + path + "\" "; }

std::optional<std::string> SerialFileFault(const fs::path& path)
{
    std::error_code ec;
    // A path that names nothing counts as sound here, where ReadValues would call it not a regular
    // file.
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    SerialFileValues values;
    return ReadValues(path, values);
}

SerialFile::Lock SerialFile::Acquire(const std::function<bool(const std::string&)>& pause)
{
    const std::string what = "the serial number file \"" + path_ + "\", locked by another program";
    for (;;) {
        // This closes the descriptor left by an earlier pass before the file is opened again.
        Release();
        std::error_code ec;
        // Only a regular file: opening a FIFO or a device could block or lock something else.
        if (path_.empty() || !fs::exists(path_, ec)) return Lock::Missing;
        if (!fs::is_regular_file(path_, ec)) return Lock::NotRegular;
        // For writing: a network file system places a write lock only on a file open for writing.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error_ = errno;
            // ENOENT means the file went away between the check and the open.
            return errno == ENOENT ? Lock::Missing : Lock::Failed;
        }
        switch (gw::os::LockWholeFile(fd_, [&] { return pause(what); })) {
        case gw::os::FileLockResult::GaveUp: return Lock::GaveUp;
        case gw::os::FileLockResult::Failed: error_ = errno; return Lock::Failed;
        case gw::os::FileLockResult::Locked: break;
        }
        // The inode that is locked is compared with the one the path names now. A write that
        // replaced the file gives a different pair, and the loop locks the new file. A failed stat
        // ends with the lock kept on the opened file.
        struct stat held {}, named {};
        if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0) return Lock::Locked;
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return Lock::Locked;
    }
}

void SerialFile::Release()
{
    if (fd_ >= 0) ::close(fd_);   // closing lets go of the lock
    // The value -1 marks no descriptor, so a second Release or the destructor does not close it
    // again.
    fd_ = -1;
}

std::optional<std::string> SerialFile::Read(SerialFileValues& values) const { return ReadValues(path_, values); }

bool SerialFile::WriteBegin(const std::string& value) const
{
    std::error_code ec;
    // Only into a file that exists: a missing path is a fault to report, not a new stray file.
    if (path_.empty() || !fs::is_regular_file(path_, ec)) return false;
    return gw::ini::IniFile(path_, StationCodePage()).WriteString(kSerialSection, "BeginSN", value);
}

bool SerialFile::RaiseBegin(const std::string& value) const
{
    if (value.empty()) return true;   // no counter applied: nothing to keep
    SerialFileValues values;
    // Read returns text on any fault, and that or a non-hex value refuses the write.
    if (Read(values) || !IsSerialHex(value)) return false;
    // A value that is equal or lower keeps the file's: with "0100" in the file, "00FF" compares
    // below it and returns true with nothing written. An empty BeginSN in the file is always
    // written.
    if (!values.begin.empty() && CompareSerialValues(value, values.begin) <= 0) return true;
    return WriteBegin(value);
}

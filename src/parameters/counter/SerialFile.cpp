/*
 * Reads and checks the serial keys of a counter file, and writes its BeginSN forward under the
 * file's write lock. ReadValues is the single parse behind the fault checks and SerialFile::Read.
 * Read keeps the parsed document, so WriteBegin and WriteBack save what was found without reading
 * the file again. A SerialFile holds its lock from Acquire until Release or its destruction, and
 * either one drops the kept document too. Error and Fault report the errno of the last failed lock
 * or write.
 */
#include "SerialFile.h"

#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"
#include "platform/ini/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>


namespace fs = std::filesystem;

namespace {

constexpr const char* kSerialSection = "ManufactureSetting";

// One read of the file: its keys, and the document when `kept` is given (for a write under the same
// lock).
std::optional<std::string> ReadValues(const fs::path& path, SerialFileValues& values,
                                      std::unique_ptr<gw::ini::IniDocument>* kept = nullptr)
{
    // The name ends in a space so each message appends straight to it, e.g. `Serial number file
    // "/x.ini" could not be read.`
    const std::string name = SerialFileName(path.string());
    std::string bytes;
    if (std::optional<std::string> fault = ReadTextFile(path, name, bytes)) return fault;
    gw::ini::IniDocument doc = gw::ini::IniDocument::parse(bytes, StationCodePage());
    // A document that cannot be decoded in the station's code page is refused before any key is
    // read from it.
    if (doc.undecodable()) return name + "could not be read.";
    values.begin = doc.ReadString(kSerialSection, "BeginSN", "");
    values.end = doc.ReadString(kSerialSection, "EndSN", "");
    // The mask stays nullopt when the key is absent, which keeps it apart from a key that is
    // present but empty.
    if (doc.ValueExists(kSerialSection, "SNMask")) values.mask = doc.ReadString(kSerialSection, "SNMask", "");
    // An empty value means the key is absent and passes; only a non-empty value that is no
    // hexadecimal number is refused.
    for (const auto& [key, value] : {std::pair{"BeginSN", values.begin}, std::pair{"EndSN", values.end}})
        if (!value.empty() && !IsSerialHex(value))
            return name + "holds " + key + " \"" + value + "\", which is no hexadecimal number.";
    // `values` is filled before this check, so a caller given this fault still sees both keys and
    // can tell a passed range (PassedItsRange) from other faults.
    if (!values.begin.empty() && !values.end.empty() && CompareSerialValues(values.begin, values.end) > 0)
        return name + "holds BeginSN " + values.begin + " above EndSN " + values.end + ".";
    // The document is kept only for a read without a fault.
    if (kept) *kept = std::make_unique<gw::ini::IniDocument>(std::move(doc));
    return std::nullopt;
}

} // namespace

bool IsTextBytes(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
    return true;
}

std::optional<std::string> ReadTextFile(const fs::path& path, const std::string& name, std::string& bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return name + NotRegularFault(path);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return name + "could not be read: " + std::strerror(errno) + ".";
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A stream that failed before reaching its end counts as unreadable.
    if (!in.good() && !in.eof()) return name + "could not be read.";
    if (bytes.empty()) return name + "is empty.";
    if (!IsTextBytes(bytes)) return name + "is not a text file.";
    return std::nullopt;
}

std::string SerialFileName(const std::string& path) { return "Serial number file \"" + path + "\" "; }

std::string NotRegularFault(const fs::path& path)
{
    const std::string kind = NotRegularFileProblem(path);
    // The first character of NotRegularFileProblem's text is dropped, so it can follow the file's
    // name; an empty text falls back to the generic one.
    return (kind.empty() ? std::string("is not a regular file") : kind.substr(1)) + ".";
}

bool PassedItsRange(const SerialFileValues& values)
{
    // True only when both keys are hexadecimal and BeginSN is above EndSN, e.g. BeginSN 121 and
    // EndSN 120.
    return IsSerialHex(values.begin) && IsSerialHex(values.end) && CompareSerialValues(values.begin, values.end) > 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    // Empty paths never match, not even each other; equivalent with an error code yields false
    // when either path names nothing.
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

std::string SerialCounterFile(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath)
{
    return externalSN ? snFilePath : settingsIniPath;
}

std::optional<std::string> SerialFileFault(const fs::path& path)
{
    std::error_code ec;
    // A missing or empty path is no fault.
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    SerialFileValues values;
    return ReadValues(path, values);
}

std::optional<std::string> SerialFileCannotCount(const fs::path& path)
{
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    SerialFileValues values;
    if (std::optional<std::string> fault = ReadValues(path, values)) return fault;
    // A file without BeginSN has no count to go on from.
    if (values.begin.empty()) return SerialFileName(path.string()) + "holds no BeginSN, so it is not one this station made.";
    return std::nullopt;
}

SerialFile::SerialFile(std::string path) : path_(std::move(path)) {}

SerialFile::~SerialFile() { Release(); }

SerialFile::Lock SerialFile::Acquire(const std::function<bool(const std::string&)>& pause)
{
    const std::string what = "the serial number file \"" + path_ + "\", locked by another program";
    // Any earlier lock, and the document read under it, is dropped first, so a second Acquire
    // starts over.
    Release();
    if (path_.empty()) return Lock::Missing;
    lock_ = std::make_unique<gw::ini::FileWriteLock>(path_, false, [&] { return pause(what); });
    switch (lock_->state()) {
    case gw::ini::FileWriteLock::State::Locked: return Lock::Locked;
    case gw::ini::FileWriteLock::State::Missing: return Lock::Missing;
    case gw::ini::FileWriteLock::State::NotRegular: return Lock::NotRegular;
    case gw::ini::FileWriteLock::State::GaveUp: return Lock::GaveUp;
    // Failed leaves the switch to record the lock's errno and whether the file was not writable.
    case gw::ini::FileWriteLock::State::Failed: break;
    }
    error_ = lock_->error();
    writeFault_ = lock_->notWritable();
    return Lock::Failed;
}

void SerialFile::Release()
{
    lock_.reset();
    read_.reset();
}

std::string SerialFile::Fault() const
{
    // E.g. a write fault with ENOENT gives "not written: " and the system's text for ENOENT, then
    // the advice for that cause.
    return (writeFault_ ? "not written: " : "could not be locked: ") + std::string(std::strerror(error_)) + "." +
           WriteFailureAdvice(path_, error_);
}

std::optional<std::string> SerialFile::Read(SerialFileValues& values) const
{
    // Reset first, so a failed read leaves no stale document for WriteBegin or WriteBack to save.
    read_.reset();
    return ReadValues(path_, values, &read_);
}

bool SerialFile::WriteBegin(const std::string& value)
{
    std::error_code ec;
    // Only into a file that exists: a missing path is a fault to report, not a new stray file.
    if (path_.empty() || !fs::is_regular_file(path_, ec)) {
        error_ = ENOENT;
        writeFault_ = true;
        return false;
    }
    // The file as Read found it under this lock: written without reading it again.
    if (read_ ? read_->WriteString(kSerialSection, "BeginSN", value) && read_->save(path_)
              : gw::ini::IniFile(path_, StationCodePage()).WriteString(kSerialSection, "BeginSN", value))
        return true;
    // errno is taken right after the failed write, before another call can change it.
    error_ = errno;
    writeFault_ = true;
    return false;
}

bool SerialFile::WriteBack()
{
    if (read_ && read_->save(path_)) return true;
    // With no document read, ENOENT stands for there being nothing to write.
    error_ = read_ ? errno : ENOENT;
    writeFault_ = true;
    return false;
}

bool SerialFile::RaiseBegin(const std::string& value)
{
    if (value.empty()) return true;   // no counter applied: nothing to keep
    SerialFileValues values;
    // Read also keeps the document that WriteBegin then saves.
    if (Read(values) || !IsSerialHex(value)) return false;
    // An equal or lower value leaves the file untouched, e.g. a file holding 120 and a value of
    // 110.
    if (!values.begin.empty() && CompareSerialValues(value, values.begin) <= 0) return true;
    return WriteBegin(value);
}

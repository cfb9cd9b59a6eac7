#include "SerialDrawRecord.h"

#include "SerialFile.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"

#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {
constexpr const char* kIntervals = "Intervals";
constexpr const char* kStretch = "Stretch";
constexpr const char* kOldSection = "Drawn";
// No counter has more digits (the widest serial is 30 characters).
constexpr std::size_t kMaxDigits = 32;

constexpr const char* kHeader =
    "; The serial counter values this station has seen drawn, one interval a line: first=last, as the\n"
    "; counter files hold them. No draw from any counter file gives a value inside one. [Stretch] names\n"
    "; the counter file drawn from last and its last value: its next draw extends that interval.\n"
    "; Written by the station at each draw. Remove this file only while no station program runs, and only\n"
    "; to hand out these numbers again on purpose.\n";

bool CompareNoCase(const std::string& a, const char* b)
{
    const std::string_view other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsValue(const std::string& value) { return IsSerialHex(value) && value.size() <= kMaxDigits; }

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Ascending, and no two touching or overlapping.
void Merge(std::vector<SerialInterval>& intervals)
{
    std::sort(intervals.begin(), intervals.end(), [](const SerialInterval& a, const SerialInterval& b) {
        return CompareSerialValues(a.first, b.first) < 0;
    });
    std::vector<SerialInterval> merged;
    for (const SerialInterval& i : intervals) {
        if (!merged.empty() && CompareSerialValues(i.first, SerialPlus(merged.back().last, 1)) <= 0)
            merged.back().last = LargerSerial(merged.back().last, i.last);
        else
            merged.push_back(i);
    }
    intervals = std::move(merged);
}

// The record's keys into `record`, or why they are no record.
std::optional<std::string> Parse(const gw::ini::IniDocument& doc, SerialDrawRecord& record)
{
    const std::string name = SerialRecordName();
    const gw::ini::IniOutline outline = doc.outline();
    if (!outline.strayLines.empty())
        return name + "holds line " + std::to_string(outline.strayLines.front().line) + ", \"" +
               outline.strayLines.front().text + "\", which is no key of it.";
    bool known = false;
    for (const gw::ini::IniSection& section : outline.sections) {
        const auto is = [&](const char* wanted) { return CompareNoCase(section.name, wanted); };
        if (is(kIntervals)) {
            known = true;
            for (const auto& [first, last] : section.values) {
                if (!IsValue(first) || !IsValue(last) || CompareSerialValues(first, last) > 0)
                    return name + "holds the interval " + first + "=" + last +
                           ", which is not two hexadecimal numbers of at most 32 digits in order.";
                record.intervals.push_back({first, last});
            }
        } else if (is(kStretch) || is(kOldSection)) {
            const bool old = is(kOldSection);
            std::string highest;
            known = true;
            for (const auto& [key, value] : section.values) {
                if (CompareNoCase(key, "CounterFile")) {
                    record.counterFile = value;
                    continue;
                }
                if (!CompareNoCase(key, old ? "Highest" : "Last"))
                    return name + "holds [" + section.name + "] " + key + ", which is no key of it.";
                if (!IsValue(value))
                    return name + "holds [" + section.name + "] " + key + "=" + value +
                           ", which is no hexadecimal number of at most 32 digits.";
                (old ? highest : record.last) = value;
                // An earlier station's highest number: every value up to it may have been drawn.
                if (old) record.intervals.push_back({std::string(value.size(), '0'), value});
            }
            // Its file drawn from last goes on from that number.
            if (old && !record.counterFile.empty()) record.last = highest;
        } else {
            return name + "holds the section [" + section.name + "], which is no part of it.";
        }
    }
    if (!known) return name + "holds no [" + kIntervals + "] section.";
    Merge(record.intervals);
    if (record.counterFile.empty() != record.last.empty() || (!record.last.empty() && !DrawnInterval(record, record.last)))
        return name + "holds a counter file drawn from last without its last value in an interval.";
    return std::nullopt;
}

} // namespace

fs::path SerialStatePath() { return gw::os::stationFolder() / "Configuration Files" / "SerialState.ini"; }

std::string SerialRecordName() { return "Serial number record \"" + SerialStatePath().string() + "\" "; }

std::optional<std::string> ReadSerialDrawRecord(SerialDrawRecord& record)
{
    record = {};
    const fs::path path = SerialStatePath();
    const std::string name = SerialRecordName();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) return name + "could not be read: " + ec.message() + ".";
    std::string bytes;
    if (std::optional<std::string> fault = ReadTextFile(path, name, bytes)) return fault;
    const gw::ini::IniDocument doc = gw::ini::IniDocument::parse(bytes);
    if (doc.undecodable()) return name + "is not a text file.";
    std::optional<std::string> fault = Parse(doc, record);
    if (fault) record = {};
    return fault;
}

std::optional<std::string> WriteSerialDrawRecord(const SerialDrawRecord& record)
{
    gw::ini::IniDocument doc = gw::ini::IniDocument::parse(std::string(kHeader) + "[" + kIntervals + "]\n");
    for (const SerialInterval& i : record.intervals) doc.WriteString(kIntervals, i.first, i.last);
    // A path the file cannot hold (a line break in it) leaves no interval open: the next draw only
    // opens another.
    if (!record.counterFile.empty() && doc.WriteString(kStretch, "CounterFile", record.counterFile))
        doc.WriteString(kStretch, "Last", record.last);
    std::error_code ec;
    fs::create_directories(SerialStatePath().parent_path(), ec);
    errno = 0;
    if (doc.save(SerialStatePath())) return std::nullopt;
    const int error = errno;
    return SerialRecordName() + "was not written: " + (error ? std::strerror(error) : "the write failed") +
           ". No serial number is drawn until it can be." + WriteFailureAdvice(SerialStatePath().string(), error);
}

const SerialInterval* DrawnInterval(const SerialDrawRecord& record, const std::string& value)
{
    for (const SerialInterval& i : record.intervals)
        if (CompareSerialValues(i.first, value) <= 0 && CompareSerialValues(value, i.last) <= 0) return &i;
    return nullptr;
}

void NoteSerialDraw(SerialDrawRecord& record, const std::string& counterFile, const std::string& value)
{
    const std::string path = AbsolutePath(counterFile);
    SerialInterval drawn{value, value};
    if (!record.counterFile.empty() && SameFile(path, record.counterFile) && CompareSerialValues(record.last, value) < 0)
        drawn.first = record.last;
    record.intervals.push_back(drawn);
    Merge(record.intervals);
    record.counterFile = path;
    record.last = value;
}

bool EndSerialStretch(SerialDrawRecord& record, const std::string& counterFile)
{
    if (record.counterFile.empty() || !SameFile(AbsolutePath(counterFile), record.counterFile)) return false;
    record.counterFile.clear();
    record.last.clear();
    return true;
}

unsigned DrawableSerials(const SerialDrawRecord& record, const std::string& current, const std::string& end,
                         unsigned limit)
{
    unsigned count = 0;
    for (std::string at = current; count < limit;) {
        const std::string next = SerialPlus(at, 1);
        if (CompareSerialValues(next, end) > 0) break;
        if (const SerialInterval* drawn = DrawnInterval(record, next)) {
            at = drawn->last;
            continue;
        }
        ++count;
        at = next;
    }
    return count;
}

std::optional<std::string> TooFewSerials(const SerialDrawRecord& record, const std::string& current,
                                         const std::string& end, unsigned wanted)
{
    const unsigned left = DrawableSerials(record, current, end, wanted);
    if (left >= wanted) return std::nullopt;
    std::string text = "has " + std::to_string(left) + " serial number" + (left == 1 ? "" : "s") + " left for " +
                       std::to_string(wanted) + " drive" + (wanted == 1 ? "" : "s") + ": ";
    std::string drawn;
    for (const SerialInterval& i : record.intervals)
        if (CompareSerialValues(i.last, current) > 0 && CompareSerialValues(i.first, end) <= 0)
            drawn += (drawn.empty() ? "" : ", ") + i.first + " to " + i.last;
    if (drawn.empty())
        text += "BeginSN " + current + " is too close to EndSN " + end + ".";
    else
        text += "of the values after BeginSN " + current + " up to EndSN " + end + ", " + drawn +
                " were drawn before and are not given again (" + SerialRecordName() + "holds them).";
    return text + " Widen the range (End Serial in Setup, then Save) or start fewer drives.";
}

std::string SerialDrawsGoOnFrom(const std::string& begin)
{
    SerialDrawRecord record;
    if (!IsSerialHex(begin) || ReadSerialDrawRecord(record)) return begin;
    std::string at = begin;
    while (const SerialInterval* drawn = DrawnInterval(record, SerialPlus(at, 1))) at = drawn->last;
    return at.size() < begin.size() ? std::string(begin.size() - at.size(), '0') + at : at;
}

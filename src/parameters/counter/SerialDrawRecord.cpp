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
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

namespace {
constexpr const char* kIntervals = "Intervals";
constexpr const char* kStretch = "Stretch";
constexpr const char* kOldSection = "Drawn";
// The closing mark: [End] Intervals=<how many interval lines the record holds>.
constexpr const char* kEnd = "End";
// No counter has more digits (the widest serial is 30 characters).
constexpr std::size_t kMaxDigits = 32;

// The header line of the records that end with [End]: the release before wrote none, so a record
// that carries it and lacks its end was cut short.
constexpr std::string_view kClosingNote =
    "; [End] Intervals, the number of interval lines, closes the record: one without it was cut short.";

const std::string kHeader =
    "; The serial counter values this station has seen drawn, one interval a line: first=last, as the\n"
    "; counter files hold them. No draw from any counter file gives a value inside one. [Stretch] names\n"
    "; the counter file drawn from last and its last value: its next draw extends that interval.\n" +
    std::string(kClosingNote) + "\n" +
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

// Whether an interval ending at `last` touches or overlaps one starting at `first` above it.
bool Touches(const std::string& last, const std::string& first)
{
    return CompareSerialValues(first, SerialPlus(last, 1)) <= 0;
}

// Ascending, and no two touching or overlapping. Linear for intervals already in order (as the
// station writes them); only a record edited by hand is sorted.
void Merge(std::vector<SerialInterval>& intervals)
{
    const auto byFirst = [](const SerialInterval& a, const SerialInterval& b) {
        return CompareSerialValues(a.first, b.first) < 0;
    };
    if (!std::is_sorted(intervals.begin(), intervals.end(), byFirst))
        std::sort(intervals.begin(), intervals.end(), byFirst);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        if (kept > 0 && Touches(intervals[kept - 1].last, intervals[i].first)) {
            intervals[kept - 1].last = LargerSerial(intervals[kept - 1].last, intervals[i].last);
        } else {
            if (kept != i) intervals[kept] = std::move(intervals[i]);
            ++kept;
        }
    }
    intervals.resize(kept);
}

// The record's keys into `record`, or why they are no record. `ended`: the file's last line has its
// line end; `closingNote`: it carries the header line of the records that end with [End].
std::optional<std::string> Parse(const gw::ini::IniDocument& doc, bool ended, bool closingNote, SerialDrawRecord& record)
{
    const std::string name = SerialRecordName();
    // A fault of one line names it and quotes it, clipped: a line may be of any length.
    const auto holds = [&](const gw::ini::IniLine& line) {
        return name + "holds line " + std::to_string(line.line) + ", \"" + gw::ini::ClippedLine(line.text) + "\", ";
    };
    const auto header = [](const gw::ini::IniSection& section) {
        return gw::ini::IniLine{section.line, "[" + section.name + "]"};
    };
    const auto sectionName = [](const gw::ini::IniSection& section) {
        return "[" + gw::ini::ClippedLine(section.name) + "]";
    };
    const gw::ini::IniOutline outline = doc.outline();
    if (!outline.strayLines.empty()) return holds(outline.strayLines.front()) + "which is no key of it.";
    // Every line is read: a key given twice in a section (by case too) is a line the station never
    // wrote, and no write of the record may drop either of the two.
    for (const gw::ini::IniSection& section : outline.sections)
        if (!section.repeatedKeys.empty())
            return holds(section.repeatedKeys.front()) + "whose key its " + sectionName(section) +
                   " section gave before (keys are the same whatever their case): it is damaged.";
    bool known = false;
    bool current = false;                           // a section of today's form, which ends with [End]
    bool highest = false;                           // an earlier station's [Drawn] Highest
    std::optional<std::string> count;               // [End] Intervals, once [End] came
    const gw::ini::IniLine* countLine = nullptr;    // its line
    const gw::ini::IniSection* stretch = nullptr;   // the section of the counter file drawn from last
    std::size_t lines = 0;                          // interval lines
    for (const gw::ini::IniSection& section : outline.sections) {
        const auto is = [&](const char* wanted) { return CompareNoCase(section.name, wanted); };
        if (count) return holds(header(section)) + "a section after its closing [" + kEnd + "].";
        if (is(kEnd)) {
            count.emplace();
            for (std::size_t k = 0; k < section.values.size(); ++k) {
                if (!CompareNoCase(section.values[k].first, kIntervals))
                    return holds(section.valueLines[k]) + "which is no key of its " + sectionName(section) + " section.";
                *count = section.values[k].second;
                countLine = &section.valueLines[k];
            }
        } else if (is(kIntervals)) {
            known = current = true;
            lines += section.values.size();
            for (std::size_t k = 0; k < section.values.size(); ++k) {
                const auto& [first, last] = section.values[k];
                if (!IsValue(first) || !IsValue(last) || CompareSerialValues(first, last) > 0)
                    return holds(section.valueLines[k]) +
                           "which is no interval of two hexadecimal numbers of at most 32 digits in order.";
                record.intervals.push_back({first, last});
            }
        } else if (is(kStretch) || is(kOldSection)) {
            // A second one would replace the first's file and value, which a write would then drop.
            if (stretch)
                return holds(header(section)) + "a second section of the counter file drawn from last (its " +
                       sectionName(*stretch) + " section in line " + std::to_string(stretch->line) +
                       " gave it): it is damaged.";
            stretch = &section;
            const bool old = is(kOldSection);
            std::string highestValue;
            known = true;
            current = current || !old;
            for (std::size_t k = 0; k < section.values.size(); ++k) {
                const auto& [key, value] = section.values[k];
                if (CompareNoCase(key, "CounterFile")) {
                    record.counterFile = value;
                    continue;
                }
                if (!CompareNoCase(key, old ? "Highest" : "Last"))
                    return holds(section.valueLines[k]) + "which is no key of its " + sectionName(section) + " section.";
                if (!IsValue(value))
                    return holds(section.valueLines[k]) + "whose value is no hexadecimal number of at most 32 digits.";
                (old ? highestValue : record.last) = value;
                // An earlier station's highest number: every value up to it may have been drawn.
                if (old) record.intervals.push_back({std::string(value.size(), '0'), value});
            }
            highest = highest || !highestValue.empty();
            // Its file drawn from last goes on from that number.
            if (old && !record.counterFile.empty()) record.last = highestValue;
        } else {
            return holds(header(section)) + "a section which is no part of it.";
        }
    }
    if (!known) return name + "holds no [" + kIntervals + "] section.";
    const std::string counted = std::to_string(lines);
    if (count && *count != counted)
        return name + "holds " + counted + " interval line" + (lines == 1 ? "" : "s") + " where its closing [" + kEnd +
               "] " +
               (countLine ? "says otherwise in line " + std::to_string(countLine->line) + ", \"" +
                                gw::ini::ClippedLine(countLine->text) + "\""
                          : std::string("gives no Intervals count")) +
               ": lines were lost or changed.";
    // Today's form without its mark: one that carries the header line of the records that end with it,
    // or whose last line has no line end (which no release wrote), was cut short; one without either
    // cannot be told from one the release before wrote (it closed none).
    if (!count && current && (closingNote || !ended))
        return name + "ends without its closing [" + kEnd + "] section, " +
               (closingNote ? "though its header shows it was written with one"
                            : "and inside a line (its last line has no line end)") +
               ": it was cut short, and lines of it may be lost.";
    if (!count && current)
        return name + "ends without its closing lines \"[" + kEnd + "]\" and \"" + kIntervals + "=" + counted +
               "\": it was cut short, or the release before this one wrote it (it closed no record). If that "
               "release wrote it and no line of it is lost, add those two lines at its end.";
    // An earlier station's record has no mark: it is whole when its Highest line is.
    if (!count && (!highest || !ended))
        return name + "holds an earlier station's [" + kOldSection + "] record without a whole Highest line: it "
               "was cut short.";
    Merge(record.intervals);
    if (record.counterFile.empty() != record.last.empty() || (!record.last.empty() && !DrawnInterval(record, record.last)))
        return name + "holds a counter file drawn from last without its last value in an interval.";
    return std::nullopt;
}

} // namespace

fs::path SerialStatePath() { return gw::os::stationFolder() / "Configuration Files" / "SerialState.ini"; }

std::string SerialRecordName() { return "Serial number record \"" + SerialStatePath().string() + "\" "; }

std::string DamagedSerialRecordText(const std::string& why)
{
    return why + " No serial number is drawn until it is mended or removed. To mend it, end every station program "
                 "that uses this station folder and make it hold one interval, from 0 to the highest number any "
                 "counter file of this station has given (the highest BeginSN among them), in the lines "
                 "\"[Intervals]\", \"0=<that number>\", \"[End]\", \"Intervals=1\": no number up to there is "
                 "given again. Removing it makes the station forget every number it has drawn, and each of them can "
                 "then be given again.";
}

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
    std::optional<std::string> fault =
        Parse(doc, bytes.back() == '\n', bytes.find(kClosingNote) != std::string::npos, record);
    if (fault) record = {};
    return fault;
}

std::optional<std::string> WriteSerialDrawRecord(const SerialDrawRecord& record)
{
    // The text whole, then one write.
    std::string text = kHeader + "[" + kIntervals + "]\n";
    for (const SerialInterval& i : record.intervals) text += i.first + "=" + i.last + "\n";
    // A path the file cannot hold (a line break in it) leaves no interval open: the next draw only
    // opens another.
    if (!record.counterFile.empty() && record.counterFile.find_first_of("\r\n") == std::string::npos)
        text += std::string("[") + kStretch + "]\nCounterFile=" + record.counterFile + "\nLast=" + record.last + "\n";
    text += std::string("[") + kEnd + "]\n" + kIntervals + "=" + std::to_string(record.intervals.size()) + "\n";
    std::error_code ec;
    fs::create_directories(SerialStatePath().parent_path(), ec);
    errno = 0;
    if (gw::ini::IniDocument::parse(text).save(SerialStatePath())) return std::nullopt;
    const int error = errno;
    return SerialRecordName() + "was not written: " + (error ? std::strerror(error) : "the write failed") +
           ". No serial number is drawn until it can be." + WriteFailureAdvice(SerialStatePath().string(), error);
}

const SerialInterval* DrawnInterval(const SerialDrawRecord& record, const std::string& value)
{
    // The last interval that starts at or below `value`.
    const auto after = std::upper_bound(record.intervals.begin(), record.intervals.end(), value,
                                        [](const std::string& v, const SerialInterval& i) {
                                            return CompareSerialValues(v, i.first) < 0;
                                        });
    if (after == record.intervals.begin()) return nullptr;
    const SerialInterval& i = *std::prev(after);
    return CompareSerialValues(value, i.last) <= 0 ? &i : nullptr;
}

bool EndSerialStretch(SerialDrawRecord& record, const std::string& counterFile)
{
    if (!SameFile(AbsolutePath(counterFile), record.counterFile)) return false;
    record.counterFile.clear();
    record.last.clear();
    return true;
}

void NoteSerialDraw(SerialDrawRecord& record, const std::string& counterFile, const std::string& value)
{
    const std::string path = AbsolutePath(counterFile);
    SerialInterval drawn{value, value};
    if (!record.counterFile.empty() && SameFile(path, record.counterFile) && CompareSerialValues(record.last, value) < 0)
        drawn.first = record.last;
    // In place: the intervals from the first that reaches up to the drawn one to the last it touches
    // become one.
    std::vector<SerialInterval>& intervals = record.intervals;
    const auto from = std::partition_point(intervals.begin(), intervals.end(),
                                           [&](const SerialInterval& i) { return !Touches(i.last, drawn.first); });
    auto to = from;
    for (; to != intervals.end() && Touches(drawn.last, to->first); ++to) {
        if (CompareSerialValues(to->first, drawn.first) < 0) drawn.first = to->first;
        drawn.last = LargerSerial(drawn.last, to->last);
    }
    if (from == to) {
        intervals.insert(from, std::move(drawn));
    } else {
        *from = std::move(drawn);
        intervals.erase(std::next(from), to);
    }
    record.counterFile = path;
    record.last = value;
}

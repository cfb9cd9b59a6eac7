#include "SerialCounter.h"

#include "CountingFiles.h"
#include "SerialDrawRecord.h"

#include "parameters/SerialNumber.h"

#include "platform/ini/IniFile.h"

#include <algorithm>
#include <filesystem>
#include <utility>

SerialCounter g_CurrentSN;

// The writes of its files need their lock wherever and by whomever they are made (CountingFiles.h).
[[maybe_unused]] static const bool kCountingFilesNeedTheirLock = (gw::ini::setLockNeed(&IsCountingFile), true);

namespace fs = std::filesystem;

namespace {

// The narrower of the file's and the applied end; one that is no number leaves the other.
std::string Narrower(const std::string& file, const std::string& applied)
{
    if (file.empty() || !IsSerialHex(applied)) return file.empty() ? applied : file;
    if (!IsSerialHex(file)) return file;
    return CompareSerialValues(applied, file) < 0 ? applied : file;
}

// The operator raised Begin Serial for `path`: the interval this station drew there ends, as the values
// raised over were not drawn. A record that cannot be read or written keeps it open, which only skips
// values (the next draw names such a record).
void EndStretch(const std::string& path)
{
    SerialDrawRecord record;
    if (!ReadSerialDrawRecord(record) && EndSerialStretch(record, path)) WriteSerialDrawRecord(record);
}

// The state a draw from a counter file holding `values` starts from: its BeginSN (the applied value
// where it has none), within the narrower of its and the applied end.
void StartOnFile(SerialCounterState& state, const SerialFileValues& values)
{
    if (!values.begin.empty()) state.current = values.begin;
    state.end = Narrower(values.end, state.end);
}

// The values this station has seen drawn, through any counter file; why they cannot be read.
std::optional<std::string> ReadRecord(SerialDrawRecord& record)
{
    std::optional<std::string> unread = ReadSerialDrawRecord(record);
    if (unread) *unread = DamagedSerialRecordText(*unread);
    return unread;
}

// The step where no type is known: one more, up to the end where one is given.
bool PlusOne(SerialCounterState& s)
{
    if (IsSerialHex(s.end) && CompareSerialValues(s.current, s.end) >= 0) return false;
    s.current = SerialPlus(s.current, 1);
    return true;
}

} // namespace

bool SerialCounter::Seed(std::string begin, std::string end, std::string filePath, bool external,
                         std::string serialFile)
{
    if (!store_.Apply({begin, std::move(end), {}, filePath, external, external ? filePath : std::move(serialFile)}))
        return false;
    std::optional<std::string> fault;
    std::string stuck;
    // A lock given up is said once, by what refuses the start (StartFault) or the save that applied.
    locks_.Run(filePath, {}, false, [&](SerialFile::Lock lock, SerialFile& counter, SerialFile::Lock, SerialFile&) {
        if (lock == SerialFile::Lock::Failed) {
            fault = SerialFileName(filePath) + counter.Fault();
            return false;
        }
        SerialFileValues values;
        // A counter file that is missing or has a fault stops the start (StartFault) and stays as it is.
        if (lock != SerialFile::Lock::Locked || counter.Read(values)) return false;
        // A serial-number file without BeginSN was not made by this station: it stops the start.
        if (external && values.begin.empty()) return false;
        // Only the operator's new start for this file moves it, or the begin a settings INI without one
        // takes; no other file's number and no value the window shows the draws go on from does.
        if (!IsSerialHex(begin) || (!values.begin.empty() && CompareSerialValues(begin, values.begin) <= 0)) return true;
        if (counter.RaiseBegin(begin)) {
            EndStretch(filePath);
            return true;
        }
        fault = SerialFileName(filePath) + counter.Fault();
        return false;
    }, &stuck);
    if (!stuck.empty()) fault = SerialFileName(stuck) + "stayed locked.";
    store_.SetApplyFault(fault);
    return true;
}

bool SerialCounter::set(std::string current) { return store_.SetCurrent(std::move(current)); }

std::string SerialCounter::get() const { return store_.State().current; }

SerialCounterState SerialCounter::State() const { return store_.State(); }

void SerialCounter::HoldForRun(bool held) { store_.HoldForRun(held); }

void SerialCounter::SetDrawListener(SerialCounterStore::Listener listener) { store_.SetListener(std::move(listener)); }

void SerialCounter::SetClock(const gw::io::Clock* clock) { locks_.SetClock(clock); }

void SerialCounter::SetWindowWait(SerialWindowWait wait) { locks_.SetWindowWait(std::move(wait)); }

SerialDrawLock::Held SerialCounter::Acquire() { return locks_.Acquire(); }

void SerialCounter::EndWaits() { locks_.EndWaits(true); }

void SerialCounter::Reset()
{
    store_.Reset();
    locks_.EndWaits(false);
}

std::optional<std::string> SerialCounter::StartFault() const
{
    const SerialCounterState s = State();
    if (s.filePath.empty())
        return s.external ? std::optional<std::string>("No serial number file is set ([Configuration] SNPath).")
                          : std::nullopt;
    std::error_code ec;
    if (!fs::exists(s.filePath, ec)) return SerialFileName(s.filePath) + "is missing.";
    SerialFileValues values;
    if (std::optional<std::string> fault = SerialFile(s.filePath).Read(values)) {
        if (!PassedItsRange(values)) return fault;
        return *fault + " This file's counter passed its range: its serial numbers are used up. To go on, widen the "
                        "range in Setup (Edit, an End Serial above " + values.begin + ", Save), or " +
               (s.external ? "choose a serial number file with a fresh range (SN Path)."
                           : "load a settings file with a fresh range.");
    }
    if (s.external && values.begin.empty()) return SerialFileName(s.filePath) + "holds no BeginSN.";
    return store_.ApplyFault();
}

bool SerialCounter::Advance(const std::string& path, const std::string& value, std::string* why)
{
    std::string fault, stuck;
    const bool raised = locks_.Run(path, {}, true, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        SerialFileValues values;
        std::optional<std::string> read;
        if (locked == SerialFile::Lock::Locked && !(read = file.Read(values)) && file.RaiseBegin(value)) return true;
        fault = read                                     ? *read
                : locked == SerialFile::Lock::Missing    ? SerialFileName(path) + "is missing."
                : locked == SerialFile::Lock::NotRegular ? SerialFileName(path) + NotRegularFault(path)
                                                         : SerialFileName(path) + file.Fault();
        return false;
    }, &stuck);
    if (!stuck.empty()) fault = SerialFileName(stuck) + "stayed locked.";
    if (why) *why = raised ? std::string() : fault;
    return raised;
}

bool SerialCounter::EndRun(std::string* why)
{
    HoldForRun(false);
    const SerialCounterState s = State();
    if (s.serialFile.empty()) {
        if (why) why->clear();
        return true;
    }
    return Advance(s.serialFile, s.current, why);
}

std::optional<std::string> SerialCounter::WriteFault()
{
    const std::string path = State().filePath;
    std::optional<std::string> fault;
    std::string stuck;
    locks_.Run(path, {}, false, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        // A file that is missing, no regular file or cannot be read is StartFault's to name; one that
        // reads is written back as it is, the way a draw writes it.
        if (locked != SerialFile::Lock::Locked && locked != SerialFile::Lock::Failed) return true;
        SerialFileValues values;
        if (locked == SerialFile::Lock::Locked && (file.Read(values).has_value() || file.WriteBack())) return true;
        fault = SerialFileName(path) + file.Fault();
        return false;
    }, &stuck);
    if (!stuck.empty()) fault = SerialFileName(stuck) + "stayed locked.";
    return fault;
}

bool SerialCounter::SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& keys,
                             bool needsBegin, std::string* note)
{
    std::string why;
    const bool saved = locks_.Run(path, {}, note == nullptr, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        bool raised = false;
        if (!SaveSerialKeys(locked, file, doc, keys, needsBegin, why, &raised)) return false;
        if (raised) EndStretch(path);
        return true;
    });
    if (note) *note = why;
    return saved;
}

SerialCounter::DrawResult SerialCounter::Draw(const SerialStep& step, std::string* fault)
{
    SerialCounterState next = State();
    std::string why;
    DrawResult result = DrawResult::Drawn;
    std::string stuck;
    locks_.Run(next.filePath, {}, false, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        next = State();
        switch (locked) {
        case SerialFile::Lock::Missing:
            result = DrawResult::FileNotWritten;
            why = next.filePath.empty() ? "No serial number file is set." : SerialFileName(next.filePath) + "is missing.";
            return false;
        case SerialFile::Lock::GaveUp: result = DrawResult::LockTimeOut; return false;
        case SerialFile::Lock::NotRegular:
            result = DrawResult::FileFault;
            why = SerialFileName(next.filePath) + NotRegularFault(next.filePath);
            return false;
        case SerialFile::Lock::Failed:
            // A file that cannot be opened for writing (read-only, immutable) was not written; one
            // that cannot be locked is a fault of its file system.
            result = file.WriteFault() ? DrawResult::FileNotWritten : DrawResult::FileFault;
            why = SerialFileName(next.filePath) + file.Fault();
            return false;
        case SerialFile::Lock::Locked: break;
        }
        // Another station on the same file may have drawn since: its value is where this draw goes on.
        SerialFileValues values;
        std::optional<std::string> text = file.Read(values);
        if (!text && next.external && values.begin.empty()) text = SerialFileName(next.filePath) + "holds no BeginSN.";
        if (!text) text = store_.ApplyFault();
        if (text) {
            result = DrawResult::FileFault;
            why = *text;
            return false;
        }
        StartOnFile(next, values);
        // None of the values this station has seen drawn is given again.
        SerialDrawRecord record;
        if (std::optional<std::string> unread = ReadRecord(record)) {
            result = DrawResult::FileFault;
            why = *unread;
            return false;
        }
        const SerialDrawsAhead ahead = Walk(record, next, 1, step);
        if (ahead.left == 0) {
            result = DrawResult::Refused;
            if (ahead.stoppedBy)
                why = "The values " + ahead.stoppedBy->first + " to " + ahead.stoppedBy->last + " were drawn before (" +
                      SerialRecordName() + "holds them).";
            else if (!ahead.notAbove.empty())
                why = "Serial number " + ahead.notAbove + " is not above " + ahead.goesOnFrom +
                      ": the counter does not go back.";
            return false;
        }
        next = ahead.first;
        // The record first: a record ahead of the counter file only skips values.
        NoteSerialDraw(record, next.filePath, next.current);
        if (std::optional<std::string> unwritten = WriteSerialDrawRecord(record)) {
            result = DrawResult::FileNotWritten;
            why = *unwritten;
            return false;
        }
        if (!file.WriteBegin(next.current)) {
            result = DrawResult::FileNotWritten;
            why = SerialFileName(next.filePath) + file.Fault();
            return false;
        }
        if (const SerialCounterStore::Listener listener = store_.StoreDraw(next)) listener(next);
        return true;
    }, &stuck);
    if (!stuck.empty()) result = DrawResult::LockTimeOut;
    // A wait that the station's close ended timed nothing out: it says so, naming what it waited for.
    if (result == DrawResult::LockTimeOut && locks_.Ended()) {
        result = DrawResult::Ended;
        why = SerialFileName(stuck.empty() ? next.filePath : stuck) +
              "was not drawn from: the station was asked to end while the draw waited for the file.";
    }
    if (fault && !why.empty()) *fault = why;
    return result;
}

bool SerialCounter::Write(const std::string& first, const std::string& second, const std::function<bool()>& write,
                          std::string* stuck)
{
    const std::string a = IsCountingFile(first) ? first : std::string(), b = IsCountingFile(second) ? second : std::string();
    if (a.empty() && b.empty()) return write();
    return locks_.Run(a.empty() ? b : a, a.empty() ? std::string() : b, stuck == nullptr,
                      [&](SerialFile::Lock, SerialFile&, SerialFile::Lock, SerialFile&) { return write(); }, stuck);
}

SerialDrawsAhead SerialCounter::Walk(const SerialDrawRecord& record, const SerialCounterState& start, unsigned wanted,
                                     const SerialStep& step)
{
    const SerialStep& advance = step ? step : SerialStep(PlusOne);
    SerialDrawsAhead ahead;
    ahead.goesOnFrom = start.current;
    SerialCounterState at = start;
    // No draw wanted: only where the first one would go on from is worked out.
    const bool onlyWhereTheyGoOn = wanted == 0;
    for (unsigned n = 0; n < std::max(wanted, 1u); ++n) {
        // A value inside a recorded interval: the draw goes on above it.
        std::string floor = at.current;
        SerialCounterState next = at;
        bool stepped = advance(next);
        for (const SerialInterval* drawn; stepped && CompareSerialValues(next.current, floor) > 0 &&
                                          (drawn = DrawnInterval(record, next.current));) {
            floor = drawn->last;
            next = at;
            next.current = floor;
            if (!(stepped = advance(next))) ahead.stoppedBy = *drawn;
        }
        if (n == 0) ahead.goesOnFrom = floor;
        if (!stepped || onlyWhereTheyGoOn) break;
        // Whatever the type's width, the counter never goes back: that would give numbers again.
        if (CompareSerialValues(next.current, floor) <= 0) {
            ahead.notAbove = next.current;
            break;
        }
        if (++ahead.left == 1) ahead.first = next;
        at = next;
    }
    return ahead;
}

std::string SerialCounter::GoesOnFrom(const std::string& begin)
{
    SerialDrawRecord record;
    if (!IsSerialHex(begin) || ReadSerialDrawRecord(record)) return begin;
    SerialCounterState start;
    start.current = begin;
    const std::string at = Walk(record, start, 0).goesOnFrom;
    return at.size() < begin.size() ? std::string(begin.size() - at.size(), '0') + at : at;
}

std::optional<std::string> SerialCounter::WhyTooFewSerials(const SerialCounterState& start, unsigned wanted,
                                                           const SerialStep& step)
{
    SerialDrawRecord record;
    if (std::optional<std::string> unread = ReadRecord(record)) return unread;
    const unsigned left = Walk(record, start, wanted, step).left;
    if (left >= wanted) return std::nullopt;
    const std::string& current = start.current;
    const std::string& end = start.end;
    std::string text = SerialFileName(start.filePath) + "has " + std::to_string(left) + " serial number" +
                       (left == 1 ? "" : "s") + " left" +
                       (wanted > 1 ? " for " + std::to_string(wanted) + " drives" : std::string()) + ": ";
    std::string drawn, highest;
    if (IsSerialHex(current) && IsSerialHex(end))
        for (const SerialInterval& i : record.intervals)
            if (CompareSerialValues(i.last, current) > 0 && CompareSerialValues(i.first, end) <= 0) {
                drawn += (drawn.empty() ? "" : ", ") + i.first + " to " + i.last;
                highest = i.last;
            }
    if (drawn.empty())
        return text + "BeginSN " + current + " is too close to EndSN " + end + ". Widen the range (End Serial in Setup, " +
               "then Save)" + (left > 0 ? " or start fewer drives." : ".");
    return text + "of the values after BeginSN " + current + " up to EndSN " + end + ", " + drawn +
           " were drawn before and are not given again (" + SerialRecordName() +
           "holds them). To go on, widen the range (End Serial in Setup above " + highest + ", then Save)" +
           (left > 0 ? ", " : " or ") +
           (start.external ? "choose a serial number file with a fresh range (SN Path)"
                           : "load a settings file with a fresh range") +
           (left > 0 ? ", or start fewer drives." : ".");
}

std::optional<std::string> SerialCounter::WhyTooFewSerials(unsigned wanted, const SerialStep& step) const
{
    SerialCounterState start = State();
    SerialFileValues values;
    if (std::optional<std::string> fault = SerialFile(start.filePath).Read(values)) return fault;
    StartOnFile(start, values);
    return WhyTooFewSerials(start, wanted, step);
}

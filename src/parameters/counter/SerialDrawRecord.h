// What the station remembers of the serial draws it has seen, across restarts, in a small file of its
// own, "Configuration Files/SerialState.ini" in the station folder (no settings file and no counter file):
// intervals of counter values (the values the counter files hold, not the serials a type or mask makes
// of them). An interval runs from the first value this station drew from one counter file to the last
// it drew there: the values between were drawn through that file, by this station or another. It ends
// when the station draws from another file, or its operator raises Begin Serial for that file.
//
//   ; comment lines (the header the station writes)
//   [Intervals]
//   000000000000000000000101=000000000000000000000120     one key an interval: first=last
//   000000000000000000000901=000000000000000000000910
//   [Stretch]
//   CounterFile=/station/RCM/B.ini    the counter file of the interval still open
//   Last=000000000000000000000910     the last value drawn from it
//   [End]
//   Intervals=2                       closes the record: how many interval lines it holds
//
// - No draw from any counter file gives a value inside an interval: it goes on above it (SerialCounter
//   ::Walk). Touching and overlapping intervals merge, so the file keeps a few lines for each change of
//   counter file, not one for each draw.
// - Written whole in one write, before the counter file, by each draw under the draw lock (a record
//   that runs ahead of the counter file only skips values), so a station killed right after a draw
//   knows it. A draw costs time linear in the record's size: read, one search, a merge in place, write.
// - A record that cannot be read whole (not text, empty, a line that is no interval, values that are no
//   hexadecimal number or out of order, a key given twice in a section, a second [Stretch], no closing
//   [End] or one whose count of lines differs: cut short) is a fault that stops the draws, never an empty
//   record; only a missing file is one (the station never drew, or its operator removed the file to start
//   again). Every line is read, so a write of the record never drops one it was given. A fault in one
//   line names it by its number and quotes it, clipped to a short text whatever its length.
// - A record without [End] that carries the header line about it, or whose last line has no line end
//   (every line of either release had one), was cut short. One without either may be the release
//   before's, which wrote neither: it is refused too, and only its text offers the two closing lines as
//   a mend.
// - The record of earlier stations ([Drawn] Highest, the highest value drawn, and CounterFile, the file
//   drawn from last) reads as the interval from 0 to Highest, open for that file: which values below
//   Highest were drawn is not known, so none of them is given again. It has no [End]: it is whole when
//   it holds Highest and its last line is ended (every line those stations wrote was), so a Highest
//   cut to fewer digits is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SerialInterval {
    std::string first, last;
};

struct SerialDrawRecord {
    std::vector<SerialInterval> intervals;   // ascending, none touching another
    std::string counterFile;                 // the counter file of the interval still open; empty: none
    std::string last;                        // the last value drawn from it
};

// "Configuration Files/SerialState.ini" in the station folder.
std::filesystem::path SerialStatePath();

// "Serial number record \"<path>\" ", the start of every message about it.
std::string SerialRecordName();

// `why` (a record that cannot be read whole, naming it) followed by how the operator mends it and what
// removing it costs.
std::string DamagedSerialRecordText(const std::string& why);

// Reads the record into `record`: nullopt, or why it cannot be read (naming the file, `record` then
// empty). A missing file is an empty record.
std::optional<std::string> ReadSerialDrawRecord(SerialDrawRecord& record);

// Writes the record whole (a new file honours the umask): nullopt, or why it was not written, naming it,
// with what to do as the cause asks.
std::optional<std::string> WriteSerialDrawRecord(const SerialDrawRecord& record);

// The interval that holds `value`, or nullptr (a binary search).
const SerialInterval* DrawnInterval(const SerialDrawRecord& record, const std::string& value);

// The operator raised Begin Serial for `counterFile`: the interval still open ends when it is that
// file's (the values raised over were not drawn). False, and nothing changes, when it is not.
bool EndSerialStretch(SerialDrawRecord& record, const std::string& counterFile);

// A draw of `value` from `counterFile`: the open interval of that file grows to it, else a new one
// opens at it; the intervals it meets merge in place.
void NoteSerialDraw(SerialDrawRecord& record, const std::string& counterFile, const std::string& value);

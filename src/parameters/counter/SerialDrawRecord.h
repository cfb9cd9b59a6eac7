// What the station remembers of its own serial draws across restarts, in a small file of its own,
// "Configuration Files/SerialState.ini" in the station folder (no settings file and no counter file):
// [Drawn] Highest, the highest counter value this station has drawn (the value a counter file holds,
// not the serial a type or mask makes of it), and CounterFile, the counter file it drew from last.
// - A counter that takes over (its file is not the one drawn from last: another recipe applied, SN
//   Path, an ExternalSN switch, a new file) starts above Highest when Highest lies within its range;
//   a Highest beyond its end leaves it as it is. Nothing else carries between counter files.
// - Highest only grows: a write keeps the larger of the file's and the draw's, read under the file's
//   write lock. A new file honours the umask.
// - Read and written by each draw under the counter's draw lock (SerialCounter::Draw), so a station
//   killed right after a draw still knows it at its next start.
#pragma once

#include <filesystem>
#include <string>

struct SerialDrawRecord {
    std::string highest;       // empty: this station never drew
    std::string counterFile;   // the counter file drawn from last
};

// "Configuration Files/SerialState.ini" in the station folder.
std::filesystem::path SerialStatePath();

// The record as the file holds it; empty when there is none (or it cannot be read).
SerialDrawRecord ReadSerialDrawRecord();

// A draw of `value` from `counterFile`: the file names it as the one drawn from last and keeps the
// larger highest. False when the file was not written (the INI writer's reporter says why).
bool RecordSerialDraw(const std::string& counterFile, const std::string& value);

// Where a draw from `counterFile` goes on from: `current` (the value the file holds), or, when the
// file takes over from the one drawn from last, the record's highest if it lies above `current` and
// not beyond `end`.
std::string TakeOverStart(const SerialDrawRecord& record, const std::string& counterFile, const std::string& current,
                          const std::string& end);

// What the operator is told of the station's serial record (SerialDrawRecord) outside a draw:
// - The Start proves the record can be read and written before any drive is touched: it is read and
//   written back whole, under the draw lock, through the draws' own write, so whatever would stop the
//   first draw (a damaged record, a read-only file or folder, an attribute refusing the write, a full
//   disk) stops the Start instead.
// - A damaged record says how to mend it and what removing it costs.
// - A counter file made again at the path the record's last draws came from says what the record does
//   not know: the numbers other stations drew from a file shared there.
#pragma once

#include <optional>
#include <string>

// The Start's proof: nullopt, or why no draw could use the record (DamagedSerialRecordText; or not
// written, naming the file, the cause and what to do). A missing record is written as the empty record
// it stands for.
std::optional<std::string> SerialRecordStartFault();

// The counter file at `path` was just made (SN Path to a missing file, the default one at start-up): when
// the record's last draws came from a file at that path, what that means and what to do; nullopt
// otherwise.
std::optional<std::string> CounterFileMadeAgain(const std::string& path);

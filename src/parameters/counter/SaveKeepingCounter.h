// A whole settings file read earlier, saved over its file (or under another name) under that file's
// write lock (through the counter's lock sequence, SerialCounter::Write, when the file counts now), so
// what the file holds of the serial counter, read under the lock, is never set back by the copy read
// earlier, and no serial key of another file goes into it.
// - While ExternalSN is set no serial key goes into a settings file: the file keeps the three serial
//   keys as it holds them (a key it lacks stays lacking), the serial-number file among them, whose
//   range only a save of the keys the operator edited (SaveSNSettings) writes. A file that does not
//   exist yet gets the keys the document holds (a Save as: the recipe's own, as its file holds them).
// - Else BeginSN becomes the larger of the file's and the document's: a draw on the file since it was
//   read, of this station or another, stays. EndSN and SNMask are the document's (the recipe saved
//   into the file is the operator's).
// - The rest is the document's.
#pragma once

#include <filesystem>
#include <string>

namespace gw::ini {
class IniDocument;
}

// Saves `doc` over its file, or with `as` over that file (and binds it there). False when the file
// stayed locked or was not written (the write's reporter says why, errno kept). A caller that asks for
// `stuck` says itself that a counter file stayed locked (SerialCounter::Write).
bool SaveKeepingCounter(gw::ini::IniDocument& doc, const std::filesystem::path& as = {}, std::string* stuck = nullptr);

// A whole settings file read earlier, saved over its file (or under another name) as an INI write:
// under that file's write lock, the one the serial-number draws take, so what the file holds of the
// serial counter, read under the lock, is never set back by the copy read earlier.
// - BeginSN becomes the larger of the file's and the document's: a draw on the file since it was read,
//   of this station or another, stays.
// - While ExternalSN is set and the file is the serial-number file, all three serial keys stay as the
//   file holds them (BeginSN the larger, as above; a key the file lacks stays lacking): its range is the
//   operator's, written only by a save of the keys he edited (SaveSNSettings), never by a copy of
//   another file's. A file that does not exist yet takes the document's.
// - The rest is the document's.
#pragma once

#include <filesystem>

namespace gw::ini {
class IniDocument;
}

// Saves `doc` over its file, or with `as` over that file (and binds it there). False when the file
// stayed locked or was not written (the write's reporter says why, errno kept).
bool SaveKeepingCounter(gw::ini::IniDocument& doc, const std::filesystem::path& as = {});

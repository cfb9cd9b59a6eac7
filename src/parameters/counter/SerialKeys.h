// How a save writes the serial keys the window shows into a counter file, under that file's lock
// (SerialCounter::SaveKeys takes the locks), and the operator's messages about it.
// - BeginSN becomes the larger of the file's and the window's: it never goes back. A lower Begin Serial
//   stays unwritten, and the note says so after the save.
// - EndSN and SNMask are written where given; where not, the file's stay.
// - Only a sound range is written: a file whose counter passed its range takes a wider End Serial, and
//   a save that would leave BeginSN above EndSN, or one into a file with any other fault, writes
//   nothing.
// - A serial-number file (`needsBegin`) without BeginSN was not made by this station: it stays as it was.
// - A file that does not exist yet is made with the keys.
#pragma once

#include "SerialFile.h"

#include <optional>
#include <string>

namespace gw::ini {
class IniDocument;
}

// The serial keys a save writes: BeginSN forward only; EndSN and SNMask where given.
struct SerialKeys {
    std::string begin;
    std::optional<std::string> end;
    std::optional<std::string> mask;
};

// Under the lock of `file` (`locked` as it was had): `keys` written into `doc` (the whole file, loaded
// from it) and `doc` saved over it. False when nothing was written: the file could not be locked, or
// the rules above refused. `note` gets why, or after a save that a lower Begin Serial was not written;
// it stays empty otherwise. `raised` (when given) tells whether the save raised the file's BeginSN.
bool SaveSerialKeys(SerialFile::Lock locked, SerialFile& file, gw::ini::IniDocument& doc, const SerialKeys& keys,
                    bool needsBegin, std::string& note, bool* raised = nullptr);

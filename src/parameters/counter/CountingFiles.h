// The files the serial counter counts in now, whose writes need their lock even where the file system
// takes none (gw::ini::setLockNeed): a write of one without it could set back a number that another
// station drew there. They are the applied counter file and the serial-number file (which a run's end
// raises under ExternalSN=0 too, and which another station may count in). Every other file (a settings
// INI that does not count, Default.ini) is written as its file system allows.
// - The rule asks the file written, on whichever thread writes it; nothing depends on the caller.
// - It is the counter module's own: linked with the counter, it is in force from program start.
#pragma once

#include <filesystem>
#include <string>

// The serial-number file the station names now, as the rule reads it on any thread: set only by
// SetSNFilePath, with SNFilePath (which the window's thread changes).
void SetCountingSerialNumberFile(const std::string& path);

// Whether `file` counts now: the applied counter file or the serial-number file.
bool IsCountingFile(const std::filesystem::path& file);

// Whether `file` is a serial-number file now: the one the station names, or the one the applied
// counter counts in while ExternalSN is set (a file chosen since counts from the next apply).
bool IsSerialNumberFile(const std::filesystem::path& file);

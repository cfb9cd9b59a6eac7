#include "SerialRecordCheck.h"

#include "SerialCounter.h"
#include "SerialDrawRecord.h"
#include "SerialFile.h"

std::optional<std::string> SerialRecordStartFault()
{
    // No draw of this station meanwhile: one between the read and the write would be lost.
    const SerialDrawLock::Held held = g_CurrentSN.Acquire();
    if (!held.owns_lock())
        return SerialRecordName() + "could not be checked: this station's draws held it for " +
               std::to_string(SerialCounter::kLockWaitMs / 1000) + " s. Try again.";
    SerialDrawRecord record;
    if (std::optional<std::string> unread = ReadSerialDrawRecord(record)) return DamagedSerialRecordText(*unread);
    return WriteSerialDrawRecord(record);
}

std::optional<std::string> CounterFileMadeAgain(const std::string& path)
{
    SerialDrawRecord record;
    // A record that cannot be read is named by the first draw.
    if (ReadSerialDrawRecord(record) || !SameFile(path, record.counterFile)) return std::nullopt;
    return SerialFileName(path) + "was made again: this station drew from a file at this path last. Its draws from "
           "it go on above the numbers " + SerialRecordName() + "holds, but the numbers other stations drew from a "
           "file shared at this path are not in this station's record and can be given again. If other stations "
           "drew from it, set its BeginSN above the last number every one of them gave.";
}

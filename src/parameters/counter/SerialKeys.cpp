#include "SerialKeys.h"

#include "parameters/SerialNumber.h"

#include "platform/ini/IniFile.h"

#include <cerrno>
#include <utility>

bool SaveSerialKeys(SerialFile::Lock locked, SerialFile& file, gw::ini::IniDocument& doc, const SerialKeys& keys,
                    bool needsBegin, std::string& note, bool* raised)
{
    static constexpr const char* kSection = "ManufactureSetting";
    const std::string& path = file.Path();
    if (locked == SerialFile::Lock::GaveUp || locked == SerialFile::Lock::Failed) return false;
    SerialFileValues values;
    std::optional<std::string> fault;
    if (locked == SerialFile::Lock::Locked) fault = file.Read(values);
    if (!fault && locked == SerialFile::Lock::Locked && needsBegin && values.begin.empty()) {
        note = SerialFileName(path) + "holds no BeginSN, so it is not one this station made: it was left as it "
                                      "was. Choose another SN Path, or give the file a BeginSN.";
        return false;
    }
    const std::string begin = values.begin.empty() ? keys.begin : LargerSerial(values.begin, keys.begin);
    const std::string end = keys.end ? *keys.end : values.end;
    // A counter that passed its range is mended by a wider End Serial; any other fault stays for the
    // operator to mend in the file.
    if (fault && !PassedItsRange(values)) {
        note = *fault + " Nothing was written to it.";
        return false;
    }
    if (PassedItsRange({begin, end, {}})) {
        note = SerialFileName(path) + "holds BeginSN " + begin + ", above End Serial " + end +
               ": no serial number is left in that range. Nothing was written to it. Enter an End Serial "
               "above " + begin + " and Save again.";
        return false;
    }
    for (const auto& [key, value] : {std::pair{"BeginSN", std::optional<std::string>(begin)},
                                     std::pair{"EndSN", keys.end}, std::pair{"SNMask", keys.mask}})
        if (value && (!value->empty() || doc.ValueExists(kSection, key))) doc.WriteString(kSection, key, *value);
    // Into the locked file, also when the document was read from another one (a Save as).
    if (!doc.save(path)) {
        note = SerialFileName(path) + "was not written: " + gw::ini::writeFailureCause(errno) + ".";
        return false;
    }
    if (raised) *raised = !values.begin.empty() && CompareSerialValues(begin, values.begin) > 0;
    // The counter never goes back: a lower Begin Serial stays unwritten.
    if (IsSerialHex(keys.begin) && CompareSerialValues(keys.begin, begin) < 0)
        note = "Begin Serial " + keys.begin + " was not written: " + SerialFileName(path) + "holds BeginSN " + begin +
               " already, and BeginSN never goes back.";
    return true;
}

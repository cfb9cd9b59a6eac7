#include "SaveKeepingCounter.h"

#include "SerialFile.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"

#include "platform/ini/IniFile.h"

#include <string>

bool SaveKeepingCounter(gw::ini::IniDocument& doc, const std::filesystem::path& as)
{
    static constexpr const char* kSection = "ManufactureSetting";
    const std::filesystem::path target = as.empty() ? doc.path() : as;
    const auto keepCounter = [&target](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
        const std::string mine = ours.ReadString(kSection, "BeginSN", "");
        const std::string theirs = onDisk.ReadString(kSection, "BeginSN", "");
        if (g_ExternalSN && SameFile(target.string(), g_SNFilePath) && IsExistingFile(target)) {
            for (const char* key : {"BeginSN", "EndSN", "SNMask"}) {
                if (!onDisk.ValueExists(kSection, key))
                    ours.DeleteKey(kSection, key);
                else
                    ours.WriteString(kSection, key, onDisk.ReadString(kSection, key, ""));
            }
            // BeginSN only forward, as everywhere.
            if (IsSerialHex(theirs) && LargerSerial(theirs, mine) != theirs) ours.WriteString(kSection, "BeginSN", mine);
            return;
        }
        const std::string kept = LargerSerial(mine, theirs);
        if (kept != mine) ours.WriteString(kSection, "BeginSN", kept);
    };
    return as.empty() ? doc.UpdateFile(keepCounter) : doc.save(as, keepCounter);
}

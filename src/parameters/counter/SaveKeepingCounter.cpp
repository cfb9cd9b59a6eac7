/*
 * Saves a settings document through the serial counter's Write, which locks the target only when
 * it counts now. The save gets keepCounter, which reconciles the document's serial keys with the
 * file's keys before writing.
 */
#include "SaveKeepingCounter.h"

#include "SerialCounter.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"

#include "platform/ini/IniFile.h"

#include <string>

bool SaveKeepingCounter(gw::ini::IniDocument& doc, const std::filesystem::path& as, std::string* stuck)
{
    static constexpr const char* kSection = "ManufactureSetting";
    // An empty as means the document's own path. That target decides both the lock taken and
    // whether a new file is being made.
    const std::filesystem::path target = as.empty() ? doc.path() : as;
    const bool external = g_ExternalSN != 0;
    const auto keepCounter = [external, &target](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
        if (external) {
            // A file made now gets the serial keys the document holds (a Save as: the recipe's own).
            std::error_code ec;
            if (!std::filesystem::exists(target, ec))
                return;
            for (const char* key : {"BeginSN", "EndSN", "SNMask"}) {
                if (!onDisk.ValueExists(kSection, key))
                    ours.DeleteKey(kSection, key);
                else
                    ours.WriteString(kSection, key, onDisk.ReadString(kSection, key, ""));
            }
            return;
        }
        const std::string mine = ours.ReadString(kSection, "BeginSN", "");
        // LargerSerial keeps whichever BeginSN is higher, so a draw made since the document was
        // read stays.
        const std::string kept = LargerSerial(mine, onDisk.ReadString(kSection, "BeginSN", ""));
        if (kept != mine) ours.WriteString(kSection, "BeginSN", kept);
    };
    const auto save = [&] { return as.empty() ? doc.UpdateFile(keepCounter) : doc.save(as, keepCounter); };
    // For a target that does not count, Write calls save directly, without the lock sequence.
    return g_CurrentSN.Write(target.string(), {}, save, stuck);
}

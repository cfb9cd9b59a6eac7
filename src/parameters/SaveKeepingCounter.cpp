/*
 * Saves a settings document. Before the write, it sets the document's ManufactureSetting BeginSN
 * to what LargerSerial picks from the document's own value and the value in the file on disk.
 */
#include "SaveKeepingCounter.h"

#include "SerialNumber.h"

#include "platform/ini/IniFile.h"

#include <string>

bool SaveKeepingCounter(gw::ini::IniDocument& doc, const std::filesystem::path& as)
{
    static constexpr const char* kSection = "ManufactureSetting";
    const auto keepCounter = [](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
        const std::string mine = ours.ReadString(kSection, "BeginSN", "");
        const std::string kept = LargerSerial(mine, onDisk.ReadString(kSection, "BeginSN", ""));
        // The document is changed only when the picked value differs from its own, so an unchanged
        // BeginSN is left as it was read.
        if (kept != mine) ours.WriteString(kSection, "BeginSN", kept);
    };
    return as.empty() ? doc.UpdateFile(keepCounter) : doc.save(as, keepCounter);
}

#include "SerialDrawRecord.h"

#include "SerialFile.h"
#include "parameters/SerialNumber.h"

#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kSection = "Drawn";

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}
} // namespace

fs::path SerialStatePath() { return gw::os::stationFolder() / "Configuration Files" / "SerialState.ini"; }

SerialDrawRecord ReadSerialDrawRecord()
{
    gw::ini::IniDocument doc;
    if (!doc.load(SerialStatePath())) return {};
    SerialDrawRecord record{doc.ReadString(kSection, "Highest", ""), doc.ReadString(kSection, "CounterFile", "")};
    if (!IsSerialHex(record.highest)) record.highest.clear();
    return record;
}

bool RecordSerialDraw(const std::string& counterFile, const std::string& value)
{
    gw::ini::IniDocument doc;
    doc.load(SerialStatePath());
    doc.WriteString(kSection, "Highest", value);
    doc.WriteString(kSection, "CounterFile", AbsolutePath(counterFile));
    return doc.UpdateFile([&value](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
        const std::string theirs = onDisk.ReadString(kSection, "Highest", "");
        if (IsSerialHex(theirs)) ours.WriteString(kSection, "Highest", LargerSerial(theirs, value));
    });
}

std::string TakeOverStart(const SerialDrawRecord& record, const std::string& counterFile, const std::string& current,
                          const std::string& end)
{
    if (record.highest.empty() || record.counterFile.empty() || SameFile(AbsolutePath(counterFile), record.counterFile))
        return current;
    if (IsSerialHex(current) && CompareSerialValues(record.highest, current) <= 0) return current;
    if (IsSerialHex(end) && CompareSerialValues(record.highest, end) > 0) return current;
    return record.highest;
}

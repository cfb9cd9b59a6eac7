// The parameter window's serial-number group: type, length and mask handlers, the serial-number
// file button.
#include "Formparameter.h"

#include "ParameterWindowRules.h"
#include "SerialNumber.h"
#include "SettingsFiles.h"
#include "counter/CountingFiles.h"
#include "counter/SerialDrawRecord.h"
#include "counter/SerialRecordCheck.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"
#include "platform/os/DebugLog.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {
// The window whose edits the counter's draws reach.
std::atomic<TvclFormParameter*> g_drawWatcher{nullptr};

constexpr const char* kNoAdapterMessage =
    "No network adapter address found: the MAC serial-number types cannot be used on this station.";

// Sets the begin and end edits' maximum length and fits their texts to it.
void FitRangeEdits(gwf::Edit& begin, gwf::Edit& end, int maxLength, bool fit)
{
    begin.setMaxLength(maxLength);
    end.setMaxLength(maxLength);
    if (!fit)
        return;
    begin.setText(FitSerialText(begin.text(), static_cast<std::size_t>(maxLength)));
    end.setText(FitSerialText(end.text(), static_cast<std::size_t>(maxLength)));
}
} // namespace

void TvclFormParameter::WatchSerialDraws()
{
    g_drawWatcher = this;
    gwf::Application* app = &gwf::app();
    std::weak_ptr<int> alive = drawsAlive_;
    // Called by a port's worker under the draw lock: the edits change on the GUI thread. The mask
    // first, as its handler fits the begin field to the mask's digits.
    g_CurrentSN.SetDrawListener([this, app, alive](const SerialCounterState& s) {
        app->post([this, alive, file = s.filePath, current = s.current, mask = s.mask] {
            if (alive.lock())
                ShowCounterValue(file, current, mask);
        });
    });
}

void TvclFormParameter::ShowCounterValue(const std::string& counterFile, const std::string& current,
                                         const std::string& mask)
{
    if (!SameFile(counterFile, SerialCounterFile(g_ExternalSN != 0, SNFilePath(), vclIniFilePathEdit.text())))
        return;
    const SerialKeysFromCode drawn(*this);
    if (!mask.empty())
        vclSerialMaskEdit.setText(mask);
    vclBeginSerialEdit.setText(current);
}

void TvclFormParameter::StopWatchingSerialDraws()
{
    drawsAlive_.reset();
    TvclFormParameter* self = this;
    if (g_drawWatcher.compare_exchange_strong(self, nullptr))
        g_CurrentSN.SetDrawListener({});
}

void TvclFormParameter::vclCbSNSettingChange(gwf::Component*)
{
    static thread_local int depth = 0;
    if (depth > 0)
        return;
    ++depth;
    const SerialKeysFromCode derived(*this);
    int type = vclCbSNSetting.indexOf(vclCbSNSetting.text());
    if (type < 0) {
        type = kSNTypeDefault;
        vclCbSNSetting.setText(vclCbSNSetting.items().empty() ? "Default" : vclCbSNSetting.items()[0]);
    }
    stParameterWork.u32SNType = static_cast<std::uint32_t>(type);

    SNPrefixInputs in;
    in.now = SNNow();
    const std::string date = FormatSNDate(in.now);
    if (SNTypeUsesAdapter(type)) {
        in.adapterAddress = AdapterAddress();
        if (in.adapterAddress.empty()) {
            // A prefix without the address would hand out serials that other stations may repeat.
            u8ParameterStatus = 0;
            gwf::messageBox(kNoAdapterMessage, caption());
        }
    }

    const bool showMask = type != kSNTypeDefault;
    vclSerialMaskLabel.setVisible(showMask);
    vclSerialMaskEdit.setVisible(showMask);
    vclCbxSNLen.setVisible(type == kSNTypeUserDefault);

    // Mask of total length L from the prefix; begin and end hold the counting part.
    auto fill = [this](const std::string& prefix, int length) {
        vclSerialMaskEdit.setMaxLength(length);
        vclSerialMaskEdit.setText(FillMask(prefix, static_cast<std::size_t>(length)));
        const int counting = length - static_cast<int>(prefix.size());
        vclBeginSerialEdit.setMaxLength(counting > 0 ? counting : 0);
        vclEndSerialEdit.setMaxLength(counting > 0 ? counting : 0);
    };

    switch (type) {
    case kSNTypeDefault:
        vclSerialMaskEdit.setReadOnly(true);
        vclSerialMaskEdit.setMaxLength(24);
        vclBeginSerialEdit.setMaxLength(24);
        vclEndSerialEdit.setMaxLength(24);
        break;
    case kSNTypeDate:
        vclSerialMaskEdit.setReadOnly(true);
        fill(date, 24);
        break;
    case kSNTypeMAC:
        vclSerialMaskEdit.setReadOnly(true);
        fill(SNTypePrefix(type, in), 24);
        break;
    case kSNTypeDate16: {
        vclSerialMaskEdit.setReadOnly(false);
        vclSerialMaskEdit.setMaxLength(24);
        const bool fromCollect = g_SNSettingFromCollect != 0;
        if (!fromCollect || type != PrevSNType)
            fill(date, 24);
        g_SNSettingFromCollect = 0;
        const int placeholders = CountMaskPlaceholders(vclSerialMaskEdit.text());
        vclBeginSerialEdit.setMaxLength(placeholders);
        vclEndSerialEdit.setMaxLength(placeholders);
        break;
    }
    case kSNTypePCNumDateTime:
        vclSerialMaskEdit.setReadOnly(true);
        in.pcNumber = GetPCNumber();
        fill(SNTypePrefix(type, in), 24);
        break;
    case kSNTypeMACDatePCNum:
        vclSerialMaskEdit.setReadOnly(true);
        in.stationCode = StationCode();
        fill(SNTypePrefix(type, in), 24);
        break;
    case kSNTypeUserDefault: {
        const std::string prefix = vclSerialMaskEdit.text().substr(0, 6);
        vclSerialMaskEdit.setReadOnly(false);
        const std::string length = vclCbxSNLen.text();
        if (vclCbxSNLen.itemIndex() < 0 || length == "16") {
            vclCbxSNLen.setText("16");
            fill(prefix, 16);
        } else if (length == "24") {
            fill(prefix, 24);
        } else if (length == "30") {
            fill(prefix, 30);
        }
        break;
    }
    default:
        break;
    }
    PrevSNType = type;
    FitRangeEdits(vclBeginSerialEdit, vclEndSerialEdit, vclBeginSerialEdit.maxLength(), true);
    --depth;
}

void TvclFormParameter::vclCbxSNLenChange(gwf::Component*)
{
    const std::string length = vclCbxSNLen.text();
    if (length != "16" && length != "24" && length != "30")
        return;
    const int L = std::stoi(length);
    const SerialKeysFromCode derived(*this);
    const std::string prefix = vclSerialMaskEdit.text().substr(0, 6);
    vclCbxSNLen.show();
    vclSerialMaskLabel.show();
    vclSerialMaskEdit.show();
    vclSerialMaskEdit.setReadOnly(false);
    vclSerialMaskEdit.setMaxLength(L);
    vclSerialMaskEdit.setText(FillMask(prefix, static_cast<std::size_t>(L)));
    FitRangeEdits(vclBeginSerialEdit, vclEndSerialEdit, L - static_cast<int>(prefix.size()), false);
}

void TvclFormParameter::vclSerialMaskEditChange(gwf::Component*)
{
    if (serialKeysFromCode_ == 0)
        serialMaskEdited_ = true;
    const SerialKeysFromCode derived(*this);
    const std::string mask = vclSerialMaskEdit.text();
    const auto max = static_cast<std::size_t>(vclSerialMaskEdit.maxLength());
    if (max > 0 && mask.size() < max)
        vclSerialMaskEdit.setText(FillMask(mask, max));
    const int type = vclCbSNSetting.indexOf(vclCbSNSetting.text());
    if (type > 0)
        FitRangeEdits(vclBeginSerialEdit, vclEndSerialEdit, CountMaskPlaceholders(vclSerialMaskEdit.text()), false);
    FitRangeEdits(vclBeginSerialEdit, vclEndSerialEdit, vclBeginSerialEdit.maxLength(), true);
}

void TvclFormParameter::SNPathBtnClick(gwf::Component*)
{
    if (!vclSaveDialog.execute())
        return;
    const std::string name = WithIniExtension(vclSaveDialog.fileName());
    std::error_code ec;
    bool created = false;
    if (!std::filesystem::exists(name, ec)) {
        // A file that cannot be made is not taken: SN Path keeps naming the one before.
        const std::filesystem::path folder = std::filesystem::path(name).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            gwf::messageBox(SerialFileName(name) + "cannot be made: its folder \"" + folder.string() +
                                "\" does not exist. SN Path was not changed.",
                            caption());
            return;
        }
        std::ofstream create(name);
        create.close();
        if (!create) {
            gwf::messageBox(SerialFileName(name) + "could not be made. SN Path was not changed.", caption());
            return;
        }
        created = true;
    } else if (const std::optional<std::string> fault = SerialFileCannotCount(name)) {
        // A file that cannot count is refused where it is chosen; nothing falls back to another.
        gwf::messageBox(*fault + " SN Path was not changed.", caption());
        return;
    }
    // The chosen file is the serial-number file from now on: the next apply counts in it (while
    // ExternalSN is set) and the end of a run stores into it. Its draws go on above the values this
    // station has seen drawn (SerialDrawRecord). Only a file made here gets the default keys.
    SetSNFilePath(StationFilePath(name).string());
    if (created && partHooks.WriteDefaultSNFile)
        partHooks.WriteDefaultSNFile(name);
    // Made again where this station's last draws came from: the draws of other stations are not known.
    if (const std::optional<std::string> again = created ? CounterFileMadeAgain(name) : std::nullopt) {
        gw::os::writeDebugInfo(*again);
        gwf::messageBox(*again, caption());
    }
    SNPathEdit.setText(name);
    gw::ini::IniFile(ConfigurationIniPath()).WriteString("Configuration", "SNPath", StationRelativePath(name));
    const SerialKeysFromCode fromFile(*this);
    gw::ini::IniFile sn(name);
    const std::string begin = sn.ReadString("ManufactureSetting", "BeginSN", std::string(24, '0'));
    vclBeginSerialEdit.setText(SerialCounter::GoesOnFrom(begin));
    vclEndSerialEdit.setText(sn.ReadString("ManufactureSetting", "EndSN", std::string(24, 'F')));
    vclSerialMaskEdit.setText(sn.ReadString("ManufactureSetting", "SNMask", std::string(24, '#')));
    NoteSerialKeysRead(begin);
}

std::string TvclFormParameter::BeginSerialToWrite() const
{
    const std::string shown = vclBeginSerialEdit.text();
    const bool asRead = !serialBeginRead_.empty() && IsSerialHex(shown) && IsSerialHex(serialBeginShown_) &&
                        CompareSerialValues(shown, serialBeginShown_) == 0;
    return asRead ? serialBeginRead_ : shown;
}

std::optional<std::string> TvclFormParameter::RangeUsedUpByRecord() const
{
    SerialCounterState start;
    start.current = BeginSerialToWrite();
    start.end = vclEndSerialEdit.text();
    if (start.current == vclBeginSerialEdit.text() || !IsSerialHex(start.current) || !IsSerialHex(start.end) ||
        !CompareSerial(start.current, start.end))
        return std::nullopt;
    start.external = g_ExternalSN != 0;
    start.filePath = SerialCounterFile(start.external, SNFilePath(), vclIniFilePathEdit.text());
    return SerialCounter::WhyTooFewSerials(start, 1);
}

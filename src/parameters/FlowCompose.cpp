// Composing the flow program from the Manufacture page: the window's composer and the one of the
// auto-machine links.
#include "Formparameter.h"

#include "ParameterWindowRules.h"
#include "SerialNumber.h"
#include "SettingsFiles.h"

#include "Classes/Trace.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <utility>

namespace {
bool IsFourHexDigits(const std::string& text)
{
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

void Apply(FlowProgram& flow, const tstAction& edit)
{
    AppendActionFlow(flow, edit);
    RemoveActionFlow(flow, edit);
}
} // namespace

void TvclFormParameter::BuildMPFlow() { ComposeFlow(false); }

void TvclFormParameter::ReportSetProblem(const std::string& text)
{
    if (loaderNotes_)
        loaderNotes_->push_back(text);
    else
        gwf::messageBox(text, caption());
}

void TvclFormParameter::BuildMPFlowRemote()
{
    gwf::Application& a = gwf::app();
    if (a.isGuiThread())
        ComposeFlow(true);
    else
        a.synchronize([this] { ComposeFlow(true); });
}

// remote: the auto-machine composer, which keeps the selected part, erase mode and format type.
bool TvclFormParameter::ComposeFlow(bool remote)
{
    stUIParameterMP& p = stParameterWork;
    FlowProgram& flow = p.vecFlowAction;
    ClearActionFlow(flow);

    p.strVID = vclVIDEdit.text();
    p.strPID = vclPIDEdit.text();
    p.strBCD = vclbcdDeviceEdit.text();
    p.strVendorName = vclVendorStringEdit.text();
    p.strInqVendorName = vclInqVendorStringEdit.text();
    p.strProductName = vclProductStringEdit.text();
    p.strInqProductName = vclInqProductStringEdit.text();
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"VID", p.strVID}, {"PID", p.strPID}})
        if (!IsFourHexDigits(value)) {
            u8ParameterStatus = 0;
            ReportSetProblem(std::string(key) + " '" + value + "' is not four hex digits.");
        }
    const gw::ini::CodePage codePage = StationCodePage();
    for (const DriveStringField& f : g_DriveStringFields)
        if (!gw::ini::encodeText(p.*f.field, codePage)) {
            u8ParameterStatus = 0;
            ReportSetProblem(std::string(f.caption) + " '" + p.*f.field + "' holds a character the " +
                             gw::ini::codePageName(codePage) + " code page cannot hold.");
        }

    // Without the recipe's bank there is no part to re-select (another bank's would be wrong).
    if (!remote && partHooks.FlashListChange && strMissingCodeBank.empty())
        partHooks.FlashListChange();

    switch (u8ProcessType) {
    case 0:
    case 2:
    case 3:
        tstDefaultActionFlow().ApplyTo(flow);
        break;
    case 1:
        tstDefaultEX3eD3ActionFlow().ApplyTo(flow);
        break;
    default:
        gwf::messageBox("No Support This Flash Type", caption());
        u8ParameterStatus = 0;
        break;
    }

    if (!remote)
        vclCbEraseChange(&vclCbErase);
    switch (p.u32EraseMode) {
    case 0:
        CopyToField(p.szEraseModeName, "Full Erase");
        break;
    case 1:
        if (u8ProcessType != 1 && u8ProcessType != 3)
            Apply(flow, tstForceErase());
        CopyToField(p.szEraseModeName, "Force Erase");
        break;
    case 2:
        CopyToField(p.szEraseModeName, "Erase After MP");
        Apply(flow, tstEraseAfterMP());
        break;
    default:
        gwf::messageBox("No Support This Erase Type", caption());
        u8ParameterStatus = 0;
        break;
    }

    // Read/write compare: the stored flag is the box as the composer found it; a zero size or
    // percentage then turns the compare off (the box and the flow, not the flag).
    p.u8RWEnable = vclReadWriteCompareCheckBox.checked();
    const int rwSize = gw::ini::parseInteger(vclReadWriteCompareEdit.text()).value_or(0);
    if (vclRbtnRWCmpSize.checked()) {
        p.u8RWType = 0;
        if (rwSize == 0)
            vclReadWriteCompareCheckBox.setChecked(false);
    } else {
        p.u8RWType = 1;
        if (GetRWPercentage() == 0.0)
            vclReadWriteCompareCheckBox.setChecked(false);
    }
    SetRWPercentage();
    p.u32RWSize = static_cast<std::uint32_t>(rwSize);
    p.u8FullRW = vclFullRWCheckBox.checked();
    if (!vclReadWriteCompareCheckBox.checked())
        Apply(flow, tstReadWriteCompare());

    if (!remote)
        vclCbFormatTypeChange(&vclCbFormatType);
    p.u8FormatEnable = vclFormatCheckBox.checked();
    if (!vclFormatCheckBox.checked())
        Apply(flow, tstFATFormat());
    else
        AppendQCRecheckFlow(flow);

    p.u8MBR = vclcbxMBR.checked();

    if (vclcbxMP.checked()) {
        if (vclCBOpenShortTest.checked()) {
            p.u8OpenShortTest = 1;
            tstOpenShortTestActionFlow().ApplyTo(flow);
        } else if (vclCBBlkEraseCnt.checked()) {
            p.u8OpenShortTest = 0;
            p.u8BlkEraseCnt = 1;
            tstBlkEraseCntFlow().ApplyTo(flow);
        }
    }

    if (vclcbxQC.checked()) {
        tstActionQCFlow().ApplyTo(flow);
        p.stQC.u8QCEnable = 1;
    } else {
        p.stQC.u8QCEnable = 0;
    }

    p.strSNMask = vclSerialMaskEdit.text();

    if (partHooks.CalcFlashCapacity && !partHooks.CalcFlashCapacity()) {
        u8ParameterStatus = 0;
        return false;
    }

    if (!remote && vclCbFlashList.indexOf(vclCbFlashList.text()) >= 0)
        p.strFlashID = vclCbFlashList.text();

    if (!CompareSerial(vclBeginSerialEdit.text(), vclEndSerialEdit.text())) {
        // The file's own range is sound, but the station drew every value of it before: the edits stay
        // as read, and the text says what is left and what to do.
        if (const std::optional<std::string> usedUp = RangeUsedUpByRecord()) {
            WriteDebugInfo(usedUp->c_str());
            gwf::messageBox(*usedUp, caption());
            u8ParameterStatus = 0;
            return false;
        }
        std::string text = "Begin Serial Number is bigger than End Serial Number.\nPlease check it again!!";
        // While ExternalSN is set the range is the serial-number file's: the message names it.
        if (g_ExternalSN && IsExistingFile(SNFilePath()))
            text += "\nThe range is that of the serial number file \"" + SNFilePath() + "\" (SN Path).";
        gwf::messageBox(text, caption());
        u8ParameterStatus = 0;
        std::string begin, end;
        if (!serialRangeAsRead_ && SNRangeReset(vclCbSNSetting.indexOf(vclCbSNSetting.text()), begin, end)) {
            const SerialKeysFromCode reset(*this);
            vclBeginSerialEdit.setText(begin);
            vclEndSerialEdit.setText(end);
        }
        return false;
    }
    return true;
}

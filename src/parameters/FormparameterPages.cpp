// The parameter window's QC group, RD Mode page and Special RD Option handlers.
#include "Formparameter.h"

#include "ParameterWindowRules.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

#include <cstdio>

// Re-runs the click handler of each of the eight QC check boxes, so whatever each handler sets
// from its box's tick is set again to match the current ticks; a box with no handler is skipped.
void TvclFormParameter::UpdateQCEditStates()
{
    for (gwf::CheckBox* box : {&vclcbxCheckVID, &vclcbxCheckPID, &vclcbxCheckVendorStr, &vclcbxCheckProuctStr,
                               &vclcbxCheckDiskLabel, &vclcbxCheckUsedSize, &vclcbxCheckCapacity, &vclcbxChkFWBinVer})
        if (box->OnClick)
            box->OnClick(box);
}

// Opens a folder dialog that starts in "."; when no application is running, nothing is shown and
// the source path is left alone.
void TvclFormParameter::btSrcPathClick(gwf::Component*)
{
    auto* app = gwf::Application::current();
    if (!app)
        return;
    gwf::FileRequest request;
    request.kind = gwf::FileDialogKind::Folder;
    request.initialDir = ".";
    const auto chosen = app->dialogs().fileDialog(request);
    // A cancelled dialog, or one that returns the starting folder "." unchanged, leaves the source
    // path edit as it was.
    if (chosen && *chosen != ".")
        edSrcPath.setText(*chosen);
}

// Mirrors the track bar in the label: position 75 is shown as "75 %", where "%%" prints a literal
// percent sign; 32 bytes holds any int with the suffix.
void TvclFormParameter::vclTKRWPercentageChange(gwf::Component*)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d %%", vclTKRWPercentage.position());
    vclQCRWLabel.setCaption(text);
}

// Ticking RD enables the RD group and ticks bCodeRegg; unticking disables the group, unticks
// bCodeRegg and ticks the function test box.
void TvclFormParameter::vclcbxRDClick(gwf::Component*)
{
    if (vclcbxRD.checked()) {
        vclgbxRD.setEnabled(true);
        vclcbxbCodeRegg.setChecked(true);
    } else {
        vclgbxRD.setEnabled(false);
        vclcbxbCodeRegg.setChecked(false);
        vclcbxFunctionTest.setChecked(true);
    }
}

// Writes only the fields the preset fills: an empty value leaves that edit's current text, and the
// system-block address combo is likewise set only when the preset has one.
void TvclFormParameter::ApplyRDPreset(const RDPreset& preset)
{
    auto put = [](gwf::Edit& edit, std::string_view value) {
        if (!value.empty())
            edit.setText(std::string(value));
    };
    // Without modifySysBlk both modify boxes are unticked before any text is written; with it they
    // are ticked only after all texts and the address are in place.
    if (!preset.modifySysBlk) {
        vclcbxModifySysBlk[0]->setChecked(false);
        vclcbxModifySysBlk[1]->setChecked(false);
    }
    put(*vcledtsCode_Ignore[0], preset.sCode0Ignore);
    put(*vcledtsCode_Ignore[1], preset.sCode1Ignore);
    put(*vcledtSafeInfo_Ignore[0], preset.safeInfo0Ignore);
    put(*vcledtSafeInfo_Ignore[1], preset.safeInfo1Ignore);
    if (!preset.sysBlk1Addr.empty())
        vclcbxAddrSysBlk[1]->setText(std::string(preset.sysBlk1Addr));
    put(*vcledtLNFlag[0], preset.lnFlag1);
    if (preset.modifySysBlk) {
        vclcbxModifySysBlk[0]->setChecked(true);
        vclcbxModifySysBlk[1]->setChecked(true);
    }
    put(vcledtJumpSlcPage, preset.jumpSlcPage);
}

// Erase block and update SCode exclude each other: ticking erase block unticks update SCode, and
// erase block is shown bold exactly while it is ticked.
void TvclFormParameter::vclRDEraseBlockCheckBoxClick(gwf::Component*)
{
    if (vclRDEraseBlockCheckBox.checked()) {
        vclRDUpdateSCodeCheckBox.setChecked(false);
        SetControlBold(vclRDEraseBlockCheckBox, true);
    } else {
        SetControlBold(vclRDEraseBlockCheckBox, false);
    }
}

// The other half of the exclusion; unticking update SCode changes nothing else.
void TvclFormParameter::vclRDUpdateSCodeCheckBoxClick(gwf::Component*)
{
    if (vclRDUpdateSCodeCheckBox.checked())
        vclRDEraseBlockCheckBox.setChecked(false);
}

// Only labels, buttons, group boxes, combo boxes, check boxes, radio groups and edits get the bold
// change; any other kind of control is left as it is.
void TvclFormParameter::SetControlBold(gwf::Component& control, bool bold)
{
    switch (control.kind()) {
    case gwf::Kind::Label:
    case gwf::Kind::Button:
    case gwf::Kind::GroupBox:
    case gwf::Kind::ComboBox:
    case gwf::Kind::CheckBox:
    case gwf::Kind::RadioGroup:
    case gwf::Kind::Edit:
        control.setFontBold(bold);
        break;
    default:
        break;
    }
}

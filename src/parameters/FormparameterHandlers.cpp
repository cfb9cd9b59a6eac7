// The parameter window's handlers: mode boxes, combos that write the working set, single-field
// rules, key filters, the settings lock and the auto-machine radio group.
#include "Formparameter.h"

#include "ParameterWindowRules.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

// Connects the window's controls to their handlers. Plain boxes go through bind, combos through
// bindChange and edits through bindExit. Each QC and UPGrade box passed to governs has its OnClick
// replaced by the enabling lambda. A later assignment to the same event wins, so a box must not be
// passed to both bind and governs.
void TvclFormParameter::BindHandlers()
{
    // The member-function pointer is captured by value. Every click then calls that member on this
    // window, with the sender passed through.
    auto bind = [this](gwf::Component& c, void (TvclFormParameter::*handler)(gwf::Component*)) {
        c.OnClick = [this, handler](gwf::Component* s) { (this->*handler)(s); };
    };
    auto bindChange = [this](auto& c, void (TvclFormParameter::*handler)(gwf::Component*)) {
        c.OnChange = [this, handler](gwf::Component* s) { (this->*handler)(s); };
    };
    auto bindExit = [this](gwf::Component& c, void (TvclFormParameter::*handler)(gwf::Component*)) {
        c.OnExit = [this, handler](gwf::Component* s) { (this->*handler)(s); };
    };
    auto normalizeOnChange = [this](gwf::Edit& e) {
        // The edit is captured by reference. This holds only because both edits passed in are
        // members of the window, so they live as long as the lambda.
        e.OnChange = [this, &e](gwf::Component*) { NormalizeNumberEdit(e); };
    };

    OnResize = [this](gwf::Component* s) { FormResize(s); };

    bind(vclcbxMP, &TvclFormParameter::vclcbxMPClick);
    bind(vclcbxQC, &TvclFormParameter::vclcbxQCClick);
    bind(vclcbxPartition, &TvclFormParameter::vclcbxPartitionClick);
    bind(vclReadWriteCompareCheckBox, &TvclFormParameter::vclReadWriteCompareCheckBoxClick);
    bind(vclFormatCheckBox, &TvclFormParameter::vclFormatCheckBoxClick);
    bind(vclLEDCheckBox, &TvclFormParameter::vclLEDCheckBoxClick);
    bind(vclBtnEdit, &TvclFormParameter::vclBtnEditClick);
    bind(vclRdGAutoMachine, &TvclFormParameter::vclRdGAutoMachineClick);

    bindChange(vclCbErase, &TvclFormParameter::vclCbEraseChange);
    bindChange(vclCbFormatType, &TvclFormParameter::vclCbFormatTypeChange);
    bindChange(vclCbDiskType, &TvclFormParameter::vclCbDiskTypeChange);
    bindChange(vclCbLEDIdle, &TvclFormParameter::vclCbLEDIdleChange);
    bindChange(vclCbLEDRead, &TvclFormParameter::vclCbLEDReadChange);
    bindChange(vclCbLEDWrite, &TvclFormParameter::vclCbLEDWriteChange);

    bindExit(vclVIDEdit, &TvclFormParameter::vclVIDEditExit);
    bindExit(vclVendorStringEdit, &TvclFormParameter::vclVendorStringEditExit);
    bindExit(vclProductStringEdit, &TvclFormParameter::vclProductStringEditExit);
    bindExit(vclEdtRWCmpPercent, &TvclFormParameter::vclEdtRWCmpPercentExit);
    normalizeOnChange(vclReadWriteCompareEdit);
    normalizeOnChange(vcledtCheckCapacityMB);

    vclTabSHMP.OnHide = [this](gwf::Component* s) { vclTabSHMPHide(s); };
    vclTabSHPatition.OnHide = [this](gwf::Component* s) { vclTabSHPatitionHide(s); };
    vclTabSHQC.OnHide = [this](gwf::Component* s) { vclTabSHQCHide(s); };
    vclTabSHRD.OnHide = [this](gwf::Component* s) { vclTabSHRDHide(s); };

    // QC group: each box governs its edit; some exclude a neighbour.
    auto governs = [](gwf::CheckBox& box, std::initializer_list<gwf::Component*> controls) {
        // The initializer_list is copied into a vector. Its backing array ends with the governs
        // call, but the click lambda is kept and runs long after that.
        std::vector<gwf::Component*> list(controls);
        // Enablement follows the box only when it is clicked. Binding does not set the governed
        // controls' state, so they keep whatever state they had until the first click.
        box.OnClick = [&box, list](gwf::Component*) {
            for (gwf::Component* c : list)
                c->setEnabled(box.checked());
        };
    };
    governs(vclcbxCheckVID, {&vclEdtQCVID});
    governs(vclcbxCheckPID, {&vclEdtQCPID});
    governs(vclcbxCheckVendorStr, {&vclEdtQCVendor});
    governs(vclcbxCheckProuctStr, {&vclEdtQCProductor});
    governs(vclcbxCheckInqVendorStr, {&vclEdtQCInqVendor});
    governs(vclcbxCheckInqProuctStr, {&vclEdtQCInqProductor});
    governs(vclcbxCheckDiskLabel, {&vclEdtQCFMTLabel});
    governs(vclcbxCheckCapacity, {&vcledtCheckCapacityMB});
    vclcbxChkFWBinVer.OnClick = [](gwf::Component*) {};
    // Used-size and MB checks exclude each other in one direction here. Checking used size
    // unchecks the MB box and disables its edit. Unchecking used size touches only its own KB
    // edit.
    vclcbxCheckUsedSize.OnClick = [this](gwf::Component*) {
        vcledtCheckUsedKB.setEnabled(vclcbxCheckUsedSize.checked());
        if (vclcbxCheckUsedSize.checked()) {
            vclChkUseMB.setChecked(false);
            vcledtChkMB.setEnabled(false);
        }
    };
    // Checking the MB box unchecks used size and enables the MB edit. Unchecking it leaves
    // vcledtChkMB enabled as it was.
    vclChkUseMB.OnClick = [this](gwf::Component*) {
        if (vclChkUseMB.checked()) {
            vclcbxCheckUsedSize.setChecked(false);
            vcledtChkMB.setEnabled(true);
        }
    };
    // File compare and quick read-write compare exclude each other. The source path controls
    // follow the box. Turning file compare off also turns image compare off, since image compare
    // relies on it.
    chkCompareFile.OnClick = [this](gwf::Component*) {
        const bool on = chkCompareFile.checked();
        SetEnabled({&btSrcPath, &edSrcPath}, on);
        if (on)
            vclChkRWQCompare.setChecked(false);
        else
            chkCompareIMGFile.setChecked(false);
    };
    // Image compare forces file compare to the same state. While image compare is on, the source
    // button stays disabled and the image path controls are used instead. Turning it off clears
    // both path texts.
    chkCompareIMGFile.OnClick = [this](gwf::Component*) {
        const bool on = chkCompareIMGFile.checked();
        chkCompareFile.setChecked(on);
        SetEnabled({&btIMGPath, &edIMGPath}, on);
        btSrcPath.setEnabled(!on);
        if (!on) {
            edSrcPath.setText("");
            edIMGPath.setText("");
        }
    };
    // The percentage track bar is usable only with quick compare on. Checking quick compare drops
    // file compare, mirroring the rule at 273.
    vclChkRWQCompare.OnClick = [this](gwf::Component*) {
        vclTKRWPercentage.setEnabled(vclChkRWQCompare.checked());
        if (vclChkRWQCompare.checked())
            chkCompareFile.setChecked(false);
    };
    bind(btSrcPath, &TvclFormParameter::btSrcPathClick);
    vclTKRWPercentage.OnChange = [this](gwf::Component* s) { vclTKRWPercentageChange(s); };

    // UPGrade page: each box governs controls of the Manufacture page.
    governs(vclChkUPDataVID, {&vclVIDEdit, &vclPIDEdit, &vclbcdDeviceEdit});
    governs(vclChkUpVendor, {&vclVendorStringEdit, &vclProductStringEdit});
    governs(vclChkUpInquiry, {&vclInqVendorStringEdit, &vclInqProductStringEdit});
    governs(vclCbxFatLabel, {&vcledtFormatLabel});
    governs(vclCbxUpSN, {&vclCbSNSetting, &vclBeginSerialEdit, &vclEndSerialEdit, &vclSerialMaskEdit});
    governs(vclCbxUpLEDSet, {&vclLEDCheckBox, &vclCbLEDIdle, &vclCbLEDRead, &vclCbLEDWrite});
    governs(vclChkScanFlash, {&vclCbFlashList, &vclBtnScanFlash, &vcledtCodePath, &vclBtnLoadCode});

    // RD page.
    bind(vclcbxRD, &TvclFormParameter::vclcbxRDClick);
    // Index i pairs RadioButton[i] with g_RDPresets[i], so the preset table needs at least as many
    // entries as there are buttons. The checked test keeps a button that is being unchecked from
    // applying its preset.
    for (std::size_t i = 0; i < RadioButton.size(); ++i)
        RadioButton[i]->OnClick = [this, i](gwf::Component*) {
            if (RadioButton[i]->checked())
                ApplyRDPreset(g_RDPresets[i]);
        };
    bind(vclRDEraseBlockCheckBox, &TvclFormParameter::vclRDEraseBlockCheckBoxClick);
    bind(vclRDUpdateSCodeCheckBox, &TvclFormParameter::vclRDUpdateSCodeCheckBoxClick);
}

// Gives each numeric edit a key filter: hexadecimal, decimal, or decimal with a point. Most also
// treat Enter as a move to the next control.
void TvclFormParameter::BindKeyFilters()
{
    struct Binding {
        gwf::Component* control;
        char (*filter)(char);
        // When false, Enter is not swallowed and goes to the filter like any other key.
        // vclEdDiskSize is the only edit set up this way.
        bool enterMovesOn;
    };
    std::vector<Binding> bindings = {
        {&vclVIDEdit, ::FilterHexKey, true},
        {&vclPIDEdit, ::FilterHexKey, true},
        {&vclbcdDeviceEdit, ::FilterDecimalKey, true},
        {&vclBeginSerialEdit, ::FilterHexKey, true},
        {&vclEndSerialEdit, ::FilterHexKey, true},
        {&vclReadWriteCompareEdit, ::FilterDecimalKey, true},
        // Both percentage edits take a decimal number.
        {&vclEdtRWCmpPercent, ::FilterDecimalPointKey, true},
        {&vclEdCardSizePercent, ::FilterDecimalPointKey, true},
        {&vclEdDiskSize, ::FilterDecimalKey, false},
        {&vcledtCheckCapacityMB, ::FilterDecimalKey, true},
        {&vclEdtPartition1DiskSize, ::FilterDecimalKey, true},
        {&vclEdtPartition2DiskSize, ::FilterDecimalKey, true},
        {&vclEdtQCVID, ::FilterHexKey, true},
        {&vclEdtQCPID, ::FilterHexKey, true},
        {&vcledtJumpSlcPage, ::FilterDecimalKey, true},
    };
    // Five rows, each with four edits: sCode, sCode ignore, safe info and safe-info ignore. All
    // twenty take hexadecimal.
    for (int i = 0; i < 5; ++i)
        for (gwf::Edit* e : {vcledtRDNTsCode[i], vcledtsCode_Ignore[i], vcledtRDNTSafeInfo[i], vcledtSafeInfo_Ignore[i]})
            bindings.push_back({e, ::FilterHexKey, true});
    for (gwf::Edit* e : vcledtLNFlag)
        bindings.push_back({e, ::FilterHexKey, true});
    // b is captured by value because bindings is a local vector that is gone once this method
    // returns.
    for (const Binding& b : bindings)
        b.control->OnKeyPress = [this, b](gwf::Component*, char& key) { FilterKeyPress(key, b.filter, b.enterMovesOn); };

    // The serial mask takes "#" besides hexadecimal digits.
    vclSerialMaskEdit.OnKeyPress = [this](gwf::Component*, char& key) {
        if (key != '#')
            FilterKeyPress(key, ::FilterHexKey, true);
    };
}

// Setting key to 0 swallows the keystroke. For example, Enter in vclVIDEdit clears the key and
// moves focus, while Enter in vclEdDiskSize reaches FilterDecimalKey.
void TvclFormParameter::FilterKeyPress(char& key, char (*filter)(char), bool enterMovesOn)
{
    if (enterMovesOn && key == '\r') {
        key = 0;
        selectNext();
        return;
    }
    key = filter(key);
}

// The :: qualifier calls the free functions of the same name. Without it each member would call
// itself.
char TvclFormParameter::FilterHexKey(char key) { return ::FilterHexKey(key); }
char TvclFormParameter::FilterDecimalKey(char key) { return ::FilterDecimalKey(key); }
char TvclFormParameter::FilterDecimalPointKey(char key) { return ::FilterDecimalPointKey(key); }

// When the text parses, it is replaced by its normalized form. When it does not, the text is left
// as typed and an error box appears, but only while an application object exists.
void TvclFormParameter::NormalizeNumberEdit(gwf::Edit& edit)
{
    if (const auto text = NormalizeNumberText(edit.text())) {
        edit.setText(*text);
        return;
    }
    if (gwf::Application::current())
        gwf::messageBox("'" + edit.text() + "' is not a valid number.", caption(), gwf::mbOK, gwf::MsgType::Error);
}

// ---- mode boxes ----

void TvclFormParameter::vclcbxMPClick(gwf::Component*)
{
    // These seven group boxes make up the MP settings. They are shown and enabled together in MP
    // mode and hidden and disabled otherwise.
    const std::initializer_list<gwf::Component*> groups = {
        &vclDeviceSettingGroupBox, &vclGbCardSerialNum,   &vclEraseGroupBox, &vclReadWriteCompareGroupBox,
        &vclGbCardSizePercent,     &vclFATFormatGroupBox, &vclGbLEDSetting};
    // The five groups are enabled first, then the card-size percent controls are disabled again
    // when partitioning is on. Reversing the order would re-enable them. MP mode unchecks QC.
    if (vclcbxMP.checked()) {
        SetEnabled({&vclDeviceSettingGroupBox, &vclGbCardSerialNum, &vclEraseGroupBox, &vclReadWriteCompareGroupBox,
                    &vclGbCardSizePercent},
                   true);
        if (vclcbxPartition.checked())
            SetEnabled({&vclEdCardSizePercent, &vclUpDnCardSizePercent}, false);
        SetEnabled({&vclFATFormatGroupBox, &vclGbLEDSetting}, true);
        vclcbxQC.setChecked(false);
        vclcbxPartition.setEnabled(true);
        vclgbxMP.show();
        vclgbxQC.hide();
        for (gwf::Component* g : groups)
            g->show();
    } else {
        SetEnabled(groups, false);
        vclcbxPartition.setEnabled(false);
        vclcbxQC.setChecked(true);
        vclgbxQC.show();
        vclgbxMP.show();
        for (gwf::Component* g : groups)
            g->hide();
    }
    // Both branches change which groups are visible, so the layout is redone after either one.
    ArrangeModeGroups();
}

void TvclFormParameter::vclcbxQCClick(gwf::Component*)
{
    // QC and MP exclude each other. Checking QC drops MP and partitioning, and unchecking QC
    // checks MP again.
    if (vclcbxQC.checked()) {
        vclgbxQC.setEnabled(true);
        vclcbxMP.setChecked(false);
        vclcbxPartition.setChecked(false);
    } else {
        vclgbxQC.setEnabled(false);
        vclcbxMP.setChecked(true);
    }
}

void TvclFormParameter::vclcbxPartitionClick(gwf::Component*)
{
    // With partitioning on, the whole-disk sizing controls are disabled: default/percent, format,
    // disk size, MBR and label. Partition 1 is enabled and checked as the starting partition.
    if (vclcbxPartition.checked()) {
        vclcbxPartition1.setEnabled(true);
        vclcbxPartition1.setChecked(true);
        SetEnabled({&vclRbtnDefault, &vclRbtnPercentage, &vclUpDnCardSizePercent, &vclEdCardSizePercent,
                    &vclFormatCheckBox, &vclbtDiskSize, &vclEdDiskSize, &vclCheckFMTSize, &vclCbFormatType,
                    &vclcbxMBR, &vcledtFormatLabel},
                   false);
        return;
    }
    // Turning partitioning off re-enables the whole-disk controls. The disk-size edit and FMT size
    // come back only when the disk-size option is selected. All partition boxes are disabled and
    // unchecked.
    SetEnabled({&vclRbtnDefault, &vclRbtnPercentage, &vclUpDnCardSizePercent, &vclEdCardSizePercent,
                &vclFormatCheckBox, &vclCbFormatType, &vclcbxMBR, &vcledtFormatLabel, &vclbtDiskSize},
               true);
    if (vclbtDiskSize.checked())
        SetEnabled({&vclEdDiskSize, &vclCheckFMTSize}, true);
    for (gwf::CheckBox* box : {&vclcbxPartition1, &vclcbxPartition2, &vclcbxSecurity, &vclcbxPartition1IMGPreload}) {
        box->setEnabled(false);
        box->setChecked(false);
    }
    SetEnabled({&vcllblPartition1ISOSize, &vcllblPartition2ISOSize}, false);
}

void TvclFormParameter::vclReadWriteCompareCheckBoxClick(gwf::Component*)
{
    SetEnabled({&vclReadWriteCompareEdit, &vclRbtnRWCmpSize, &vclRbtnRWCmpPercent, &vclEdtRWCmpPercent},
               vclReadWriteCompareCheckBox.checked());
}

void TvclFormParameter::vclFormatCheckBoxClick(gwf::Component*)
{
    vclCbFormatType.setEnabled(vclFormatCheckBox.checked());
}

void TvclFormParameter::vclLEDCheckBoxClick(gwf::Component*)
{
    SetEnabled({&vclCbLEDIdle, &vclCbLEDRead, &vclCbLEDWrite}, vclLEDCheckBox.checked());
}

// ---- combos ----

void TvclFormParameter::StoreComboIndex(gwf::ComboBox& combo, std::uint32_t& field, std::string_view fallback)
{
    // When the text matches an item, its position is stored. Typed text that is not in the list
    // gives −1, so the field becomes 0 and the combo shows the fallback text. For example, typing
    // "xyz" stores 0.
    const int index = combo.indexOf(combo.text());
    if (index >= 0) {
        field = static_cast<std::uint32_t>(index);
        return;
    }
    field = 0;
    combo.setText(std::string(fallback));
}

void TvclFormParameter::vclCbEraseChange(gwf::Component*)
{
    StoreComboIndex(vclCbErase, stParameterWork.u32EraseMode, kEraseFallbackText);
}

void TvclFormParameter::vclCbFormatTypeChange(gwf::Component*)
{
    StoreComboIndex(vclCbFormatType, stParameterWork.u32FormatType, kFormatFallbackText);
}

void TvclFormParameter::vclCbDiskTypeChange(gwf::Component*)
{
    StoreComboIndex(vclCbDiskType, stParameterWork.u32DiskType, kDiskTypeFallbackText);
}

void TvclFormParameter::LEDComboChange(gwf::ComboBox& combo)
{
    // Unknown text falls back to "Off". No working-set field is written here.
    if (combo.indexOf(combo.text()) < 0)
        combo.setText("Off");
}

void TvclFormParameter::vclCbLEDIdleChange(gwf::Component*) { LEDComboChange(vclCbLEDIdle); }
void TvclFormParameter::vclCbLEDReadChange(gwf::Component*) { LEDComboChange(vclCbLEDRead); }
void TvclFormParameter::vclCbLEDWriteChange(gwf::Component*) { LEDComboChange(vclCbLEDWrite); }

// ---- single-field rules ----

void TvclFormParameter::ApplyVIDRule() { vclVIDEdit.setText(ApplyVIDRuleText(vclVIDEdit.text())); }
void TvclFormParameter::vclVIDEditExit(gwf::Component*) { ApplyVIDRule(); }

void TvclFormParameter::vclVendorStringEditExit(gwf::Component*)
{
    vclVendorStringEdit.setText(VendorStringFallback(vclVendorStringEdit.text()));
}

void TvclFormParameter::vclProductStringEditExit(gwf::Component*)
{
    vclProductStringEdit.setText(ProductStringFallback(vclProductStringEdit.text()));
}

double TvclFormParameter::GetRWPercentage()
{
    double value = 0.0;
    // When the text does not parse or is zero, the edit is reset to "0" and 0 is returned. "abc"
    // gives "0" and 0; "150" is returned as 150 with the text left as it is.
    if (!ParseNumberText(vclEdtRWCmpPercent.text(), value) || value == 0.0) {
        vclEdtRWCmpPercent.setText("0");
        value = 0.0;
    }
    return value;
}

void TvclFormParameter::vclEdtRWCmpPercentExit(gwf::Component*)
{
    // Values of 100 or more are capped at 99.9. "100" becomes "99.9", while "99.95" is kept.
    if (GetRWPercentage() >= 100.0)
        vclEdtRWCmpPercent.setText("99.9");
}

void TvclFormParameter::SetRWPercentage()
{
    // The working set takes the percentage only here. The exit handler caps the text but does not
    // store it.
    stParameterWork.u16RWPercentage = RWPercentageFromText(vclEdtRWCmpPercent.text());
}

// ---- settings lock and auto machine ----

void TvclFormParameter::vclBtnEditClick(gwf::Component*)
{
    // A missing password service counts as refused. A refusal disables the parameter pages, but
    // the save buttons are not touched.
    const bool accepted = passwordService_ && passwordService_->AskSettingsPassword(*this);
    if (accepted) {
        SetEnabled({&vclPageCTLParameter, &vclBtnSave, &vclBtnSaveas}, true);
        // Unlocking marks the set as changed and unsaved.
        g_ParameterChanged = 1;
        g_ParameterSaved = 0;
    } else {
        vclPageCTLParameter.setEnabled(false);
    }
}

void TvclFormParameter::vclRdGAutoMachineClick(gwf::Component*)
{
    // Nothing happens until the settings have been unlocked, which sets g_ParameterChanged to 1,
    // and a menu is attached.
    if (g_ParameterChanged != 1 || !autoMachineMenu_)
        return;
    AutoMachineMenu& menu = *autoMachineMenu_;
    switch (vclRdGAutoMachine.itemIndex()) {
    // Item 0 checks both serial and TCP/IP, then runs each click handler.
    case 0:
        menu.SetSerialPortChecked(true);
        menu.SetTCPIPChecked(true);
        menu.SerialPortClick();
        menu.TCPIPClick();
        break;
    // Item 1 runs the serial click handler without forcing its check, and unchecks TCP/IP without
    // running its handler.
    case 1:
        menu.SerialPortClick();
        menu.SetTCPIPChecked(false);
        break;
    case 2:
        menu.SetSerialPortChecked(false);
        menu.TCPIPClick();
        break;
    default:
        break;
    }
}

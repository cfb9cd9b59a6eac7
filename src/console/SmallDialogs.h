// The console's small windows: the settings-lock dialog, the error-code list and the report viewer.
// Each global reference names the window of its kind that was made last and still exists (the
// hidden one of start-up, or the one a menu item shows); null when there is none.
#pragma once

#include "parameters/ParameterServices.h"

#include "platform/forms/Forms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TvclFormPassWord;
class TvclFormErrCodeList;
class TvclFormMPReport;
extern TvclFormPassWord* vclFormPassWord;
extern TvclFormErrCodeList* vclFormErrCodeList;
extern TvclFormMPReport* vclFormMPReport;

// "Pass Word": asks for the settings password before the parameter window may be edited.
class TvclFormPassWord : public gw::forms::Form {
public:
    // matches: whether an entered text is the settings password (the stored hash is compared, never
    // a clear text).
    explicit TvclFormPassWord(std::function<bool(std::string_view)> matches);
    ~TvclFormPassWord() override;

    void FormShow(gw::forms::Component* sender);
    void vclbtnOKClick(gw::forms::Component* sender);
    void vclbtnCancelClick(gw::forms::Component* sender);
    void vcledtPassWordKeyPress(gw::forms::Component* sender, char& key);

    gw::forms::Edit vcledtPassWord{this, "vcledtPassWord"};
    gw::forms::Button vclbtnOK{this, "vclbtnOK", "OK"};
    gw::forms::Button vclbtnCancel{this, "vclbtnCancel", "Cancel"};

    // 1 after a correct entry, else 0.
    std::uint8_t u8Result = 0;

private:
    std::function<bool(std::string_view)> matches_;
};

// The parameter window's password question: a fresh settings-lock dialog, shown modally, freed.
class PassWordService final : public SettingsPasswordService {
public:
    bool AskSettingsPassword(gw::forms::Form& owner) override;
};

// "Quorin Error Code List": the station's error-code file as it was when the window was made.
class TvclFormErrCodeList : public gw::forms::Form {
public:
    TvclFormErrCodeList();
    ~TvclFormErrCodeList() override;
    // Loads the file; a file that cannot be read is reported in a message box and leaves the memo empty.
    void FormCreate(gw::forms::Component* sender);

    gw::forms::Memo vclMemoErrCodeList{this, "vclMemoErrCodeList"};
};

// The report viewer: "Data_output.txt" as it was when the window was made.
class TvclFormMPReport : public gw::forms::Form {
public:
    TvclFormMPReport();
    ~TvclFormMPReport() override;
    // Finds the report (creating the LogPath folder that MPSetting.ini names) and loads it.
    void FormCreate(gw::forms::Component* sender);

    gw::forms::Memo vclMemoMPReport{this, "vclMemoMPReport"};
};

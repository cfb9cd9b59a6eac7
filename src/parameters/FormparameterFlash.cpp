// The parameter window's flash part: loading a code bank and a part all or nothing, the flash list's
// change handler, the default percentage, the record grid, the flash-ID scan and the user bad-block
// file.
#include "FormparameterFlash.h"

#include "FlashPartSelect.h"
#include "Formparameter.h"
#include "SettingsFiles.h"
#include "UserBadBlock.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/UFDFunction.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

// Loads a code bank file into the parameter window and lets the user pick one flash part from it,
// reading each part's mCode image, AFMI record, Slc table and sCode image aside and copying them
// into the window's fixed-size buffers only once every piece is found. A newly loaded bank
// replaces the old one only after it reads, and its list shows just the parts that stage fully.
// Picking a list entry commits that part, then updates the version fields, capacity labels,
// default percentage, partition split and the hex record grid. The scan button reads a flash ID
// from the first answering USB port and narrows the list to parts with that ID.
// BindFlashPartHandlers must run first, since it creates the grid and the bad-block controls that
// the other handlers dereference. Here g_SCodeCodeInfo keeps the last part's sCode code
// information, replaced only when a newly loaded sCode carries one.
std::array<std::uint8_t, 32> g_SCodeCodeInfo{};

namespace {

namespace fs = std::filesystem;

constexpr char kCfileFolder[] = "Configuration Files/Cfile";

// A 16-byte name field filled whole (names may use all 16 bytes).
template <std::size_t N>
void CopyNameField(std::array<char, N>& field, const std::uint8_t* bytes, std::size_t length)
{
    // Zero-filled first so a shorter name leaves trailing NULs; with N = 16 and 20 bytes given,
    // only the first 16 are copied and the field holds no terminator.
    field.fill('\0');
    std::memcpy(field.data(), bytes, std::min(N, length));
}
template <std::size_t N>
void CopyNameField(std::array<char, N>& field, std::string_view text)
{
    // The text's characters are copied as raw bytes with no terminator added, so a 16-character
    // text fills a 16-byte field completely.
    CopyNameField(field, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The VCL's sorted string list order: letter case ignored.
bool LessNoCase(const std::string& a, const std::string& b)
{
    // Each byte is compared as unsigned char after toupper, so "abc" sorts before "ABD", while
    // "ABC" and "abc" compare equal and std::sort leaves their relative order unspecified.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) < std::toupper(y);
    });
}

// One part's data read from a bank, not yet in the window's buffers.
struct StagedPart {
    // StagePart sizes each image to its buffer capacity and then shrinks it to the size the bank
    // reports.
    stFlashPartData data;
    bool bMCode = false;                 // the mCode image was read with it
    std::uint32_t u32MCodeSize = 0;
    // The sizes the bank reports for the mCode and sCode reads; they become the window's
    // u32MCodeSize and u32SCodeSize at commit.
    std::uint32_t u32SCodeSize = 0;
    // True only when FindSCodeCodeInfo returned Found; only then does the commit copy
    // data.SCodeCodeInfo into g_SCodeCodeInfo.
    bool bCodeInfo = false;
    // The naming result holds the sCode name used for the lookup, plus the process type and
    // geometry that LoadFlashData commits.
    stSCodeName naming;
    // Each entry name is taken from the bank right after its lookup succeeds and is later copied
    // into the window's version fields.
    codebank::EntryName afmiEntry{}, mCodeEntry{}, sCodeEntry{};
};

// Reads every piece of one part from `bank`; false (with the error text) at the first missing or
// refused piece. mCode is read only when `needMCode`.
bool StagePart(clMergeCodeBank& bank, const std::string& name, bool needMCode, std::size_t mCodeCapacity,
               std::size_t sCodeCapacity, const stBase& controller, const std::string& codePathText,
               const stFlashGeometry& previous, StagedPart& out, std::string& error)
{
    if (needMCode) {
        // The buffer is zero-filled to full capacity so GetMCode may write up to mCodeCapacity
        // bytes; it is then shrunk to the reported size.
        out.data.MCodeImage.assign(mCodeCapacity, 0);
        if (!bank.GetMCode(out.data.MCodeImage.data(), mCodeCapacity, out.u32MCodeSize)) {
            error = "Not found mCode.";
            return false;
        }
        out.data.MCodeImage.resize(out.u32MCodeSize);
        out.bMCode = true;
        out.mCodeEntry = bank.MCodeEntryName();
    }
    if (!bank.FindAFMI(name, out.data.AFMIRecord.data())) {
        error = "Not found AFMI by " + name;
        return false;
    }
    out.afmiEntry = bank.AFMIEntryName();
    // The CE count comes from the staged record's u8CECount byte; zero is treated as one, so
    // MakeSCodeName never receives a count of 0.
    std::uint32_t n = out.data.AFMIRecord[AFMIPos::u8CECount];
    if (n == 0)
        n = 1;
    // When no Slc table exists under the exact name, the base name from SlcTableBaseName is tried;
    // if there is no base name or that lookup also fails, the part is refused.
    if (!bank.FindSlcTable(name, out.data.SlcTable.data())) {
        const std::optional<std::string> base = SlcTableBaseName(name);
        if (!base || !bank.FindSlcTable(*base, out.data.SlcTable.data())) {
            error = "Not found Slc table by " + name;
            return false;
        }
    }
    // The sCode name is built from the staged record, not the window's, together with the
    // controller's project number and interface, the code path text and the previous geometry.
    out.naming = MakeSCodeName(out.data.AFMIRecord.data(), n, controller.strProjectNo, controller.strInterface,
                               codePathText, previous);
    out.data.SCodeImage.assign(sCodeCapacity, 0);
    if (!bank.FindSCode(out.naming.strName, out.data.SCodeImage.data(), sCodeCapacity, out.u32SCodeSize)) {
        error = "Not found sCode by " + name + ",sCode Naming : " + out.naming.strName;
        // The bank's own error text is appended only when it contains "does not fit".
        if (!bank.LastError().empty() && bank.LastError().find("does not fit") != std::string::npos)
            error += " (" + bank.LastError() + ")";
        return false;
    }
    out.data.SCodeImage.resize(out.u32SCodeSize);
    out.sCodeEntry = bank.SCodeEntryName();
    // Three outcomes: Refused fails the whole part, Found sets bCodeInfo, and any other tag leaves
    // the existing g_SCodeCodeInfo in place at commit.
    const CodeInfoTag tag = FindSCodeCodeInfo(out.data.SCodeImage.data(), out.u32SCodeSize, out.naming.strName,
                                              out.data.SCodeCodeInfo);
    if (tag == CodeInfoTag::Refused) {
        error = "sCode " + out.naming.strName + " has its code information outside the image";
        return false;
    }
    out.bCodeInfo = tag == CodeInfoTag::Found;
    return true;
}

} // namespace

// The buffers are sized once here and are never resized; loads copy into them, so the raw p*
// pointers set below stay valid for the object's life.
ParameterFlashPart::ParameterFlashPart()
{
    const stBase defaults;
    AFMIBuffer_.assign(AFMI_RECORD_SIZE, 0);
    SpareAFMIBuffer_.assign(AFMI_RECORD_SIZE, 0);
    SlcBuffer_.assign(240, 0);
    // The mCode capacity is the default stBase's u32Buf1Size, and the sCode capacity is its
    // u16EntryCount times 32 bytes.
    MCodeBuffer_.assign(defaults.u32Buf1Size, 0);
    SCodeBuffer_.assign(std::size_t{defaults.u16EntryCount} * 32u, 0);
    // pAFMIRecord and pAFMIRecord2 both point into AFMIBuffer_, so a committed record is seen
    // through either pointer.
    pAFMIRecord = pAFMIRecord2 = AFMIBuffer_.data();
    pSpareAFMIRecord = SpareAFMIBuffer_.data();
    pSlcTable = SlcBuffer_.data();
    pMCodeImage = MCodeBuffer_.data();
    pSCodeImage = SCodeBuffer_.data();
}

ParameterFlashPart::~ParameterFlashPart() = default;

// The cast is valid only because this object is always a base of TvclFormParameter.
TvclFormParameter& ParameterFlashPart::Window() { return static_cast<TvclFormParameter&>(*this); }
const TvclFormParameter& ParameterFlashPart::Window() const { return static_cast<const TvclFormParameter&>(*this); }

void ParameterFlashPart::ShowMessage(const std::string& text) const
{
    // Without a running application, messages are dropped silently, so the load and scan paths can
    // run without a message box.
    if (gwf::Application::current())
        gwf::messageBox(text, Window().caption(), gwf::mbOK);
}

bool ParameterFlashPart::IsAFMIFlag62() const { return AFMI::IsFlag62(pAFMIRecord); }

// ---------------- code bank and part ----------------

void ParameterFlashPart::vclBtnLoadCodeClick(gwf::Component*)
{
    TvclFormParameter& w = Window();
    // "Use Temp AFMI" is unticked first so the change handler that follows the load refreshes the
    // record grid from the new part.
    vclGbRDAFMI->setChecked(false);
    auto* app = gwf::Application::current();
    if (!app)
        return;
    const fs::path folder = gw::os::stationFolder();
    gwf::FileRequest request;
    request.kind = gwf::FileDialogKind::Open;
    request.filter = "Binary file (*.bin,*.BIN)|*.bin||*.BIN";
    request.initialDir = folder.string() + "/";
    const std::optional<std::string> chosen = app->dialogs().fileDialog(request);
    if (!chosen)
        return;
    // The old path text is kept so it can be restored if the load fails.
    const std::string remembered = w.vcledtCodePath.text();
    // The chosen path is set before loading because StagePart takes vcledtCodePath.text() as the
    // code path text for sCode naming.
    w.vcledtCodePath.setText(*chosen);
    if (LoadCodeFile(*chosen)) {
        const std::string cfile = (folder / kCfileFolder).string() + "/";
        // A file inside the station's Cfile folder is shown by CodeFileVersionName instead of its
        // full path; CodeFilePath later resolves that shorter text back to a file.
        w.vcledtCodePath.setText(chosen->find(cfile) != std::string::npos ? CodeFileVersionName(*chosen) : *chosen);
        // u8CodeFileLoaded gates the flash-ID scan; it is cleared on failure even though the
        // previous bank stays loaded.
        u8CodeFileLoaded = 1;
        strMissingCodeBank.clear();
    } else {
        u8CodeFileLoaded = 0;
        w.vcledtCodePath.setText(remembered);
        ShowMessage("Load code bank fail : " + *chosen + (strCodeFileError.empty() ? "" : "\n" + strCodeFileError));
    }
}

// On any failure this returns false with strCodeFileError set, and it leaves the bank, the list
// and the buffers unchanged.
bool ParameterFlashPart::LoadCodeFile(const std::string& path)
{
    TvclFormParameter& w = Window();
    std::error_code ec;
    strCodeFileError.clear();
    // The error_code overload keeps an unreadable path from throwing; it is reported as "File not
    // found.".
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        strCodeFileError = "File not found.";
        return false;
    }
    // The new bank is read and checked aside; the window's bank, list and part change only once it
    // has loaded.
    clMergeCodeBank staged;
    try {
        if (!staged.LoadCodeFile(path)) {
            strCodeFileError = staged.LastError();
            return false;
        }
    } catch (const CodeBankFileError& e) {
        strCodeFileError = e.what();
        return false;
    }
    std::vector<std::string> shown;
    std::string names;
    // Each distinct name is fully staged as a check and the data is discarded, so only parts whose
    // mCode, record, Slc table and sCode all exist are listed. If the name list cannot be read,
    // the bank still loads with an empty list.
    if (staged.GetAFMINameList(names)) {
        std::set<std::string> seen;
        for (const std::string& name : SplitAFMINameList(names)) {
            if (!seen.insert(name).second)
                continue;
            StagedPart part;
            std::string error;
            // needMCode is true here so the mCode image is checked for every candidate part.
            if (StagePart(staged, name, true, MCodeBuffer_.size(), SCodeBuffer_.size(), w.stController,
                          w.vcledtCodePath.text(), stGeometry, part, error))
                shown.push_back(AliasBankToShown(name));
        }
    }
    std::sort(shown.begin(), shown.end(), LessNoCase);

    // The previous selection index carries over to the new bank; no selection (-1) becomes 0.
    int remembered = w.vclCbFlashList.itemIndex();
    if (remembered < 0)
        remembered = 0;
    // This is the commit point. Resetting u8MCodeLoaded makes the next LoadFlashData read mCode
    // from the new bank.
    MergeCodeBank = std::move(staged);
    u8MCodeLoaded = 0;
    {
        // Clearing the list selects nothing: the change handler runs for the new selection only.
        auto handler = std::move(w.vclCbFlashList.OnChange);
        w.vclCbFlashList.OnChange = nullptr;
        w.vclCbFlashList.setItemIndex(-1);
        w.vclCbFlashList.setItems(shown);
        w.vclCbFlashList.OnChange = std::move(handler);
    }
    if (!shown.empty()) {
        // An index beyond the new list falls back to 0; for example, index 5 with 3 parts selects
        // the first part.
        w.vclCbFlashList.setItemIndex(remembered < static_cast<int>(shown.size()) ? remembered : 0);
    } else {
        // A bank without parts leaves nothing selected.
        w.vclCbFlashList.setText({});
        // A status of 0 marks that no part is loaded.
        w.u8ParameterStatus = 0;
    }
    // The firmware version field takes the bank's version name even when the bank has no parts.
    CopyNameField(w.stParameterWork.szFWVersion, CodeFileVersionName(path));
    return true;
}

bool ParameterFlashPart::LoadFlashData(const std::string& bankName, std::string* error)
{
    TvclFormParameter& w = Window();
    StagedPart part;
    std::string why;
    // mCode is read only while u8MCodeLoaded is 0, so it is loaded once per bank and then reused
    // for every later part.
    if (!StagePart(MergeCodeBank, bankName, u8MCodeLoaded == 0, MCodeBuffer_.size(), SCodeBuffer_.size(),
                   w.stController, w.vcledtCodePath.text(), stGeometry, part, why)) {
        if (error)
            *error = why;
        return false;
    }
    // Every piece is there: commit them together.
    if (part.bMCode) {
        // The whole buffer is zeroed before the copy, so bytes past the new image never keep data
        // from an earlier part.
        std::fill(MCodeBuffer_.begin(), MCodeBuffer_.end(), 0);
        std::copy(part.data.MCodeImage.begin(), part.data.MCodeImage.end(), MCodeBuffer_.begin());
        u32MCodeSize = part.u32MCodeSize;
        u8MCodeLoaded = 1;
        CopyNameField(w.stParameterWork.szMCodeVersion, part.mCodeEntry.data(), part.mCodeEntry.size());
    }
    std::copy(part.data.AFMIRecord.begin(), part.data.AFMIRecord.end(), AFMIBuffer_.begin());
    // pAFMIRecord2 is pointed back at the main record that was just written.
    pAFMIRecord2 = pAFMIRecord;
    std::copy(part.data.SlcTable.begin(), part.data.SlcTable.end(), SlcBuffer_.begin());
    std::fill(SCodeBuffer_.begin(), SCodeBuffer_.end(), 0);
    std::copy(part.data.SCodeImage.begin(), part.data.SCodeImage.end(), SCodeBuffer_.begin());
    u32SCodeSize = part.u32SCodeSize;
    // A part whose sCode carries no code information keeps the previous g_SCodeCodeInfo.
    if (part.bCodeInfo)
        g_SCodeCodeInfo = part.data.SCodeCodeInfo;
    w.u8ProcessType = part.naming.u8ProcessType;
    // The committed geometry becomes the "previous" geometry for the next sCode naming and the
    // input to the capacity calculation.
    stGeometry = part.naming.stGeometry;
    CopyNameField(w.stParameterWork.szAFMIVersion, part.afmiEntry.data(), part.afmiEntry.size());
    CopyNameField(w.stParameterWork.szSCodeVersion, part.sCodeEntry.data(), part.sCodeEntry.size());
    return true;
}

// Unlike staging, this names from the window's current record and stores the process type and
// geometry immediately.
void ParameterFlashPart::MakeSCodeName(std::string& sname, std::uint32_t ceCount)
{
    TvclFormParameter& w = Window();
    const stSCodeName n = ::MakeSCodeName(pAFMIRecord, ceCount, w.stController.strProjectNo,
                                          w.stController.strInterface, w.vcledtCodePath.text(), stGeometry);
    sname = n.strName;
    w.u8ProcessType = n.u8ProcessType;
    stGeometry = n.stGeometry;
}

void ParameterFlashPart::vclCbFlashListChange(gwf::Component*)
{
    TvclFormParameter& w = Window();
    gwf::ComboBox& list = w.vclCbFlashList;
    const std::string text = list.text();
    // Typed text that matches no list item clears the selection and status; the message appears
    // only when the text is non-empty.
    if (list.indexOf(text) < 0) {
        if (!text.empty())
            ShowMessage("Flash ID No Support");
        w.u8ParameterStatus = 0;
        list.setText({});
        return;
    }
    std::string error;
    // The displayed text is mapped back to the bank's name, reversing AliasBankToShown.
    if (!LoadFlashData(AliasShownToBank(text), &error)) {
        list.setText({});
        ShowMessage("Load Flash data fail : " + error);
        w.u8ParameterStatus = 0;
        list.setText({});
        return;
    }
    // The chip-enable count is taken from the record that was just committed.
    u16FlashCECnt = static_cast<std::uint16_t>(AFMI::ChipEnables(pAFMIRecord2));
    // The list text is checked again after the load, and an unlisted text clears the status in the
    // same way.
    if (list.indexOf(list.text()) < 0) {
        if (!list.text().empty())
            ShowMessage("Flash ID  No Support");
        w.u8ParameterStatus = 0;
        list.setText({});
        return;
    }
    // The flash name field takes the shown text, cut to the field's size.
    CopyNameField(w.stParameterWork.szFlashName, list.text());
    // FlashIDToHex runs after the load, using the current u8ParameterStatus.
    FlashIDToHex();
    ApplyDefaultPercentage(list.text());

    std::string sizeText;
    // In disk-size mode the call with true sets the caption; the call with false then sets the
    // caption in default or percentage mode, or fills the disk-size edit in disk-size mode.
    if (w.vclbtDiskSize.checked() && CalcFlashCapacity(stGeometry, sizeText, true))
        w.vclRlblSize0.setCaption(sizeText);
    if (CalcFlashCapacity(stGeometry, sizeText, false)) {
        if (w.vclRbtnDefault.checked() || w.vclRbtnPercentage.checked())
            w.vclRlblSize0.setCaption(sizeText);
        if (w.vclbtDiskSize.checked())
            w.vclEdDiskSize.setText(sizeText);
    }
    // The partition split is recomputed after the capacity has changed.
    SplitPartitionCapacity();
    // While "Use Temp AFMI" is ticked the grid is left alone, so values edited by hand survive a
    // part change.
    if (!vclGbRDAFMI->checked())
        SetupAFMIGrid();
}

std::vector<std::string> ParameterFlashPart::ReadDefaultPercentageList()
{
    return ::ReadDefaultPercentageList(DefaultPercentageFile(gw::os::stationFolder()));
}

void ParameterFlashPart::ApplyDefaultPercentage(const std::string& part)
{
    // The default percentage file is read from the station folder on each call; percent starts at
    // FALLBACK_DEFAULT_PERCENT before ParseNumberText.
    const std::string text = DefaultPercentageText(ReadDefaultPercentageList(), part);
    double percent = FALLBACK_DEFAULT_PERCENT;
    ParseNumberText(text, percent);
    Window().SetDefaultPercentage(percent, text);
}

void ParameterFlashPart::FlashIDToHex()
{
    // The second argument is true whenever the parameter status is non-zero.
    strFlashIDText = ::FlashIDToHex(pAFMIRecord, Window().u8ParameterStatus != 0);
}

// The grid is 17 by 9: row 0 holds the column headers 0 to F, column 0 holds row labels "00" to
// "70", and each cell shows one of the record's first 128 bytes. Row 3, column 6 shows byte 16 × 2
// + 5 = 37.
void ParameterFlashPart::SetupAFMIGrid()
{
    gwf::StringGrid& g = *vclSG_AFMI;
    g.setColCount(17);
    g.setRowCount(9);
    static const char kHex[] = "0123456789ABCDEF";
    // Four bytes fit every string written here: "%X0" with r < 8 gives two characters, "%02X" of a
    // byte gives two, plus the NUL.
    char buf[4];
    for (int c = 0; c < 16; ++c)
        g.setCell(c + 1, 0, std::string(1, kHex[c]));
    for (int r = 0; r < 8; ++r) {
        std::snprintf(buf, sizeof buf, "%X0", r);
        g.setCell(0, r + 1, buf);
        for (int c = 0; c < 16; ++c) {
            std::snprintf(buf, sizeof buf, "%02X", pAFMIRecord[16 * r + c]);
            g.setCell(c + 1, r + 1, buf);
        }
    }
}

// This returns a snapshot copy of the committed part; the image lengths are capped at the buffer
// sizes, so the copies never read past the buffers.
std::shared_ptr<const stFlashPartData> ParameterFlashPart::TakeFlashPartData() const
{
    auto d = std::make_shared<stFlashPartData>();
    std::copy_n(pAFMIRecord, AFMI_RECORD_SIZE, d->AFMIRecord.begin());
    std::copy_n(pSlcTable, d->SlcTable.size(), d->SlcTable.begin());
    d->MCodeImage.assign(pMCodeImage, pMCodeImage + std::min<std::size_t>(u32MCodeSize, MCodeBuffer_.size()));
    d->SCodeImage.assign(pSCodeImage, pSCodeImage + std::min<std::size_t>(u32SCodeSize, SCodeBuffer_.size()));
    d->SCodeCodeInfo = g_SCodeCodeInfo;
    return d;
}

// ---------------- flash-ID scan ----------------

std::string ParameterFlashPart::CodeFilePath() const
{
    const std::string text = Window().vcledtCodePath.text();
    // The path text may be a full path or a version name; when FindCodeBankFile does not resolve
    // it, it is taken as a file name inside the station's Cfile folder.
    if (const std::optional<fs::path> found = FindCodeBankFile(text))
        return found->string();
    return (gw::os::stationFolder() / kCfileFolder / text).string();
}

void ParameterFlashPart::vclBtnScanFlashClick(gwf::Component*)
{
    TvclFormParameter& w = Window();
    // The scan runs only in MP mode with a port-mapping callback; a false result from the callback
    // stops it.
    if (!w.vclcbxMP.checked() || !RequestPortMapping)
        return;
    if (!RequestPortMapping())
        return;
    std::error_code ec;
    if (!fs::exists(CodeFilePath(), ec))
        ShowMessage("Cfile Path Error.");
    // After the path message, the scan still stops unless a bank was loaded successfully.
    if (u8CodeFileLoaded == 0)
        return;

    gw::io::HandleTable& table = *stDriveEnvironment.handles;
    bool found = false;
    // Ports are tried in order and the loop stops at the first one that returns an ID.
    for (int port = 0; port < USB_PORT_MAPPING_COUNT && !found; ++port) {
        const stUSBPortMapping& m = stPortMapping[static_cast<std::size_t>(port)];
        stDriveHandles h;
        if (g_UseVendorDriver) {
            if (m.InterfacePath.empty())
                continue;
            // With the vendor driver, both pipes must open (PIPE01 out, PIPE00 in); otherwise both
            // are closed and the port is skipped. Without it, only the volume handle is used.
            h.hPipeOut = table.openPipe(m.InterfacePath + "\\PIPE01");
            h.hPipeIn = table.openPipe(m.InterfacePath + "\\PIPE00");
            if (!gw::io::isOpenHandle(h.hPipeOut) || !gw::io::isOpenHandle(h.hPipeIn)) {
                table.close(h.hPipeOut);
                table.close(h.hPipeIn);
                continue;
            }
        } else {
            if (m.VolumePath.empty())
                continue;
            h.hVolume = table.openVolume(m.VolumePath);
            if (!gw::io::isOpenHandle(h.hVolume))
                continue;
        }
        // The text is cleared for each port because ReadFlashID appends, so only the answering
        // port's ID remains.
        strFlashIDText.clear();
        found = ReadFlashID(h.hVolume, h.hPipeIn, h.hPipeOut, strFlashIDText);
        // Only the handles that opened are closed; isOpenHandle filters out the ones this mode
        // left unused.
        for (UFDHandle handle : {h.hVolume, h.hPipeIn, h.hPipeOut})
            if (gw::io::isOpenHandle(handle))
                table.close(handle);
    }
    if (!found) {
        ShowMessage("No device detected.");
        w.vclCbFlashList.setText({});
        return;
    }
    // The list now holds only the matching parts, and the text is cleared so nothing is selected
    // until the user picks one.
    const int n = MatchFlashID(strFlashIDText);
    w.vclCbFlashList.setText({});
    ShowMessage("Find " + std::to_string(n) + " matching flash part number.");
}

bool ParameterFlashPart::ReadFlashID(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::string& idText)
{
    std::array<std::uint8_t, 64> slots{};
    UFDFunction f(stDriveEnvironment);
    f.SetAFMI(pAFMIRecord);
    // Six ID bytes are requested starting at slot 0, using the window's current record for the
    // command.
    if (!f.GetFlashID(slots.data(), 0, 6, hVolume, hIn, hOut))
        return false;
    // A drive that did not answer the command leaves the slots blank: that is no ID.
    const auto blank = [&](std::uint8_t fill) {
        return std::all_of(slots.begin(), slots.begin() + 6, [fill](std::uint8_t b) { return b == fill; });
    };
    // Only the six requested bytes are tested; all 0x00 or all 0xFF counts as no answer.
    if (blank(0x00) || blank(0xFF))
        return false;
    idText += FlashIDText(slots.data());
    // The chip-enable count becomes the number of slots that repeat the same ID, and MatchFlashID
    // compares against it.
    u16FlashCECnt = CountSameIDSlots(slots.data());
    return true;
}

int ParameterFlashPart::MatchFlashID(const std::string& idText)
{
    TvclFormParameter& w = Window();
    const std::string path = CodeFilePath();
    std::error_code ec;
    // The bank is opened fresh from CodeFilePath, separately from the window's bank, so matching
    // does not change the loaded part.
    if (!fs::exists(path, ec))
        ShowMessage("Cfile Path Error.");
    // The records come from the container reader, bounded by the file's own directory.
    clMergeCodeBank bank;
    std::string names;
    try {
        // A load failure, an unreadable name list or a thrown CodeBankFileError all leave the name
        // list empty, which gives 0 matches and an empty flash list.
        if (!bank.LoadCodeFile(path) || !bank.GetAFMINameList(names))
            names.clear();
    } catch (const CodeBankFileError&) {
        names.clear();
    }
    std::vector<std::string> matches;
    std::set<std::string> seen;
    std::array<std::uint8_t, AFMI_RECORD_SIZE> record{};
    // Only the low byte of the scanned CE count is compared.
    const std::uint32_t ce = u16FlashCECnt & 0xFFu;
    for (const std::string& name : SplitAFMINameList(names)) {
        if (!seen.insert(name).second || !bank.FindAFMI(name, record.data()))
            continue;
        // A part matches only when both the ID text at the record's u8FlashID offset and its CE
        // count equal the scanned values.
        if (FlashIDText(record.data() + AFMIPos::u8FlashID) == idText && RecordCECount(record.data()) == ce)
            matches.push_back(AliasBankToShown(name));
    }
    std::sort(matches.begin(), matches.end(), LessNoCase);
    w.vclCbFlashList.setItems(matches);   // the list's text stays as it was
    return static_cast<int>(matches.size());
}

// ---------------- user bad blocks and the record grid ----------------

void ParameterFlashPart::vclRDMarkOBBCheckBoxClick(gwf::Component*)
{
    TvclFormParameter::SetControlBold(*vclRDMarkOBBCheckBox, vclRDMarkOBBCheckBox->checked());
}

void ParameterFlashPart::vclGbRDAFMIClick(gwf::Component*)
{
    TvclFormParameter::SetControlBold(*vclGbRDAFMI, vclGbRDAFMI->checked());
}

void ParameterFlashPart::vclMarkOBBPathClick(gwf::Component*)
{
    // The file dialog opens only while the bad-block box is ticked.
    if (!vclRDMarkOBBCheckBox->checked())
        return;
    auto* app = gwf::Application::current();
    if (!app)
        return;
    gwf::FileRequest request;
    request.kind = gwf::FileDialogKind::Open;
    request.filter = "Binary file (*.txt,*.TXT)|*.txt||*.TXT";
    request.initialDir = gw::os::stationFolder().string() + "/";
    const std::optional<std::string> chosen = app->dialogs().fileDialog(request);
    if (!chosen)
        return;
    // The path is shown only when the file was read; on failure the field is cleared and the
    // reader's error appears in a message.
    vclMarkOBBPath->setText(ReadUserMarkOBB(*chosen) ? *chosen : std::string());
}

bool ParameterFlashPart::ReadUserMarkOBB(const std::string& path)
{
    std::string error;
    // The reader fills the window's vecUserMarkOBB and reports errors through the error text.
    if (::ReadUserMarkOBB(path, Window().stParameterWork.vecUserMarkOBB, error))
        return true;
    ShowMessage(error);
    return false;
}

// Normalizes the edited cell: empty becomes "00" and three or more characters are cut to two, so
// "1A3" becomes "1A" while a single "A" is left as it is. The cell is written back only when its
// text changed.
void ParameterFlashPart::vclSG_AFMIKeyUp(gwf::Component*)
{
    gwf::StringGrid& g = *vclSG_AFMI;
    const int c = g.col(), r = g.row();
    std::string text = g.cell(c, r);
    if (text.empty())
        text = "00";
    if (text.size() >= 3)
        text.resize(2);
    if (text != g.cell(c, r))
        g.setCell(c, r, text);
}

void ParameterFlashPart::vclSG_AFMISelectCell(int col, int row)
{
    // Clicks on the header row or column change nothing.
    if (col == 0 || row == 0)
        return;
    gwf::StringGrid& g = *vclSG_AFMI;
    // Every header cell is reset first, so only the selected cell's column header and row header
    // stay yellow.
    for (int c = 0; c < g.colCount(); ++c)
        g.setCellBackground(c, 0, gwf::clDefault);
    for (int r = 0; r < g.rowCount(); ++r)
        g.setCellBackground(0, r, gwf::clDefault);
    g.setCellBackground(col, 0, gwf::clYellow);
    g.setCellBackground(0, row, gwf::clYellow);
}

// ---------------- controls and handlers ----------------

void ParameterFlashPart::BindFlashPartHandlers()
{
    // Creates the RD option controls, places them and connects every handler; it must run before
    // any handler that uses vclSG_AFMI, vclGbRDAFMI or the bad-block controls.
    TvclFormParameter& w = Window();
    using gwf::Component;

    // RD Option1: the user bad-block file and the SLC block number; the record grid below it.
    vclRDMarkOBBCheckBox = &w.vclGbRDOP1.create<gwf::CheckBox>("vclRDMarkOBBCheckBox", "Reference external file to mark OBB");
    vclMarkOBBPath = &w.vclGbRDOP1.create<gwf::Edit>("vclMarkOBBPath");
    vclMarkOBBPath->setReadOnly(true);
    w.vclGbRDOP1.create<gwf::Label>("vcllblSLCblk", "SLC Block");
    vclSLCblkEdit = &w.vclGbRDOP1.create<gwf::Edit>("vclSLCblkEdit", "180");
    vclSLCblkEdit->setMaxLength(3);
    vclSLCblkEdit->setEnabled(false);
    vclSG_AFMI = &w.vclGbSepcialRDOption.create<gwf::StringGrid>("vclSG_AFMI");
    vclSG_AFMI->setColCount(kAFMIGridCols);
    vclSG_AFMI->setRowCount(kAFMIGridRows);
    vclSG_AFMI->setDefaultColWidth(kAFMICellWidth);
    vclSG_AFMI->setDefaultRowHeight(kAFMICellHeight);
    vclSG_AFMI->setEditable(true);
    vclSG_AFMI->setFontBold(true);
    vclSG_AFMI->setFontColor(gwf::clBlue);
    vclSG_AFMI->setFontSize(8);
    vclGbRDAFMI = &w.vclGbSepcialRDOption.create<gwf::CheckBox>("vclGbRDAFMI", "Use Temp AFMI");
    // SetupAFMIGrid sets its own 17 by 9 size and, before any part is loaded, fills every cell
    // with "00" from the zeroed record buffer.
    SetupAFMIGrid();
    // RD Option1: the box (bold while ticked) on its own row, the file's path and the SLC block
    // number below it; the grid and its box under RD Option1.
    const int inner = w.vclGbRDOP1.width() - 16;
    vclRDMarkOBBCheckBox->setBounds(8, 20, inner, 22);
    vclMarkOBBPath->setBounds(8, 46, inner - 120, 22);
    w.vclGbRDOP1.findComponent("vcllblSLCblk")->setBounds(inner - 108, 48, 64, 20);
    vclSLCblkEdit->setBounds(inner - 40, 46, 48, 22);
    // The grid sits 6 pixels below RD Option1; the box goes 10 pixels past the grid top plus its
    // rows, which leaves 6 pixels below the grid's 4-pixel margin.
    const int gridTop = w.vclGbRDOP1.top() + w.vclGbRDOP1.height() + 6;
    vclSG_AFMI->setBounds(8, gridTop, kAFMIGridWidth, kAFMIGridRows * kAFMICellHeight + 4);
    vclGbRDAFMI->setBounds(8, gridTop + kAFMIGridRows * kAFMICellHeight + 10, 200, 22);

    w.vclBtnLoadCode.OnClick = [this](Component* s) { vclBtnLoadCodeClick(s); };
    w.vclCbFlashList.OnChange = [this](Component* s) { vclCbFlashListChange(s); };
    w.vclBtnScanFlash.OnClick = [this](Component* s) { vclBtnScanFlashClick(s); };

    // All three disk-size mode buttons share one handler.
    for (gwf::RadioButton* r : {&w.vclRbtnDefault, &w.vclRbtnPercentage, &w.vclbtDiskSize})
        r->OnClick = [this](Component* s) { vclDiskSizeModeClick(s); };
    w.vclUpDnCardSizePercent.OnChange = [this](Component* s) { vclUpDnCardSizePercentClick(s); };
    w.vclEdDiskSize.OnExit = [this](Component* s) { vclEdDiskSizeExit(s); };
    w.vclCheckFMTSize.OnClick = [this](Component* s) { vclCheckFMTSizeClick(s); };
    w.vclSizeCheckBox.OnClick = [this](Component* s) { vclSizeCheckBoxClick(s); };
    // A change in the size combo runs the same handler as the size checkbox.
    w.vclCbSize.OnChange = [this](Component* s) { vclSizeCheckBoxClick(s); };

    w.vclcbxPartition1.OnClick = [this](Component* s) { vclcbxPartition1Click(s); };
    w.vclcbxPartition2.OnClick = [this](Component* s) { vclcbxPartition2Click(s); };
    w.vclEdtSecurityDiskSize.OnExit = [this](Component* s) { vclEdtSecurityDiskSizeExit(s); };
    // The security box enables or disables its four controls together; w is captured by reference,
    // so the window must outlive the handler.
    w.vclcbxSecurity.OnClick = [&w](Component*) {
        for (Component* c : std::initializer_list<Component*>{&w.vclEdtSecurityDiskSize, &w.vclCbSecurityFormatType,
                                                               &w.vclEdtSecurityVolume, &w.vclEdtlSecurityPSW})
            c->setEnabled(w.vclcbxSecurity.checked());
    };
    // References to one partition panel's controls, so both panels are wired by one loop with the
    // panel index passed to the shared handlers.
    struct PanelBinding {
        gwf::CheckBox& cdrom;
        gwf::CheckBox& readOnly;
        gwf::Button& isoButton;
        gwf::UpDown& upDown;
        gwf::Edit& percentEdit;
        gwf::CheckBox& filePreload;
        gwf::Button& preloadButton;
    };
    const PanelBinding panels[2] = {
        {w.vclcbxPartition1CDROM, w.vclcbxPartition1ReadOnly, w.vclBtnPartition1ISOPath, w.vclUDPartition1Percentage,
         w.vclEdPartition1Percentage, w.vclcbxPartition1FilePreload, w.vclBtnPartition1PreloadPath},
        {w.vclcbxPartition2CDROM, w.vclcbxPartition2ReadOnly, w.vclBtnPartition2ISOPath, w.vclUDP2Percentage,
         w.vclEdP2Percentage, w.vclcbxPartition2FilePreload, w.vclBtnPartition2PreloadPath}};
    for (int i = 0; i < 2; ++i) {
        const PanelBinding& p = panels[i];
        p.cdrom.OnClick = [this, i](Component*) { vclcbxPartitionCDROMClick(i); };
        // Pointers to the controls are captured instead of p, because the panels array is local
        // and is gone once binding returns.
        gwf::CheckBox* cdrom = &p.cdrom;
        gwf::CheckBox* readOnly = &p.readOnly;
        p.readOnly.OnClick = [cdrom, readOnly](Component*) {
            if (readOnly->checked())
                cdrom->setChecked(false);
        };
        p.isoButton.OnClick = [this, i](Component*) { vclBtnPartitionISOPathClick(i); };
        p.upDown.OnChange = [this, i](Component*) { vclPartitionPercentageClick(i); };
        p.percentEdit.OnExit = [this, i](Component*) { vclPartitionPercentageExit(i); };
        p.filePreload.OnClick = [this, i](Component*) { vclcbxPartitionFilePreloadClick(i); };
        p.preloadButton.OnClick = [this, i](Component*) { vclBtnPartitionPreloadPathClick(i); };
        // Each panel's last up-down position is seeded from the control's current value.
        lastPosition_[i] = p.upDown.position();
    }

    vclRDMarkOBBCheckBox->OnClick = [this](Component* s) { vclRDMarkOBBCheckBoxClick(s); };
    vclGbRDAFMI->OnClick = [this](Component* s) { vclGbRDAFMIClick(s); };
    vclMarkOBBPath->OnClick = [this](Component* s) { vclMarkOBBPathClick(s); };
    // The SLC block edit is normalized on every change.
    vclSLCblkEdit->OnChange = [this](Component*) { Window().NormalizeNumberEdit(*vclSLCblkEdit); };
    // Enter moves on; other keys pass the edit's filter.
    const auto keyFilter = [this](char (*filter)(char)) {
        return [this, filter](Component*, char& key) {
            if (key == '\r') {
                key = 0;
                Window().selectNext();
                return;
            }
            key = filter(key);
        };
    };
    // Decimal keys for the SLC block number, hex keys for the record grid cells.
    vclSLCblkEdit->OnKeyPress = keyFilter(::FilterDecimalKey);
    vclSG_AFMI->OnKeyPress = keyFilter(::FilterHexKey);
    vclSG_AFMI->OnSelectCell = [this](Component*, int col, int row, bool& canSelect) {
        vclSG_AFMISelectCell(col, row);
        // Selection is always allowed; the handler only moves the header highlight.
        canSelect = true;
    };
    // Every cell text edit runs the two-character normalization above.
    vclSG_AFMI->OnSetEditText = [this](Component* s, int, int, const std::string&) { vclSG_AFMIKeyUp(s); };
}

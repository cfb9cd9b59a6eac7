/*
 * Builds the Erase Count Tool window and ties it to an EraseCountScan through a nested sink: scan
 * lines go to the four memos, status texts to the status bar and traces to the trace viewer.
 * Detect fills the drive list. Scan clears the memos and runs one scan on the chosen drive. Save
 * writes the erase-count and run-time-bad-block memos to a text file. The m_Scanning flag is set
 * through SetBusy around a scan, so every button handler stays idle while the scan's message
 * pumping runs.
 */
#include "FormDebugTool.h"

#include "Classes/Trace.h"
#include "platform/forms/Application.h"
#include "platform/io/UsbTopologySource.h"

#include <cctype>
#include <fstream>

namespace gwf = gw::forms;

// m_Scan is handed m_Sink, which the header declares before m_Scan, so the sink is already
// constructed when the scan stores its reference.
TvclFormDebugTool::TvclFormDebugTool(const UFDEnvironment& env)
    : gwf::Form("vclFormDebugTool", "Erase Count Tool"),
      m_Scan(env, m_Sink)
{
    setBounds(0, 0, 760, 600);
    vclLbDisk.setBounds(12, 14, 40, 20);
    vclCbDisk.setBounds(56, 10, 200, 24);
    vclBtnDetectDev.setBounds(270, 8, 130, 28);
    vclBtnScan.setBounds(410, 8, 150, 28);
    vclBtnSaveEraseCnt.setBounds(570, 8, 130, 28);
    vclPcFun.setBounds(8, 44, 740, 500);
    vclLabFlashInfo.setBounds(8, 6, 200, 18);
    vclMemoFlashInfo.setBounds(8, 26, 350, 200);
    vclLabOBB.setBounds(372, 6, 200, 18);
    vclMemoOBB.setBounds(372, 26, 350, 200);
    vclLabEraseCnt.setBounds(8, 236, 200, 18);
    vclMemoEraseCnt.setBounds(8, 256, 350, 200);
    vclLabRunTimeBB.setBounds(372, 236, 200, 18);
    vclMemoRTBB.setBounds(372, 256, 350, 200);
    ProgressBar1.setBounds(560, 550, 180, 16);
    StatusBar1.setBounds(0, 574, 760, 22);
    // The scan writes long unbroken lines, so each memo scrolls instead of wrapping.
    for (gwf::Memo* memo : {&vclMemoFlashInfo, &vclMemoOBB, &vclMemoEraseCnt, &vclMemoRTBB}) {
        memo->setScrollBars(true);
        memo->setWordWrap(false);
    }
    vclPcFun.setActivePage(&TabSheet1);
    SaveDialog1.setFilter("Text files(*.txt)|*.txt");
    OnShow = [this](gwf::Component* s) { FormShow(s); };
    vclBtnDetectDev.OnClick = [this](gwf::Component* s) { vclBtnDetectDevClick(s); };
    vclBtnScan.OnClick = [this](gwf::Component* s) { vclBtnScanClick(s); };
    vclBtnSaveEraseCnt.OnClick = [this](gwf::Component* s) { vclBtnSaveEraseCntClick(s); };
}

void TvclFormDebugTool::Sink::addLine(mgb::EraseCountMemo memo, const std::string& line)
{
    switch (memo) {
    case mgb::EraseCountMemo::FlashInfo: m_Form.vclMemoFlashInfo.addLine(line); break;
    case mgb::EraseCountMemo::OBB: m_Form.vclMemoOBB.addLine(line); break;
    case mgb::EraseCountMemo::EraseCnt: m_Form.vclMemoEraseCnt.addLine(line); break;
    case mgb::EraseCountMemo::RTBB: m_Form.vclMemoRTBB.addLine(line); break;
    }
}

void TvclFormDebugTool::Sink::status(const std::string& text) { m_Form.StatusBar1.setPanelText(0, text); }

void TvclFormDebugTool::Sink::trace(const std::string& text) { SendTrace(text); }

// Runs pending window messages so the form repaints during a long scan. The same pumping can
// deliver button clicks, which the m_Scanning checks turn away.
void TvclFormDebugTool::Sink::pump()
{
    if (gwf::Application* app = gwf::Application::current()) app->processMessages();
}

void TvclFormDebugTool::FormShow(gwf::Component*)
{
    if (vclCbDisk.itemCount() > 0) vclCbDisk.setItemIndex(0);
}

// The flag is what stops handlers reached through the scan's pumping; disabling the buttons also
// shows the busy state.
void TvclFormDebugTool::SetBusy(bool busy)
{
    m_Scanning = busy;
    for (gwf::Button* b : {&vclBtnDetectDev, &vclBtnScan, &vclBtnSaveEraseCnt}) b->setEnabled(!busy);
}

void TvclFormDebugTool::vclBtnDetectDevClick(gwf::Component*)
{
    if (m_Scanning) return;
    // The list is cleared first, so a missing topology source or volume list leaves it empty
    // rather than stale.
    vclCbDisk.clearItems();
    const auto source = gw::io::usbTopologySource();
    if (!source) return;
    const auto volumes = source->volumes();
    if (!volumes) return;
    // Only volumes flagged as USB mass storage are listed, and the volume path is the text the
    // scan later opens.
    for (const gw::io::UsbVolume& volume : *volumes)
        if (volume.usbMassStorage) vclCbDisk.addItem(volume.path);
}

void TvclFormDebugTool::vclBtnScanClick(gwf::Component*)
{
    if (m_Scanning) return;   // the scan pumps the loop: a second click must not start a nested scan
    SetBusy(true);
    for (gwf::Memo* memo : {&vclMemoFlashInfo, &vclMemoOBB, &vclMemoEraseCnt, &vclMemoRTBB}) memo->clear();
    // Without a SelectedAFMI provider the scan receives a zero-filled 128-byte record.
    std::array<uint8_t, 128> afmi{};
    if (SelectedAFMI) afmi = SelectedAFMI();
    // The combo box's current text is passed as the volume path.
    m_Scan.Scan(vclCbDisk.text(), afmi.data());
    SetBusy(false);
}

void TvclFormDebugTool::vclBtnSaveEraseCntClick(gwf::Component*)
{
    if (m_Scanning || !SaveDialog1.execute()) return;
    std::string name = SaveDialog1.fileName();
    // Compares the last four characters case-insensitively: "log.Txt" keeps its name and "log"
    // becomes "log.txt". A name shorter than four characters is compared whole and so always gets
    // the extension.
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (tail != ".TXT") name += ".txt";
    // Binary mode with explicit "\r\n" endings gives CR LF lines on any platform, and trunc
    // replaces an existing file.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    const std::string stars(27, '*');
    const auto put = [&out](const std::string& line) { out << line << "\r\n"; };
    if (out) {
        put("Erase Count");
        put(stars);
        for (const std::string& line : vclMemoEraseCnt.lines()) put(line);
        put("");
        put("Run Time Bad Block");
        put(stars);
        for (const std::string& line : vclMemoRTBB.lines()) put(line);
        out.flush();
    }
    // Reached both when the file could not be opened and when a write or the flush failed, since
    // either leaves the stream failed. Without a current application no message is shown.
    if (!out) {
        if (gwf::Application* app = gwf::Application::current())
            app->dialogs().messageBox("The file " + name + " cannot be written.", caption(), gwf::mbOK,
                                      gwf::MsgType::Error);
    }
}

// The "Erase Count Tool" window: lists the drives, scans a produced drive's geometry, system data,
// original bad blocks, MGB tables and erase counts (EraseCountScan), and saves the erase counts and
// run-time bad blocks to a text file.
#pragma once

#include "EraseCountScan.h"
#include "platform/forms/Forms.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TvclFormDebugTool : public gw::forms::Form {
public:
    // The owner supplies what the window reads at each scan: the 128-byte record of the flash part
    // selected in the parameter window, and the environment its commands run in.
    explicit TvclFormDebugTool(const UFDEnvironment& env = UFDEnvironment{});

    void FormShow(gw::forms::Component* sender);
    void vclBtnDetectDevClick(gw::forms::Component* sender);
    void vclBtnScanClick(gw::forms::Component* sender);
    void vclBtnSaveEraseCntClick(gw::forms::Component* sender);

    std::function<std::array<uint8_t, 128>()> SelectedAFMI;

    gw::forms::Label vclLbDisk{this, "vclLbDisk", "Disk :"};
    gw::forms::ComboBox vclCbDisk{this, "vclCbDisk"};
    gw::forms::Button vclBtnDetectDev{this, "vclBtnDetectDev", "Detect Device"};
    gw::forms::Button vclBtnScan{this, "vclBtnScan", "Scan Erase Count"};
    gw::forms::Button vclBtnSaveEraseCnt{this, "vclBtnSaveEraseCnt", "Save as File"};
    gw::forms::PageControl vclPcFun{this, "vclPcFun"};
    gw::forms::TabSheet TabSheet1{&vclPcFun, "TabSheet1", "TabSheet1"};
    gw::forms::Label vclLabFlashInfo{&TabSheet1, "vclLabFlashInfo", "Flash information:"};
    gw::forms::Memo vclMemoFlashInfo{&TabSheet1, "vclMemoFlashInfo"};
    gw::forms::Label vclLabOBB{&TabSheet1, "vclLabOBB", "Original bad block:"};
    gw::forms::Memo vclMemoOBB{&TabSheet1, "vclMemoOBB"};
    gw::forms::Label vclLabEraseCnt{&TabSheet1, "vclLabEraseCnt", "Erase count:"};
    gw::forms::Memo vclMemoEraseCnt{&TabSheet1, "vclMemoEraseCnt"};
    gw::forms::Label vclLabRunTimeBB{&TabSheet1, "vclLabRunTimeBB", "Run Time Bad Block:"};
    gw::forms::Memo vclMemoRTBB{&TabSheet1, "vclMemoRTBB"};
    gw::forms::StatusBar StatusBar1{this, "StatusBar1"};
    gw::forms::ProgressBar ProgressBar1{this, "ProgressBar1"};
    gw::forms::SaveDialog SaveDialog1{this, "SaveDialog1"};

    bool Scanning() const { return m_Scanning; }

    const mgb::EraseCountScan& Scanner() const { return m_Scan; }

private:
    // Lines into the memos, texts into the status bar, traces to the trace viewer.
    class Sink : public mgb::EraseCountSink {
    public:
        explicit Sink(TvclFormDebugTool& form) : m_Form(form) {}
        void addLine(mgb::EraseCountMemo memo, const std::string& line) override;
        void status(const std::string& text) override;
        void trace(const std::string& text) override;
        void pump() override;

    private:
        TvclFormDebugTool& m_Form;
    };
    void SetBusy(bool busy);

    bool m_Scanning = false;
    Sink m_Sink{*this};
    mgb::EraseCountScan m_Scan;
};

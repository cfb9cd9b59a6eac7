// The port panels, grid, yield labels, logs window and report writer without windows, for callers
// that have none (the tests read back what the workers showed).
#pragma once

#include "PortConsole.h"

#include <array>
#include <mutex>

class HeadlessPortConsole : public PortConsole {
public:
    static constexpr int kPorts = 16;
    static constexpr int kGridColumns = 8;   // as vclSGDevInfo: number, hub port, status, capacity...

    struct Panel {
        std::string resultCode;
        std::atomic<bool> busy{false};
        std::string caption;
        Color color = 0;
        std::string volumePath;
        int progressMax = 100;
        int progressPosition = 0;
        int progressStep = 10;
        std::array<std::string, kGridColumns> gridRow{};
        stMainGridInfo gridInfo;
        std::vector<std::string> logLines;
        int logsShown = 0;
    };

    std::string& PanelResultCode(uint8_t port) override { return PanelOf(port).resultCode; }
    std::atomic<bool>& PanelBusy(uint8_t port) override { return PanelOf(port).busy; }
    void SetPanelCaption(uint8_t port, const std::string& caption) override { PanelOf(port).caption = caption; }
    void SetPanelColor(uint8_t port, Color color) override { PanelOf(port).color = color; }
    void SetPanelVolumePath(uint8_t port, const std::string& path) override { PanelOf(port).volumePath = path; }
    int ProgressMax(uint8_t port) override { return PanelOf(port).progressMax; }
    void SetProgressPosition(uint8_t port, int position) override;
    void SetProgressStep(uint8_t port, int step) override { PanelOf(port).progressStep = step; }
    int StepProgress(uint8_t port) override;
    void SetGridStatus(uint8_t port, const std::string& text) override { PanelOf(port).gridRow.at(2) = text; }
    stMainGridInfo& GridInfo(uint8_t port) override { return PanelOf(port).gridInfo; }
    void SetGridRow(uint8_t port, const stMainGridInfo& info) override;
    void RepaintGrid() override { ++repaints; }
    void UpdateYield() override;
    void ShowLogLines(uint8_t port, const std::vector<std::string>& lines) override;
    // Writes a header block (a line of ">", the end time, a line of "=", the totals, a line of "=")
    // and the histogram lines, whole (as the console does).
    bool WriteDataOutput(const std::string& endTime, const std::string& histogram) override;
    void ShowWriteFailure(const std::string& text) override;

    Panel& PanelOf(uint8_t port) { return panels.at(port); }

    std::array<Panel, kPorts> panels;
    int repaints = 0;
    std::string yieldText = "0.00";   // as vclLbMPInfoYield
    std::string totalText = "0";      // as vclLbMPInfoTotalCnts
    int reportWrites = 0;             // WriteDataOutput calls (worker threads)
    std::string endTime;              // the report header's end time
    std::mutex writeFailuresMutex;
    std::vector<std::string> writeFailures;   // ShowWriteFailure texts (any thread)
};

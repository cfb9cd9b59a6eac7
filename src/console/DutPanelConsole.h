// What a port's worker shows on the main window: the port panels (TvclFormUFDDut), the port grid,
// the MP Info group, the logs window and the report file.
#pragma once

#include "flow/engine/PortConsole.h"

#include <array>

class TvclMainForm;

class DutPanelConsole final : public PortConsole {
public:
    explicit DutPanelConsole(TvclMainForm& form) : form_(form) {}

    std::string& PanelResultCode(uint8_t port) override;
    std::atomic<bool>& PanelBusy(uint8_t port) override;
    void SetPanelCaption(uint8_t port, const std::string& caption) override;
    void SetPanelColor(uint8_t port, Color color) override;
    void SetPanelVolumePath(uint8_t port, const std::string& path) override;
    int ProgressMax(uint8_t port) override;
    void SetProgressPosition(uint8_t port, int position) override;
    void SetProgressStep(uint8_t port, int step) override;
    int StepProgress(uint8_t port) override;
    void SetGridStatus(uint8_t port, const std::string& text) override;
    stMainGridInfo& GridInfo(uint8_t port) override;
    void SetGridRow(uint8_t port, const stMainGridInfo& info) override;
    void RepaintGrid() override;
    void UpdateYield() override;
    void ShowLogLines(uint8_t port, const std::vector<std::string>& lines) override;
    bool WriteDataOutput(const std::string& endTime, const std::string& histogram) override;
    void ShowWriteFailure(const std::string& text) override;

private:
    TvclMainForm& form_;
    // The progress bars' step (the bar itself has none); 10 as a new bar's.
    std::array<int, 16> step_{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
};

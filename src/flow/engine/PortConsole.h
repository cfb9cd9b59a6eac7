// What a port's flow and worker change on the station's console: the port's panel, its row of the
// port grid, the yield labels, the logs window and the report's header block. The console implements
// it over its windows; HeadlessPortConsole keeps the same state without windows.
//
// Threads: unless a member says otherwise it runs on the GUI thread only (the flow posts its calls,
// the worker synchronises them and is blocked meanwhile).
#pragma once

#include "MainGridInfo.h"

#include "platform/forms/Component.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PortConsole {
public:
    using Color = gw::forms::Color;

    virtual ~PortConsole() = default;

    // ---- the port's panel (TvclFormUFDDut) ----
    // Its result-code string and busy flag. Any thread: the panel sets busy (and "2F") before a
    // worker starts; the worker writes the result code, then clears busy last with release order,
    // and readers load busy with acquire.
    virtual std::string& PanelResultCode(uint8_t port) = 0;
    virtual std::atomic<bool>& PanelBusy(uint8_t port) = 0;
    // The status label's text (vclpnlUFDDut) and its background colour.
    virtual void SetPanelCaption(uint8_t port, const std::string& caption) = 0;
    virtual void SetPanelColor(uint8_t port, Color color) = 0;
    // The volume path in the panel's own copy of its port-map entry (the drive came back there).
    virtual void SetPanelVolumePath(uint8_t port, const std::string& path) = 0;
    // The progress bar (vclPgsBarUFDDut): its maximum, position and step; StepProgress advances the
    // position by the step (held at the maximum) and returns the new position.
    virtual int ProgressMax(uint8_t port) = 0;
    virtual void SetProgressPosition(uint8_t port, int position) = 0;
    virtual void SetProgressStep(uint8_t port, int step) = 0;
    virtual int StepProgress(uint8_t port) = 0;

    // ---- the port grid (vclSGDevInfo, row port + 1) ----
    // The "Status" cell (column 2).
    virtual void SetGridStatus(uint8_t port, const std::string& text) = 0;
    // The port's grid record as identification filled it (the main window's copy).
    virtual stMainGridInfo& GridInfo(uint8_t port) = 0;
    // Writes the record into the port's row (columns 3 to 7).
    virtual void SetGridRow(uint8_t port, const stMainGridInfo& info) = 0;
    virtual void RepaintGrid() = 0;

    // ---- the main window ----
    // The pass, fail, total and yield labels from g_PassCount and g_FailCount.
    virtual void UpdateYield() = 0;
    // The logs window of a card-information run: its memo gets exactly these lines and it is shown.
    virtual void ShowLogLines(uint8_t port, const std::vector<std::string>& lines) = 0;
    // Stores the end time in the report header record and rewrites the report file whole: the header
    // block (totals: g_PassCount and g_FailCount as the last UpdateYield showed them, so they include
    // the calling worker's own result) followed by `histogram`, the histogram lines. A report that
    // cannot be written keeps its old content and is reported (trace line, status bar); false then.
    // Runs on the worker thread, under threadMPFlow::CloseLock; sets g_ReportPath to the report when it
    // lives outside "Reference" (empty otherwise).
    virtual bool WriteDataOutput(const std::string& endTime, const std::string& histogram) = 0;
    // A file the run could not write (its port log): the text goes to the status bar. Any thread.
    virtual void ShowWriteFailure(const std::string& text) = 0;
};

// The port grid and the port panels: their creation, the display states of a port and the status
// colouring of the grid.
#include "Mainform.h"

#include "FormUFDDut.h"

#include <cstdlib>
#include <string>

namespace gwf = gw::forms;

namespace {

// Column indices of the device grid. A port's row is its 0-based number plus one. Column 0 holds
// that number, and column 1 is the widened progress column from InitDevInfoGrid. ClearGridRow
// clears every column from kStatusCol through kFlashIdCol.
constexpr int kCapacityCol = 3;
constexpr int kSerialCol = 4;
constexpr int kVidPidCol = 5;
constexpr int kFlashIdCol = 6;

// Rows are chosen by language (0 to 2, as in g_Language) and columns by grid column. Each row must
// keep seven titles to match the seven columns InitDevInfoGrid sets.
const char* const kColumnTitles[3][7] = {
    {"Port #", "Progress", "Status", "Capacity", "Serial Number", "VID/PID", "Flash ID"},
    {"埠 #", "進度", "狀態", "容量", "序號", "VID/PID", "快閃記憶體"},
    {"埠 #", "进度", "状态", "容量", "序号", "VID/PID", "快闪记忆体"},
};

} // namespace

const char* DevInfoGridTitle(int language, int col, bool languageMenu)
{
    // An out-of-range language falls back to row 0.
    if (language < 0 || language > 2)
        language = 0;
    // Only when called from the Language menu with language 2 do the capacity, serial and flash ID
    // columns take row 0's titles. At start-up InitDevInfoGrid passes false, so those columns keep
    // row 2's titles.
    if (languageMenu && language == 2 && (col == kCapacityCol || col == kSerialCol || col == kFlashIdCol))
        language = 0;
    return kColumnTitles[language][col];
}

void TvclMainForm::StatusColorer::changed(gwf::Component& component, gwf::Prop what)
{
    // coloring_ blocks re-entry, because the row colouring below changes the grid again and would
    // call this observer recursively.
    if (what != gwf::Prop::Cells || coloring_ || &component != &form_.vclSGDevInfo)
        return;
    const int col = form_.vclSGDevInfo.changedCol();
    const int row = form_.vclSGDevInfo.changedRow();
    // A column of -1 is taken as a change not tied to one column. Then a row below 0 recolours
    // every data row from 1, leaving title row 0 alone.
    if (col != kStatusCol && col != -1)
        return;
    coloring_ = true;
    if (row >= 0) {
        form_.ColorGridRow(row);
    } else {
        for (int r = 1; r < form_.vclSGDevInfo.rowCount(); ++r)
            form_.ColorGridRow(r);
    }
    coloring_ = false;
}

void TvclMainForm::ColorGridRow(int row)
{
    // Row 0 is the title row and is never coloured.
    if (g_Closing || row <= 0 || row >= vclSGDevInfo.rowCount())
        return;
    const std::string status = vclSGDevInfo.cell(kStatusCol, row);
    gwf::Color color = gwf::clDefault;
    // rfind with position 0 is a prefix test. "E10 Read Flash ID Fail " and "EB2 Flash CE Count
    // Fail" begin with E and turn red; a status starting with PASS turns green; "Ready" or an
    // empty cell keeps the default.
    if (status.rfind("E", 0) == 0)
        color = gwf::clRed;
    else if (status.rfind("PASS", 0) == 0)
        color = gwf::clGreen;
    vclSGDevInfo.setRowColor(row, color, 1);
}

void TvclMainForm::InitDevInfoGrid()
{
    // Seventeen rows are the title row plus ports 1 to 16.
    vclSGDevInfo.setRowCount(17);
    for (int port = 1; port <= 16; ++port)
        vclSGDevInfo.setCell(0, port, std::to_string(port));
    vclSGDevInfo.setColCount(7);
    vclSGDevInfo.setFixedRows(1);
    vclSGDevInfo.setFixedCols(2);
    vclSGDevInfo.setDefaultColWidth(50);
    vclSGDevInfo.setColWidth(1, 142);
    vclSGDevInfo.setDefaultRowHeight(20);
    for (int col = 0; col < 7; ++col)
        vclSGDevInfo.setCell(col, 0, DevInfoGridTitle(g_Language, col, false));
    // The colourer is registered only once, so calling this again just rewrites the titles.
    if (!statusColorer_) {
        statusColorer_ = std::make_unique<StatusColorer>(*this);
        vclSGDevInfo.addObserver(statusColorer_.get());
    }
}

void TvclMainForm::CreateDutPanels()
{
    app_->delayMs(50);
    // The first size assumes eight columns and two rows. LayoutDutPanels then places each panel by
    // DutLayout.
    const int width = vclDevicePanel.width() / 8 - 10;
    const int height = vclDevicePanel.height() / 2 - 10;
    for (int i = 0; i < 16; ++i) {
        // If building a panel fails, its slot is set to null and any partly created panel is
        // destroyed before the exception goes on. DutPanel therefore holds either a live panel or
        // null, which later code checks.
        gwf::runHandler([&] {
            TvclFormUFDDut* panel = nullptr;
            try {
                panel = &vclDevicePanel.create<TvclFormUFDDut>("vclFormUFDDut" + std::to_string(i + 1),
                                                               vclFormMPLogs.get(), &vclSGDevInfo);
                // The tag is the 0-based port index.
                panel->setTag(i);
                panel->hMainWnd = this;
                panel->setBounds(0, 0, width, height);
                panel->FormResize(panel);
                panel->vclgbxUFDDut.setCaption(std::to_string(i + 1));
                panel->vclgbxUFDDut.setEnabled(false);
                panel->show();
                DutPanel[static_cast<std::size_t>(i)] = panel;
            } catch (...) {
                DutPanel[static_cast<std::size_t>(i)] = nullptr;
                if (panel)
                    vclDevicePanel.destroyOwned(*panel);
                throw;
            }
        });
        app_->delayMs(10);
    }
    LayoutDutPanels();
}

void TvclMainForm::SetGridRow(int port, stMainGridInfo info)
{
    const int row = port + 1;
    vclSGDevInfo.setCell(kCapacityCol, row, std::move(info.strCapacity));
    vclSGDevInfo.setCell(kSerialCol, row, std::move(info.strSerial));
    vclSGDevInfo.setCell(kVidPidCol, row, std::move(info.strVidPid));
    vclSGDevInfo.setCell(kFlashIdCol, row, std::move(info.strFlashID));
    // The tool version's column lies outside the grid.
}

void TvclMainForm::ClearGridRow(int port)
{
    // The port number and progress columns are left as they are.
    for (int col = kStatusCol; col <= kFlashIdCol; ++col)
        vclSGDevInfo.setCell(col, port + 1, {});
}

void TvclMainForm::ClearGridInfo(stMainGridInfo& info)
{
    info.strVidPid.clear();
    info.strSerial.clear();
    info.strFlashID.clear();
    // Capacity survives a clear during a run or a bulk clear; the other fields are always emptied.
    if (!g_Running && !b1BulkClear)
        info.strCapacity.clear();
}

void TvclMainForm::ShowPortCount()
{
    vcllblPortCnt2.setCaption(std::to_string(s32_DeviceCnt));
    if (vclFormParameter)
        vclFormParameter->vclBtnScanFlash.setEnabled(s32_DeviceCnt > 0);
}

void TvclMainForm::SetPortDisplay(int port, int state)
{
    // Ports are 0 to 15; the grid row is port + 1.
    if (g_Closing || port < 0 || port > 15)
        return;
    TvclFormUFDDut* panel = DutPanel[static_cast<std::size_t>(port)];
    const int row = port + 1;
    // A running panel is not overwritten by Ready or either fail state, but Cleared still applies
    // to it.
    const bool busy = panel && panel->b1Running.load(std::memory_order_acquire);
    auto showState = [&](gwf::Color color, const std::string& text) {
        if (!panel)
            return;
        panel->vclgbxUFDDut.setEnabled(true);
        panel->vclpnlUFDDut.setColor(color);
        panel->vclpnlUFDDut.setCaption(text);
        panel->vclPgsBarUFDDut.setPosition(0);
    };
    switch (state) {
    case Cleared:
        if (panel) {
            panel->vclgbxUFDDut.setEnabled(false);
            // With Hold Msg ticked, a cleared panel keeps its last colour and caption and is only
            // greyed out.
            if (!vclcbxHoldMsg.checked()) {
                panel->vclpnlUFDDut.setColor(gwf::clBtnFace);
                panel->vclpnlUFDDut.setCaption({});
            }
            panel->vclPgsBarUFDDut.setPosition(0);
        }
        ClearGridRow(port);
        break;
    case Ready: {
        if (busy)
            return;
        vclSGDevInfo.setCell(kStatusCol, row, "Ready");
        const std::string capacity = vclSGDevInfo.cell(kCapacityCol, row);
        const std::string vidPid = vclSGDevInfo.cell(kVidPidCol, row);
        const std::string flashId = vclSGDevInfo.cell(kFlashIdCol, row);
        // For example, with VID/PID V, capacity 16000 and flash ID F, other layouts show
        // "[V]:[Capacity:16000MB]:[ID:F]". The one-row layout stacks "[V]", "[16000MB]" and "[F]"
        // on separate lines.
        const bool oneLine = DutLayout != 2;
        const std::string sep = oneLine ? ":" : "\n";
        std::string text = "[" + vidPid + "]";
        // A capacity of one character or less counts as none.
        if (capacity.size() > 1)
            text += sep + (oneLine ? "[Capacity:" : "[") + capacity + "MB]";
        if (!flashId.empty())
            text += sep + (oneLine || capacity.size() <= 1 ? "[ID:" : "[") + flashId + "]";
        gwf::Color color = gwf::clBlue;
        // With the size check on, the capacity is read as a decimal MB count and kept on the
        // panel. A value outside [low, high) turns the panel red: with low 1000 and high 2000,
        // 1999 stays blue and 2000 is red.
        if (capacity.size() > 1 && vclFormParameter && vclFormParameter->stParameterWork.u8UpgradeSizeCheck) {
            const stUIParameterMP& p = vclFormParameter->stParameterWork;
            const std::uint32_t size = static_cast<std::uint32_t>(std::strtoul(capacity.c_str(), nullptr, 10));
            if (panel)
                panel->u32UpgradeUserSize = size;
            if (size < p.u32UpgradeSizeLow || size >= p.u32UpgradeSizeHigh)
                color = gwf::clRed;
        }
        showState(color, text);
        break;
    }
    case FlashIdFail:
        if (busy)
            return;
        vclSGDevInfo.setCell(kStatusCol, row, "E10 Read Flash ID Fail ");
        showState(gwf::clRed, "E10 Read Flash ID Fail [ID:" + GridInfo[static_cast<std::size_t>(port)].strFlashID + "]");
        break;
    case CECountFail:
        if (busy)
            return;
        vclSGDevInfo.setCell(kStatusCol, row, "EB2 Flash CE Count Fail");
        showState(gwf::clRed, "EB2 Flash CE Count Fail");
        break;
    default:
        return;
    }
    // Messages are pumped only outside a run and a bulk clear, so the change shows at once without
    // slowing batch updates.
    if (!b1BulkClear && !g_Running)
        app_->processMessages();
}

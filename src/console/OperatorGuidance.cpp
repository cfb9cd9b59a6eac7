// The texts in the three languages, each with the names of the controls it mentions left as {marks}.
#include "OperatorGuidance.h"

#include <filesystem>
#include <initializer_list>
#include <utility>

namespace {

struct Texts {
    const char *noDrive, *treeViewWhole, *treeViewBrief, *eepromWhole, *eepromBrief, *usbTreeWhole, *usbTreeBrief,
        *hubPortsOnly, *scanning, *scanComing, *startHeld, *robotStartHeld, *afterChanges, *refusedWhole,
        *refusedBrief, *mendOrLoadAnother, *mendOrLoad, *loadAnother, *load, *noSettingsInUse;
};

// English, Traditional Chinese, Simplified Chinese.
const Texts kTexts[3] = {
    {
        "No drive is ready ({ports} 0): plug the drives into the mapped ports, then {scan}.",
        "No port is mapped: {file} maps none. Map them in the editor ({menu} > {treeview}): {manual}, drag each "
        "drive's row of the tree onto its port button (or {autodetect}, then plug the drives in one by one), {ok}, "
        "{save}.",
        "No port is mapped: HUB.ini maps none. Map them in {menu} > {treeview} (the steps are above).",
        "No port is mapped: {file} maps none. It holds the map as HUB.ini does (sections Port0 to Port15, each with "
        "HUBName and PortNode): map the ports in {menu} > {treeview}, {export} the map to that file and choose "
        "{eeprom} again, or choose another mode in the {menu} menu.",
        "No port is mapped: EEPROM.ini maps none. Fill it as HUB.ini (the steps are above), or choose another mode.",
        "No port is mapped: the USB tree has no port for {mode}{only}. Connect the hubs, or choose another mode in "
        "the {menu} menu.",
        "No port is mapped: the USB tree has no port for {mode}. Connect the hubs, or choose another mode.",
        " (ports of 4-port hubs only)",
        "The ports are being scanned: {start}, {scan} and {setup} work again once the scan ends.",
        "The ports are being scanned: press {start} once the drives show Ready.",
        "{start} was pressed: the run begins once the ports have been scanned{after}.",
        "A robot's start is held: the run begins once the ports have been scanned{after}.",
        ", {seconds} s after the last device change",
        "No settings file is loaded: {file}{cause}. {todo}",
        "No settings file: {file}{cause}. {todo}",
        "Mend it, or load another settings file in {setup}.",
        "Mend it, or load a settings file in {setup}.",
        "Load another settings file in {setup}.",
        "Load a settings file in {setup}.",
        "No settings file is in use: load a settings file in {setup}.",
    },
    {
        "沒有就緒的隨身碟（{ports} 0）：請將隨身碟插入已對應的埠，再按「{scan}」。",
        "沒有對應的埠：{file} 未對應任何埠。請在編輯器（{menu} > {treeview}）中對應：按「{manual}」，將樹狀圖中每個"
        "隨身碟的那一列拖到它的埠按鈕上（或按「{autodetect}」，再逐一插入隨身碟），然後按「{ok}」、「{save}」。",
        "沒有對應的埠：HUB.ini 未對應任何埠。請在 {menu} > {treeview} 中對應（步驟如上）。",
        "沒有對應的埠：{file} 未對應任何埠。此檔與 HUB.ini 格式相同（Port0 至 Port15 各一節，各含 HUBName 與 "
        "PortNode）：請在 {menu} > {treeview} 中對應各埠，按「{export}」將對應存成此檔，再選一次 {eeprom}；或在"
        "「{menu}」選單中選擇其他模式。",
        "沒有對應的埠：EEPROM.ini 未對應任何埠。請依 HUB.ini 格式填寫（步驟如上），或選擇其他模式。",
        "沒有對應的埠：USB 樹中沒有 {mode} 可用的埠{only}。請連接集線器，或在「{menu}」選單中選擇其他模式。",
        "沒有對應的埠：USB 樹中沒有 {mode} 可用的埠。請連接集線器，或選擇其他模式。",
        "（僅限 4 埠集線器的埠）",
        "正在掃描各埠：掃描結束後，「{start}」、「{scan}」與「{setup}」即可再用。",
        "正在掃描各埠：待隨身碟顯示「Ready」後，再按「{start}」。",
        "已按下「{start}」：各埠掃描結束後即開始執行{after}。",
        "機台的啟動已暫緩：各埠掃描結束後即開始執行{after}。",
        "（最後一次裝置變動後 {seconds} 秒掃描）",
        "未載入設定檔：{file}{cause}。{todo}",
        "沒有設定檔：{file}{cause}。{todo}",
        "請修正此檔，或在「{setup}」中載入另一個設定檔。",
        "請修正此檔，或在「{setup}」中載入設定檔。",
        "請在「{setup}」中載入另一個設定檔。",
        "請在「{setup}」中載入設定檔。",
        "沒有使用中的設定檔：請在「{setup}」中載入設定檔。",
    },
    {
        "没有就绪的U盘（{ports} 0）：请将U盘插入已映射的端口，再按“{scan}”。",
        "没有映射的端口：{file} 未映射任何端口。请在编辑器（{menu} > {treeview}）中映射：按“{manual}”，将树状图中每个"
        "U盘的那一行拖到它的端口按钮上（或按“{autodetect}”，再逐个插入U盘），然后按“{ok}”、“{save}”。",
        "没有映射的端口：HUB.ini 未映射任何端口。请在 {menu} > {treeview} 中映射（步骤如上）。",
        "没有映射的端口：{file} 未映射任何端口。此文件与 HUB.ini 格式相同（Port0 至 Port15 各一节，各含 HUBName 和 "
        "PortNode）：请在 {menu} > {treeview} 中映射各端口，按“{export}”将映射保存为此文件，再选一次 {eeprom}；或在"
        "“{menu}”菜单中选择其他模式。",
        "没有映射的端口：EEPROM.ini 未映射任何端口。请按 HUB.ini 格式填写（步骤如上），或选择其他模式。",
        "没有映射的端口：USB 树中没有 {mode} 可用的端口{only}。请连接集线器，或在“{menu}”菜单中选择其他模式。",
        "没有映射的端口：USB 树中没有 {mode} 可用的端口。请连接集线器，或选择其他模式。",
        "（仅限 4 端口集线器的端口）",
        "正在扫描端口：扫描结束后，“{start}”、“{scan}”和“{setup}”即可再用。",
        "正在扫描端口：待U盘显示“Ready”后，再按“{start}”。",
        "已按下“{start}”：端口扫描结束后即开始运行{after}。",
        "机台的启动已暂缓：端口扫描结束后即开始运行{after}。",
        "（最后一次设备变动后 {seconds} 秒扫描）",
        "未加载设置文件：{file}{cause}。{todo}",
        "没有设置文件：{file}{cause}。{todo}",
        "请修正此文件，或在“{setup}”中加载另一个设置文件。",
        "请修正此文件，或在“{setup}”中加载设置文件。",
        "请在“{setup}”中加载另一个设置文件。",
        "请在“{setup}”中加载设置文件。",
        "没有使用中的设置文件：请在“{setup}”中加载设置文件。",
    },
};

// The causes the settings loader gives, as it gives them in English, and in the two Chinese languages;
// one that ends in ": " is followed by the system's own text (in English).
const char* const kCauses[][3] = {
    {" does not exist", " 不存在", " 不存在"},
    {" is a folder, not a regular file", " 是資料夾，不是一般檔案", " 是文件夹，不是普通文件"},
    {" is a socket, not a regular file", " 是通訊端，不是一般檔案", " 是套接字，不是普通文件"},
    {" is a FIFO, not a regular file", " 是 FIFO，不是一般檔案", " 是 FIFO，不是普通文件"},
    {" is a character device, not a regular file", " 是字元裝置，不是一般檔案", " 是字符设备，不是普通文件"},
    {" is a block device, not a regular file", " 是區塊裝置，不是一般檔案", " 是块设备，不是普通文件"},
    {" is a special file, not a regular file", " 是特殊檔案，不是一般檔案", " 是特殊文件，不是普通文件"},
    {" is empty", " 是空檔案", " 是空文件"},
    {" is not a text file", " 不是文字檔", " 不是文本文件"},
    {" has no [Tag] INITag, so it is no settings file", " 沒有 [Tag] INITag，不是設定檔", " 没有 [Tag] INITag，不是设置文件"},
    {" could not be loaded", " 無法載入", " 无法加载"},
    {" cannot be read: ", " 無法讀取：", " 无法读取："},
};

// Translates a cause by matching it against the English column of kCauses, either whole or, for
// the entry ending in ": ", as a prefix whose remainder (the system's text) is kept as it came.
// For example, language 1 with " cannot be read: Permission denied" gives " 無法讀取：Permission
// denied".
std::string CauseIn(int language, const std::string& cause)
{
    // English, and any language outside 1 and 2, gets the loader's text unchanged; this also keeps
    // row[language] inside the three columns.
    if (language < 1 || language > 2)
        return cause;
    for (const auto& row : kCauses) {
        const std::string english = row[0];
        // Only an entry that ends in a space may match as a prefix. Every other entry must match
        // the cause exactly, so " is empty" never claims a longer cause that merely begins with
        // it.
        if (cause == english || (english.back() == ' ' && cause.rfind(english, 0) == 0))
            return row[language] + cause.substr(english.size());
    }
    // A cause the table does not know stays in English.
    return cause;
}

// Any language outside 0 to 2 reads the English texts, as the header promises; the check also
// keeps the index inside kTexts.
const Texts& TextsOf(int language) { return kTexts[language >= 0 && language <= 2 ? language : 0]; }

// The text with each {mark} replaced by its value.
std::string Fill(const char* text, std::initializer_list<std::pair<const char*, const std::string&>> values)
{
    std::string out = text;
    // Each mark is replaced at every place it occurs before the next mark is handled. The next
    // search starts just past the inserted value, so a value that contains its own mark is not
    // expanded again.
    for (const auto& [mark, value] : values)
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
            out.replace(at, std::char_traits<char>::length(mark), value);
    // A mark that is not listed in values stays in the text as written.
    return out;
}

} // namespace

// Mode 16 takes the TreeView texts and 64 the EEPROM texts. Every other value, including 0 and 32,
// takes the USB-tree texts, which name the chosen mode. One lambda holding all eleven marks fills
// whichever pair is picked; marks a template lacks are simply not found.
GuidanceText NoPortMappedText(int language, int mode, const std::string& file, const GuidanceNames& names)
{
    const Texts& t = TextsOf(language);
    // {mode} is AutoDetectHUB for 32 and Sequence for every other mode that reaches the default
    // branch.
    const std::string& chosen = mode == 32 ? names.autoDetectHub : names.sequence;
    // Only the whole USB-tree text carries {only}; the brief one has no such mark, so the
    // 4-port-hub remark never reaches the status bar.
    const std::string only = mode == 32 ? t.hubPortsOnly : "";
    // The pairs refer to names' members and to the locals above, all of which outlive each Fill
    // call made through this lambda.
    const auto fill = [&](const char* text) {
        return Fill(text, {{"{file}", file}, {"{menu}", names.mappingMenu}, {"{treeview}", names.treeView},
                           {"{eeprom}", names.eeprom}, {"{mode}", chosen}, {"{only}", only}, {"{manual}", names.manual},
                           {"{autodetect}", names.autoDetect}, {"{ok}", names.ok}, {"{save}", names.save},
                           {"{export}", names.exportMap}});
    };
    switch (mode) {
    case 16: return {fill(t.treeViewWhole), fill(t.treeViewBrief)};
    case 64: return {fill(t.eepromWhole), fill(t.eepromBrief)};
    default: return {fill(t.usbTreeWhole), fill(t.usbTreeBrief)};
    }
}

std::string NoDriveReadyText(int language, const GuidanceNames& names)
{
    // The ports label is followed by a literal 0 in the template, so the count shown is fixed by
    // the text, not by names.
    return Fill(TextsOf(language).noDrive, {{"{ports}", names.portsLabel}, {"{scan}", names.scan}});
}

std::string ScanningHint(int language, const GuidanceNames& names)
{
    // Names the three buttons that the scan keeps greyed.
    return Fill(TextsOf(language).scanning, {{"{start}", names.start}, {"{scan}", names.scan}, {"{setup}", names.setup}});
}

std::string ScanComingText(int language, const GuidanceNames& names)
{
    // Only {start} is filled here; the template holds no other mark.
    return Fill(TextsOf(language).scanComing, {{"{start}", names.start}});
}

std::string StartHeldText(int language, const GuidanceNames& names, bool robot, int afterChangeSeconds)
{
    const Texts& t = TextsOf(language);
    // The fragment is filled first and then spliced in as {after}; zero or negative seconds leave
    // {after} empty. For example, English, robot and 5 give "A robot's start is held: the run
    // begins once the ports have been scanned, 5 s after the last device change."
    const std::string after =
        afterChangeSeconds > 0 ? Fill(t.afterChanges, {{"{seconds}", std::to_string(afterChangeSeconds)}}) : std::string();
    // The robot's template has no {start} mark, so that pair only matters for the operator's text.
    return Fill(robot ? t.robotStartHeld : t.startHeld, {{"{start}", names.start}, {"{after}", after}});
}

GuidanceText SettingsRefusedText(int language, const std::string& path, const std::string& cause, bool mendable,
                                 bool another, const GuidanceNames& names)
{
    const Texts& t = TextsOf(language);
    // mendable and another give mendOrLoadAnother; mendable alone gives mendOrLoad; another alone
    // gives loadAnother; neither gives load.
    const char* todo = mendable ? (another ? t.mendOrLoadAnother : t.mendOrLoad) : (another ? t.loadAnother : t.load);
    const std::string said = CauseIn(language, cause);
    const std::string what = Fill(todo, {{"{setup}", names.setup}});
    // The brief form shows only the file's name. For example, "/st/run.ini" with cause " is empty"
    // gives "No settings file: run.ini is empty. …" while the whole form keeps "/st/run.ini".
    const std::string name = std::filesystem::path(path).filename().string();
    return {Fill(t.refusedWhole, {{"{file}", path}, {"{cause}", said}, {"{todo}", what}}),
            Fill(t.refusedBrief, {{"{file}", name}, {"{cause}", said}, {"{todo}", what}})};
}

std::string NoSettingsFileInUseText(int language, const GuidanceNames& names)
{
    // Only {setup} is filled here.
    return Fill(TextsOf(language).noSettingsInUse, {{"{setup}", names.setup}});
}

// Log window figures: lines a second appended to a log memo (kept to its newest lines) by addLine,
// headless and drawn by the Qt renderer, next to the same memo given its whole text again for every
// line (the way a log grew before lines were appended: text + "\n" + line), measured in the same run.
// The runs with a loop turn after every line (each line its own event, the widget drawn each time) and
// the whole-text way run until their time is up and say how many lines they got through.
//
// usage: bench_memo [lines (100000)] [seconds for the whole-text way (2)]
#include "console/Mainform.h"
#include "platform/forms/Forms.h"
#include "platform/qt/FormView.h"
#include "platform/qt/QtApplication.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace gwf = gw::forms;

double SecondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string LogLine(long i) { return "Refused peer 10.0.0." + std::to_string(i % 250) + ":" + std::to_string(40000 + i % 20000); }

class TvclFormBenchLog : public gwf::Form {
public:
    TvclFormBenchLog() : gwf::Form("TvclFormBenchLog", "Log")
    {
        setBounds(0, 0, 400, 300);
        vclMemoLog.setBounds(0, 0, 400, 300);
        vclMemoLog.setReadOnly(true);
        vclMemoLog.setScrollBars(true);
    }
    gwf::Memo vclMemoLog{this, "vclMemoLog"};
};

struct Figure {
    long lines = 0;
    double seconds = 0;
};

// Adds lines with add(i) until all are in or the time is up; turn() runs after each line (a loop
// turn, when the lines come one per event), settle() once at the end.
Figure Measure(long lines, double limit, const std::function<void(long)>& add, const std::function<void()>& turn,
               const std::function<void()>& settle)
{
    Figure f;
    const auto start = Clock::now();
    for (; f.lines < lines; ++f.lines) {
        add(f.lines);
        turn();
        if (f.lines % 256 == 0 && SecondsSince(start) > limit)
            break;
    }
    settle();
    f.seconds = SecondsSince(start);
    return f;
}

void Print(const char* what, const Figure& f, long asked)
{
    std::printf("%-58s %7ld lines  %8.3f s  %12.0f lines/s%s\n", what, f.lines, f.seconds,
                f.seconds > 0 ? static_cast<double>(f.lines) / f.seconds : 0.0, f.lines < asked ? "  (time up)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    const double limit = argc > 2 ? std::atof(argv[2]) : 2.0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gw::qt::QtApplication app;
    const auto none = [] {};
    std::printf("log memo keeping its newest %zu lines; %ld lines of about %zu characters\n", kLogWindowLines,
                lines, LogLine(12345).size());
    const auto whole = [](gwf::Memo& memo, long i) {
        memo.setText(memo.text().empty() ? LogLine(i) : memo.text() + "\n" + LogLine(i));
    };
    {
        TvclFormBenchLog form;
        form.vclMemoLog.setMaxLines(kLogWindowLines);
        Print("headless, addLine", Measure(lines, 1e9, [&](long i) { form.vclMemoLog.addLine(LogLine(i)); }, none, none),
              lines);
    }
    {
        TvclFormBenchLog form;
        Print("headless, whole text again per line", Measure(lines, limit, [&](long i) { whole(form.vclMemoLog, i); }, none, none),
              lines);
    }
    const auto turn = [&] { app.processMessages(); };
    {
        TvclFormBenchLog form;
        gwf::Memo& memo = form.vclMemoLog;
        memo.setMaxLines(kLogWindowLines);
        form.show();
        app.processMessages();
        auto* edit = qobject_cast<QPlainTextEdit*>(app.view(form).widgetFor(memo));
        // Until the widget shows the memo's last line.
        const auto settle = [&] {
            while (edit->document()->lastBlock().text().toStdString() != memo.lastLine())
                app.processMessages();
        };
        Print("Qt, addLine, all lines between two loop turns",
              Measure(lines, 1e9, [&](long i) { memo.addLine(LogLine(i)); }, none, settle), lines);
        Print("Qt, addLine, a loop turn after every line",
              Measure(lines, limit, [&](long i) { memo.addLine(LogLine(i)); }, turn, settle), lines);
        form.hide();
    }
    {
        TvclFormBenchLog form;
        form.show();
        app.processMessages();
        Print("Qt, whole text again per line, a loop turn after every line",
              Measure(lines, limit, [&](long i) { whole(form.vclMemoLog, i); }, turn, turn), lines);
        form.hide();
    }
    return 0;
}

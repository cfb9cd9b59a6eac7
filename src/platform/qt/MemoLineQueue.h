// The lines appended to a memo that its widget has still to take. They reach the widget in one edit
// at the next turn of the loop, or, when it took lines less than kFlushMs ago, once that time is up;
// and only those the memo's bound keeps. So a flood of lines costs the widget at most one edit and
// one drawing per kFlushMs besides the lines it will show.
// The view follows new lines while the operator leaves it at the end: it stays at the end when the
// rows of its lines change after they came (a wrapped line is laid out only once drawn; the scroll
// bar that shows once the log is full narrows it, so lines wrap again), and stays where he scrolled
// it otherwise.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class QPlainTextEdit;

namespace gw::forms {
class Memo;
}

namespace gw::qt {

class MemoLineQueue : public QObject {
public:
    static constexpr qint64 kFlushMs = 40;

    // Owned by `edit`, whose lines it appends to.
    explicit MemoLineQueue(QPlainTextEdit* edit);

    // The memo has just appended its last line.
    void add(const forms::Memo& memo);
    // A whole text replaces the memo's lines.
    void drop();
    // The lines not yet taken reach the widget now.
    void flush();

private:
    struct Moving {
        explicit Moving(bool& flag) : flag_(flag) { flag_ = true; }
        ~Moving() { flag_ = false; }
        bool& flag_;
    };
    void stickLater();
    void stick();

    QPlainTextEdit* edit_;
    QStringList lines_;
    bool restart_ = false;
    bool scheduled_ = false;
    bool follow_ = true;          // the operator leaves the view at the end
    bool rowsChanging_ = false;   // the editor is adjusting its scroll bar to new rows
    bool moving_ = false;         // this queue moves the view
    bool stickPending_ = false;
    QElapsedTimer lastFlush_;
};

} // namespace gw::qt

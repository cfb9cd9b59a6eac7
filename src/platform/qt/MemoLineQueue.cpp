// Hands a memo's appended lines to its widget in batches, keeping the view at the end while it follows.
#include "platform/qt/MemoLineQueue.h"
#include "platform/forms/Forms.h"
#include "platform/qt/QtText.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace gw::qt {

MemoLineQueue::MemoLineQueue(QPlainTextEdit* edit) : QObject(edit), edit_(edit) {
    QScrollBar* bar = edit_->verticalScrollBar();
    follow_ = bar->value() >= bar->maximum();
    // The editor keeps its top line whenever its rows change (it sets the value right after the
    // range, then the document tells its new size): such a move is not the operator's.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] {
        rowsChanging_ = true;
        stickLater();
    });
    if (QAbstractTextDocumentLayout* layout = edit_->document()->documentLayout())
        QObject::connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
            rowsChanging_ = false;
            stick();
        });
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!rowsChanging_ && !moving_) follow_ = value >= bar->maximum();
    });
}

void MemoLineQueue::add(const forms::Memo& memo) {
    if (!scheduled_) {
        scheduled_ = true;
        const qint64 wait = lastFlush_.isValid() ? std::max<qint64>(0, kFlushMs - lastFlush_.elapsed()) : 0;
        QTimer::singleShot(static_cast<int>(wait), this, [this] {
            scheduled_ = false;
            flush();
        });
    }
    if (memo.lineCount() == 1) {   // the memo's text starts again with this line
        lines_.clear();
        restart_ = true;
    }
    lines_.append(qs(memo.lastLine()));
    const qsizetype keep = static_cast<qsizetype>(memo.maxLines());
    if (keep > 0 && lines_.size() >= keep) {   // none of the lines the widget shows now stays
        lines_.erase(lines_.begin(), lines_.end() - keep);
        restart_ = true;
    }
}

void MemoLineQueue::drop() {
    lines_.clear();
    restart_ = false;
}

void MemoLineQueue::flush() {
    if (lines_.isEmpty()) return;
    lastFlush_.start();
    const QSignalBlocker quiet(edit_);   // the model holds these lines already
    QScrollBar* bar = edit_->verticalScrollBar();
    const int value = bar->value();
    const QString text = lines_.join(u'\n');
    {
        const Moving moving(moving_);
        if (restart_) {
            edit_->setPlainText(text);
        } else {
            QTextCursor cursor(edit_->document());
            cursor.movePosition(QTextCursor::End);
            cursor.beginEditBlock();
            cursor.insertBlock();
            cursor.insertText(text);
            cursor.endEditBlock();
        }
        drop();
        bar->setValue(follow_ ? bar->maximum() : value);
    }
    stickLater();
}

// Once the editor has finished with its rows: the view back at the end while it follows.
void MemoLineQueue::stickLater() {
    if (stickPending_) return;
    stickPending_ = true;
    QTimer::singleShot(0, this, [this] {
        stickPending_ = false;
        rowsChanging_ = false;
        stick();
    });
}

void MemoLineQueue::stick() {
    if (!follow_ || moving_) return;
    QScrollBar* bar = edit_->verticalScrollBar();
    const Moving moving(moving_);
    bar->setValue(bar->maximum());
}

} // namespace gw::qt

#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <string>

#include "console/LogStore.h"

class QMenu;

namespace ktm {

// The traffic monitor's box: a multi-line text box to the window and to screen readers, whose
// log lives in a LogStore and of which only the lines on screen are laid out and painted, so
// that a log of any length costs its text and a little more. It reads as a text box does:
// lines end in "\n", and with the times shown each line begins with its entry's time (a
// line that starts no entry with as many spaces). Selection, copy and select-all work on the
// whole log; the operator does not type into it. Every entry shows the end of the log, as a
// text box does when the caret is put after the last character.
//
// The base class's own document is not shown: it keeps the text the form gave the box until
// the log is first written.
class MonitorView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit MonitorView(QWidget* parent = nullptr);
    ~MonitorView() override;
    MonitorView(const MonitorView&) = delete;
    MonitorView& operator=(const MonitorView&) = delete;

    // The text the form put into the box becomes the start of the log (its line ends CR LF).
    void adoptFormText();
    // One entry, its line end included, with the host time it was made.
    void appendEntry(const std::string& text, std::int64_t atUs);
    // The log becomes this text with no entry.
    void resetText(const std::string& text);
    const LogStore& log() const { return log_; }

    // A time before each entry; off at start. The formatter turns a host time into what is
    // shown, every result of one width.
    void setShowTimes(bool on);
    bool showTimes() const { return showTimes_; }
    void setTimeFormatter(std::function<QString(std::int64_t)> format);

    // The text as a text box gives it: characters counted in UTF-16 units.
    int characterCount() const;
    QString displayText(int start, int end) const;
    // The selection and the caret in those offsets; the caret is where the selection ends.
    int selectionStart() const;
    int selectionEnd() const;
    int cursorPosition() const;
    void setSelection(int anchor, int position);
    QString selectedText() const;
    // The line that holds a character offset, and the offsets of its start and end.
    struct LineSpan {
        int start;
        int end;
    };
    LineSpan lineSpanAt(int offset) const;
    QRect characterRect(int offset) const;
    int offsetAt(const QPoint& viewportPoint) const;
    void scrollToOffset(int offset);

    // Copy and select all, in Qt's own words (its translation makes them Chinese).
    QMenu* createStandardMenu(QWidget* parent);
    void copySelection() const;
    void selectEverything();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // A place in the log: a line and a column of its content in UTF-16 units.
    struct Place {
        std::size_t line = 0;
        std::size_t column = 0;
        bool operator==(const Place&) const = default;
        bool operator<(const Place& o) const
        {
            return line != o.line ? line < o.line : column < o.column;
        }
    };

    std::size_t prefixWidth() const;
    QString prefixOf(std::size_t line) const;
    QString shownLine(std::size_t line) const;
    std::size_t lineStart(std::size_t line) const;
    int offsetOf(Place place) const;
    Place placeOf(int offset) const;
    Place placeAt(const QPoint& viewportPoint) const;
    int rowsShown() const;
    void retireDocument();
    void updateScrollBars();
    void showEnd();
    void logChanged();

    LogStore log_;
    bool showTimes_ = false;
    std::function<QString(std::int64_t)> formatTime_;
    bool documentRetired_ = false;
    Place anchor_;
    Place caret_;
    bool selecting_ = false;
    // The longest line's width in pixels, measured once per longest line.
    mutable std::size_t measuredLine_ = static_cast<std::size_t>(-1);
    mutable std::size_t measuredUnits_ = 0;
    mutable int measuredWidth_ = 0;
};

}  // namespace ktm

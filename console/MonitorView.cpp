#include "console/MonitorView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

namespace ktm {

namespace {

constexpr int kMargin = 4;  // as a text box's document margin
constexpr const char* kTextControl = "QWidgetTextControl";

QString fromLog(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// What a screen reader or a test tool reads of the box: a read-only multi-line text box whose
// text is the monitor's whole log.
class MonitorAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MonitorAccessible(MonitorView* view)
        : QAccessibleWidget(view, QAccessible::EditableText), view_(view)
    {
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return view_->displayText(0, view_->characterCount());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && selectionCount() == 1) {
            *start = view_->selectionStart();
            *end = view_->selectionEnd();
        }
    }
    int selectionCount() const override
    {
        return view_->selectionStart() != view_->selectionEnd() ? 1 : 0;
    }
    void addSelection(int start, int end) override { view_->setSelection(start, end); }
    void removeSelection(int index) override
    {
        if (index == 0) view_->setSelection(view_->cursorPosition(), view_->cursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0) view_->setSelection(start, end);
    }
    int cursorPosition() const override { return view_->cursorPosition(); }
    void setCursorPosition(int position) override { view_->setSelection(position, position); }
    QString text(int start, int end) const override { return view_->displayText(start, end); }
    int characterCount() const override { return view_->characterCount(); }
    QRect characterRect(int offset) const override
    {
        const QRect r = view_->characterRect(offset);
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return view_->offsetAt(view_->viewport()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { view_->scrollToOffset(start); }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Lines and characters from the log's own index; other boundaries within the line.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override
    {
        const int count = view_->characterCount();
        offset = std::clamp(offset, 0, count);
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return view_->displayText(0, count);
        }
        const MonitorView::LineSpan line = view_->lineSpanAt(offset);
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            *start = line.start;
            *end = std::min(count, line.end + 1);  // with its line end
            return view_->displayText(*start, *end);
        }
        if (type == QAccessible::CharBoundary) {
            *start = offset;
            *end = std::min(count, offset + 1);
            return view_->displayText(*start, *end);
        }
        // Words and sentences do not cross a line of the log.
        const QString text = view_->displayText(line.start, line.end);
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary
                                       ? QTextBoundaryFinder::Word
                                       : QTextBoundaryFinder::Sentence,
                                   text);
        finder.setPosition(offset - line.start);
        if (!finder.isAtBoundary()) finder.toPreviousBoundary();
        const int from = std::max(0, static_cast<int>(finder.position()));
        const int to = static_cast<int>(finder.toNextBoundary());
        *start = line.start + from;
        *end = line.start + (to < 0 ? static_cast<int>(text.size()) : to);
        return text.mid(from, *end - *start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override
    {
        int s = 0;
        int e = 0;
        textAtOffset(offset, type, &s, &e);
        if (s <= 0) {
            *start = *end = 0;
            return {};
        }
        return textAtOffset(s - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override
    {
        int s = 0;
        int e = 0;
        textAtOffset(offset, type, &s, &e);
        if (e >= characterCount()) {
            *start = *end = characterCount();
            return {};
        }
        return textAtOffset(e, type, start, end);
    }

private:
    MonitorView* view_;
};

QAccessibleInterface* monitorAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("ktm::MonitorView")) {
        if (auto* view = qobject_cast<MonitorView*>(object)) return new MonitorAccessible(view);
    }
    return nullptr;
}

}  // namespace

MonitorView::MonitorView(QWidget* parent) : QPlainTextEdit(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(monitorAccessible);
        return true;
    }();
    (void)installed;
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    viewport()->setCursor(Qt::IBeamCursor);
    // The box's own paging of its document would move the scroll bar under the log's feet.
    QObject::disconnect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, nullptr);
    formatTime_ = [](std::int64_t us) { return QString::number(us / 1000); };
}

MonitorView::~MonitorView() = default;

void MonitorView::adoptFormText()
{
    QString text = document()->toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    log_.reset(text.toStdString());
    anchor_ = caret_ = {};
    updateScrollBars();
}

void MonitorView::retireDocument()
{
    if (std::exchange(documentRetired_, true)) return;
    document()->clear();
}

void MonitorView::appendEntry(const std::string& text, std::int64_t atUs)
{
    retireDocument();
    log_.appendEntry(text, atUs);
    logChanged();
}

void MonitorView::resetText(const std::string& text)
{
    retireDocument();
    log_.reset(text);
    anchor_ = caret_ = {};
    logChanged();
}

void MonitorView::logChanged()
{
    updateScrollBars();
    showEnd();
    viewport()->update();
}

void MonitorView::showEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MonitorView::setShowTimes(bool on)
{
    if (showTimes_ == on) return;
    showTimes_ = on;
    measuredLine_ = static_cast<std::size_t>(-1);
    updateScrollBars();
    viewport()->update();
}

void MonitorView::setTimeFormatter(std::function<QString(std::int64_t)> format)
{
    formatTime_ = std::move(format);
    measuredLine_ = static_cast<std::size_t>(-1);
    viewport()->update();
}

std::size_t MonitorView::prefixWidth() const
{
    if (!showTimes_) return 0;
    return static_cast<std::size_t>(formatTime_(0).size()) + 1;
}

QString MonitorView::prefixOf(std::size_t line) const
{
    const std::size_t width = prefixWidth();
    if (width == 0) return {};
    if (const auto at = log_.entryStartingOn(line)) return formatTime_(*at) + QLatin1Char(' ');
    return QString(static_cast<qsizetype>(width), QLatin1Char(' '));
}

QString MonitorView::shownLine(std::size_t line) const
{
    return prefixOf(line) + fromLog(log_.line(line));
}

// Each line is followed by its line end, one character.
std::size_t MonitorView::lineStart(std::size_t line) const
{
    return log_.utf16Before(line) + line * (prefixWidth() + 1);
}

int MonitorView::characterCount() const
{
    const std::size_t lines = log_.lineCount();
    return static_cast<int>(log_.utf16Total() + (lines - 1) + lines * prefixWidth());
}

int MonitorView::offsetOf(Place place) const
{
    return static_cast<int>(lineStart(place.line) + prefixWidth() + place.column);
}

MonitorView::Place MonitorView::placeOf(int offset) const
{
    const auto at = static_cast<std::size_t>(std::clamp(offset, 0, characterCount()));
    const std::size_t line = log_.lineAtOffset(at, prefixWidth() + 1);
    const std::size_t into = at - lineStart(line);
    const std::size_t column = into > prefixWidth() ? into - prefixWidth() : 0;
    return {line, std::min(column, log_.lineUtf16(line))};
}

QString MonitorView::displayText(int start, int end) const
{
    const int count = characterCount();
    start = std::clamp(start, 0, count);
    end = std::clamp(end, start, count);
    if (start == end) return {};
    const std::size_t first = log_.lineAtOffset(static_cast<std::size_t>(start), prefixWidth() + 1);
    const std::size_t last = log_.lineAtOffset(static_cast<std::size_t>(end), prefixWidth() + 1);
    QString out;
    for (std::size_t line = first; line <= last; ++line) {
        if (line > first) out += QLatin1Char('\n');
        out += shownLine(line);
    }
    const auto skip = static_cast<qsizetype>(static_cast<std::size_t>(start) - lineStart(first));
    return out.mid(skip, end - start);
}

int MonitorView::selectionStart() const
{
    return offsetOf(std::min(anchor_, caret_));
}

int MonitorView::selectionEnd() const
{
    return offsetOf(std::max(anchor_, caret_));
}

int MonitorView::cursorPosition() const
{
    return offsetOf(caret_);
}

void MonitorView::setSelection(int anchor, int position)
{
    anchor_ = placeOf(anchor);
    caret_ = placeOf(position);
    viewport()->update();
}

QString MonitorView::selectedText() const
{
    return displayText(selectionStart(), selectionEnd());
}

MonitorView::LineSpan MonitorView::lineSpanAt(int offset) const
{
    const Place place = placeOf(offset);
    const auto start = static_cast<int>(lineStart(place.line));
    return {start, start + static_cast<int>(prefixWidth() + log_.lineUtf16(place.line))};
}

int MonitorView::rowsShown() const
{
    const int spacing = std::max(1, fontMetrics().lineSpacing());
    return std::max(1, (viewport()->height() - 2 * kMargin) / spacing);
}

QRect MonitorView::characterRect(int offset) const
{
    const Place place = placeOf(offset);
    const QString shown = shownLine(place.line);
    const auto column = static_cast<qsizetype>(prefixWidth() + place.column);
    const QFontMetrics fm = fontMetrics();
    const int x =
        kMargin - horizontalScrollBar()->value() + fm.horizontalAdvance(shown.left(column));
    const int row = static_cast<int>(place.line) - verticalScrollBar()->value();
    const int width = column < shown.size() ? fm.horizontalAdvance(shown.at(column)) : 1;
    return {x, kMargin + row * fm.lineSpacing(), width, fm.lineSpacing()};
}

MonitorView::Place MonitorView::placeAt(const QPoint& point) const
{
    const QFontMetrics fm = fontMetrics();
    const int row = (point.y() - kMargin) / std::max(1, fm.lineSpacing());
    const auto line =
        static_cast<std::size_t>(std::clamp(verticalScrollBar()->value() + std::max(0, row), 0,
                                            static_cast<int>(log_.lineCount()) - 1));
    const QString shown = shownLine(line);
    const int x = point.x() - kMargin + horizontalScrollBar()->value();
    // The column whose left half the point is past.
    qsizetype column = 0;
    int left = 0;
    while (column < shown.size()) {
        const int w = fm.horizontalAdvance(shown.at(column));
        if (x < left + w / 2) break;
        left += w;
        ++column;
    }
    const auto prefix = static_cast<qsizetype>(prefixWidth());
    return {line, static_cast<std::size_t>(std::max<qsizetype>(0, column - prefix))};
}

int MonitorView::offsetAt(const QPoint& viewportPoint) const
{
    return offsetOf(placeAt(viewportPoint));
}

void MonitorView::scrollToOffset(int offset)
{
    const Place place = placeOf(offset);
    QScrollBar* bar = verticalScrollBar();
    const auto line = static_cast<int>(place.line);
    if (line < bar->value()) bar->setValue(line);
    if (line >= bar->value() + rowsShown()) bar->setValue(line - rowsShown() + 1);
}

void MonitorView::updateScrollBars()
{
    QScrollBar* v = verticalScrollBar();
    const int rows = rowsShown();
    const int lines = static_cast<int>(log_.lineCount());
    v->setRange(0, std::max(0, lines - rows));
    v->setPageStep(rows);
    v->setSingleStep(1);

    const std::size_t longest = log_.longestLine();
    const std::size_t units = log_.lineUtf16(longest);
    if (longest != measuredLine_ || units != measuredUnits_) {
        measuredLine_ = longest;
        measuredUnits_ = units;
        measuredWidth_ = fontMetrics().horizontalAdvance(shownLine(longest));
    }
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, measuredWidth_ + 2 * kMargin - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().averageCharWidth());
}

void MonitorView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.brush(QPalette::Base));
    const QFontMetrics fm = fontMetrics();
    const int spacing = fm.lineSpacing();
    const int left = kMargin - horizontalScrollBar()->value();
    const Place from = std::min(anchor_, caret_);
    const Place to = std::max(anchor_, caret_);
    const auto prefix = static_cast<qsizetype>(prefixWidth());
    const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
    for (std::size_t line = top, row = 0; line < log_.lineCount(); ++line, ++row) {
        const int y = kMargin + static_cast<int>(row) * spacing;
        if (y > viewport()->height()) break;
        const QString shown = shownLine(line);
        const int baseline = y + fm.ascent();
        if (from == to || line < from.line || line > to.line) {
            p.setPen(pal.color(QPalette::Text));
            p.drawText(left, baseline, shown);
            continue;
        }
        // Unselected, selected and unselected again; a selection that goes on past the line
        // shows its line end as a little more.
        const qsizetype a = line == from.line ? prefix + static_cast<qsizetype>(from.column) : 0;
        const qsizetype b =
            line == to.line ? prefix + static_cast<qsizetype>(to.column) : shown.size();
        const int xa = left + fm.horizontalAdvance(shown.left(a));
        const int xb = left + fm.horizontalAdvance(shown.left(b));
        const int tail = line < to.line ? fm.averageCharWidth() : 0;
        p.fillRect(QRect(xa, y, xb - xa + tail, spacing), pal.brush(QPalette::Highlight));
        p.setPen(pal.color(QPalette::Text));
        p.drawText(left, baseline, shown.left(a));
        p.drawText(xb, baseline, shown.mid(b));
        p.setPen(pal.color(QPalette::HighlightedText));
        p.drawText(xa, baseline, shown.mid(a, b - a));
    }
}

void MonitorView::resizeEvent(QResizeEvent* event)
{
    // The box's own layout of its document is not used.
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void MonitorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateScrollBars();
}

void MonitorView::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measuredLine_ = static_cast<std::size_t>(-1);
        updateScrollBars();
    }
}

void MonitorView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void MonitorView::wheelEvent(QWheelEvent* event)
{
    QAbstractScrollArea::wheelEvent(event);
}

void MonitorView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copySelection();
    } else if (event == QKeySequence::SelectAll) {
        selectEverything();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        showEnd();
    } else if (event->key() == Qt::Key_PageUp) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->key() == Qt::Key_PageDown) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Up) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Down) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else {
        event->ignore();
    }
}

void MonitorView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    caret_ = placeAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
    selecting_ = true;
    viewport()->update();
}

void MonitorView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_) return;
    const QPoint at = event->position().toPoint();
    // Dragging past the top or the bottom scrolls.
    if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (at.y() > viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    caret_ = placeAt(at);
    viewport()->update();
}

void MonitorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) selecting_ = false;
}

void MonitorView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The whole line, as the log's unit of meaning (a frame's hex, a search line).
    const Place at = placeAt(event->position().toPoint());
    anchor_ = {at.line, 0};
    caret_ = {at.line, log_.lineUtf16(at.line)};
    viewport()->update();
}

void MonitorView::copySelection() const
{
    if (selectionStart() == selectionEnd()) return;
    QApplication::clipboard()->setText(selectedText());
}

void MonitorView::selectEverything()
{
    anchor_ = {};
    caret_ = {log_.lineCount() - 1, log_.lineUtf16(log_.lineCount() - 1)};
    viewport()->update();
}

QMenu* MonitorView::createStandardMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(QCoreApplication::translate(kTextControl, "&Copy"), this,
                                    [this] { copySelection(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selectionStart() != selectionEnd());
    menu->addSeparator();
    QAction* all = menu->addAction(QCoreApplication::translate(kTextControl, "Select All"), this,
                                   [this] { selectEverything(); });
    all->setShortcut(QKeySequence::SelectAll);
    return menu;
}

}  // namespace ktm

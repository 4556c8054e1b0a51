/*
 * Draws temperature readings over time in a chart that can be zoomed and panned, and writes them
 * out as CSV. New readings are only counted by pointAdded(); a single-shot timer then runs
 * flush(), which moves them from the series to the line, refits the axes while the window is
 * following, and renews the label. Zooming or panning in the view calls its moved callback, which
 * ends the following until resetZoom(). The window holds the series by reference, so the series
 * must outlive it.
 */
#include "console/frmTrend.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>

#include "console/ConsoleFont.h"

namespace ktm {

namespace {

// Zooming out uses the inverse, 0.8, so one step in and one step out cancel each other.
constexpr double kWheelZoom = 1.25;
constexpr int kArrowPan = 20;
// Room above and below the readings, in degrees, and the narrowest span of the axis.
constexpr double kCelsiusMargin = 0.5;
constexpr int kFlushMs = 100;
// More new points than this are drawn by replacing the line whole, in one go.
constexpr std::size_t kAppendAtMost = 16;

// QDateTimeAxis places points by milliseconds since the epoch, so the time goes in as it is.
QPointF pointOf(const TrendSeries::Point& p)
{
    return {static_cast<double>(p.ms), p.celsius};
}

QString celsius(double value)
{
    return QString::number(value, 'f', 1);
}

}  // namespace

TrendChartView::TrendChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing);
    // Without focus by click or tab the arrow, plus and minus keys would not reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
}

void TrendChartView::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch is 120, but only the sign counts below: each event zooms by one step,
    // whatever its size. A purely sideways scroll gives 0 and leaves the following alone.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    chart()->zoom(steps > 0 ? kWheelZoom : 1 / kWheelZoom);
    if (moved) moved();
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event)
{
    // Both buttons are kept from the base class, whose own right-button handling would zoom out.
    // panned_ later tells a right click from a right drag.
    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        panFrom_ = event->position().toPoint();
        panned_ = false;
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (panFrom_) {
        const QPoint at = event->position().toPoint();
        const QPoint by = at - *panFrom_;
        // The signs make the curve go with the pointer: 30 pixels to the right scrolls the view by
        // -30. Vertically the chart counts upwards and the widget downwards, so that sign stays.
        chart()->scroll(-by.x(), by.y());
        // The next move is measured from here; otherwise the distance already scrolled would be
        // added again.
        panFrom_ = at;
        panned_ = true;
        if (moved) moved();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (panFrom_) {
        const bool click = !panned_ && event->button() == Qt::RightButton;
        panFrom_.reset();
        if (click) {
            chart()->zoomOut();
            if (moved) moved();
        }
        return;
    }
    const bool zoomed =
        rubberBand() != QChartView::NoRubberBand && event->button() == Qt::LeftButton;
    // The base class applies the rubber band's zoom here, so moved() has to come after it for the
    // label to read the new range.
    QChartView::mouseReleaseEvent(event);
    if (zoomed && moved) moved();
}

void TrendChartView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Left:
            chart()->scroll(-kArrowPan, 0);
            break;
        case Qt::Key_Right:
            chart()->scroll(kArrowPan, 0);
            break;
        case Qt::Key_Up:
            chart()->scroll(0, kArrowPan);
            break;
        case Qt::Key_Down:
            chart()->scroll(0, -kArrowPan);
            break;
        case Qt::Key_Plus:
            chart()->zoom(kWheelZoom);
            break;
        case Qt::Key_Minus:
            chart()->zoom(1 / kWheelZoom);
            break;
        default:
            QChartView::keyPressEvent(event);
            return;
    }
    if (moved) moved();
}

frmTrend::frmTrend(const TrendSeries& series, QWidget* parent)
    : QWidget(parent, Qt::Window), series_(series)
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowTitle(QStringLiteral("温度趋势"));
    setFont(ConsoleFont::font(9));

    chart_ = new QChart;
    chart_->legend()->hide();
    line_ = new QLineSeries(chart_);
    line_->setName(QStringLiteral("温度"));
    chart_->addSeries(line_);
    time_ = new QDateTimeAxis(chart_);
    time_->setFormat(QStringLiteral("HH:mm:ss"));
    time_->setTitleText(QStringLiteral("时间"));
    time_->setTickCount(6);
    celsius_ = new QValueAxis(chart_);
    celsius_->setTitleText(QStringLiteral("温度 (°C)"));
    celsius_->setLabelFormat(QStringLiteral("%.1f"));
    chart_->addAxis(time_, Qt::AlignBottom);
    chart_->addAxis(celsius_, Qt::AlignLeft);
    // The line and both axes must already belong to the chart before they can be attached to each
    // other.
    line_->attachAxis(time_);
    line_->attachAxis(celsius_);

    view_ = new TrendChartView(chart_, this);
    view_->setObjectName(QStringLiteral("chart"));
    view_->moved = [this] {
        following_ = false;
        updateSpanLabel();
    };

    span_ = new QLabel(this);
    span_->setObjectName(QStringLiteral("span"));
    auto* cmdReset = new QPushButton(QStringLiteral("复位缩放"), this);
    cmdReset->setObjectName(QStringLiteral("cmdResetZoom"));
    auto* cmdExport = new QPushButton(QStringLiteral("导出 CSV..."), this);
    cmdExport->setObjectName(QStringLiteral("cmdExport"));
    connect(cmdReset, &QPushButton::clicked, this, [this] { resetZoom(); });
    connect(cmdExport, &QPushButton::clicked, this, [this] { saveCsv(); });
    // follow() sets adjusting_ while it moves the axes, since its callers renew the label once
    // afterwards.
    connect(time_, &QDateTimeAxis::rangeChanged, this, [this] {
        if (!adjusting_) updateSpanLabel();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(span_, 1);
    buttons->addWidget(cmdReset);
    buttons->addWidget(cmdExport);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    setMinimumSize(420, 260);
    resize(720, 420);
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(kFlushMs);
    connect(flushTimer_, &QTimer::timeout, this, [this] { flush(); });
    // Last, because flush() uses the timer, the line, the axes and the label; it also draws what
    // the series already holds.
    seriesReset();
}

frmTrend::~frmTrend() = default;

void frmTrend::seriesReset()
{
    redraw_ = true;
    flush();
}

void frmTrend::pointAdded(bool thinned)
{
    // After a thinning, points already on the line may be gone from the series, so appending would
    // no longer make the two agree.
    if (thinned) redraw_ = true;
    ++pending_;
    // A running timer is not restarted: readings arriving faster than its interval would otherwise
    // put the drawing off for ever.
    if (!flushTimer_->isActive()) flushTimer_->start();
}

void frmTrend::flush()
{
    flushTimer_->stop();
    const auto& points = series_.points();
    // The last test also keeps the unsigned subtraction below from wrapping when the series holds
    // fewer points than were counted. With 50 points, 3 pending appends indices 47 to 49; 17
    // pending replaces the line.
    if (redraw_ || pending_ > kAppendAtMost || pending_ > points.size()) {
        QList<QPointF> all;
        all.reserve(static_cast<qsizetype>(points.size()));
        for (const TrendSeries::Point& p : points) all.append(pointOf(p));
        line_->replace(all);
    } else {
        for (std::size_t i = points.size() - pending_; i < points.size(); ++i) {
            line_->append(pointOf(points[i]));
        }
    }
    redraw_ = false;
    pending_ = 0;
    if (following_) follow();
    updateSpanLabel();
}

void frmTrend::follow()
{
    const auto& points = series_.points();
    adjusting_ = true;
    // An empty series shows the last minute and 0 to 1 degree, so the axes still have a valid
    // range.
    if (points.empty()) {
        const auto now = QDateTime::currentDateTime();
        time_->setRange(now.addSecs(-60), now);
        celsius_->setRange(0, 1);
    } else {
        const std::int64_t from = points.front().ms;
        // A single reading still gets a span of a second to sit in.
        const std::int64_t to = std::max(points.back().ms, from + 1000);
        time_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
        // Used unchecked: both ends come from the readings, so the span is counted on to hold at
        // least the first one. Readings from 21.0 to 23.4 give an axis from 20.5 to 23.9.
        const auto span = series_.span(from, to);
        celsius_->setRange(span->min - kCelsiusMargin, span->max + kCelsiusMargin);
    }
    adjusting_ = false;
}

void frmTrend::resetZoom()
{
    flush();
    following_ = true;
    // Before follow(), because it brings back the ranges from before the first zoom, which may be
    // older than the newest readings.
    chart_->zoomReset();
    follow();
    updateSpanLabel();
}

std::int64_t frmTrend::shownFromMs() const
{
    return time_->min().toMSecsSinceEpoch();
}

std::int64_t frmTrend::shownToMs() const
{
    return time_->max().toMSecsSinceEpoch();
}

void frmTrend::showSpan(std::int64_t fromMs, std::int64_t toMs)
{
    flush();
    // Otherwise the next flush() would put the axes back to the whole series. The temperature axis
    // is left as it is.
    following_ = false;
    time_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    updateSpanLabel();
}

QString frmTrend::spanText() const
{
    return span_->text();
}

void frmTrend::updateSpanLabel()
{
    // Only the time axis selects the readings; one that lies above or below the visible
    // temperatures still counts.
    const auto span = series_.span(shownFromMs(), shownToMs());
    if (!span) {
        span_->setText(QStringLiteral("显示范围内无读数"));
        return;
    }
    span_->setText(
        QStringLiteral("显示范围: 最小 %1 °C, 最大 %2 °C, 平均 %3 °C (%4 个读数)")
            .arg(celsius(span->min), celsius(span->max), QString::number(span->mean, 'f', 2))
            .arg(span->count));
}

bool frmTrend::exportCsv(const std::string& path, std::string& error) const
{
    // The explicit UTC offset makes the ISO text end in, say, +08:00; plain local time would be
    // written without one.
    const std::string text = series_.csv([](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms)
            .toOffsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc())
            .toString(Qt::ISODateWithMs)
            .toStdString();
    });
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out what is still buffered, so a full disk shows up in the check below and
    // not after success was reported.
    if (out) out.close();
    if (!out) error = path + ": 无法写入";
    return static_cast<bool>(out);
}

void frmTrend::saveCsv()
{
    // The dialog is installed at the first save unless a chooser was set before; an empty path
    // from it means cancelled, which ends quietly.
    if (!chooseFile_) {
        chooseFile_ = [this]() -> std::optional<std::string> {
            const QString path = QFileDialog::getSaveFileName(
                this, QStringLiteral("导出"), QString(), QStringLiteral("CSV 文件 (*.csv)"));
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    }
    const auto path = chooseFile_();
    if (!path) return;
    std::string error;
    if (!exportCsv(*path, error) && saveFailed) saveFailed("保存失败: " + error);
}

}  // namespace ktm

#pragma once

#include <QChartView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/TrendSeries.h"

class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

namespace ktm {

// The chart of the trend window: drag to zoom into a span, the wheel zooms around the middle,
// a drag with the right or middle button (or the arrow keys) pans, a right click zooms out.
class TrendChartView : public QChartView {
    Q_OBJECT

public:
    explicit TrendChartView(QChart* chart, QWidget* parent = nullptr);
    // The operator zoomed or panned since the last reset.
    std::function<void()> moved;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<QPoint> panFrom_;
    bool panned_ = false;
};

// The trend window: the temperature of a continuous reading over wall-clock time, drawn with
// Qt Charts, with the minimum, maximum and mean of the span shown and the series' export as
// CSV. A window of its own that can be resized; it follows the newest reading until the
// operator zooms or pans, and again after "复位缩放".
class frmTrend : public QWidget {
    Q_OBJECT

public:
    // The series' times are wall-clock milliseconds.
    frmTrend(const TrendSeries& series, QWidget* parent = nullptr);
    ~frmTrend() override;
    frmTrend(const frmTrend&) = delete;
    frmTrend& operator=(const frmTrend&) = delete;

    // The series gained its newest point, or was thinned (then all is drawn anew). The chart
    // follows within a tenth of a second, not at every point: its axes are laid out anew
    // whole, each time. flush() brings it up to date at once.
    void pointAdded(bool thinned);
    void seriesReset();
    void flush();

    // Where the CSV goes; a file dialog unless replaced. Nothing when cancelled.
    using SaveFileChooser = std::function<std::optional<std::string>()>;
    void setSaveFileChooser(SaveFileChooser chooser) { chooseFile_ = std::move(chooser); }
    // Writes the series as CSV; a failure answers false with why.
    bool exportCsv(const std::string& path, std::string& error) const;
    std::function<void(const std::string&)> saveFailed;

    // The span shown, in wall-clock milliseconds, and what the labels say of it.
    std::int64_t shownFromMs() const;
    std::int64_t shownToMs() const;
    void showSpan(std::int64_t fromMs, std::int64_t toMs);
    void resetZoom();
    bool following() const { return following_; }
    QString spanText() const;
    QChart* chart() const { return chart_; }
    const QLineSeries* line() const { return line_; }

private:
    void follow();
    void updateSpanLabel();
    void saveCsv();

    const TrendSeries& series_;
    QChart* chart_ = nullptr;
    QLineSeries* line_ = nullptr;
    QDateTimeAxis* time_ = nullptr;
    QValueAxis* celsius_ = nullptr;
    TrendChartView* view_ = nullptr;
    QLabel* span_ = nullptr;
    bool following_ = true;
    bool adjusting_ = false;
    // Points of the series not yet on the line; all of them after a thinning.
    std::size_t pending_ = 0;
    bool redraw_ = false;
    QTimer* flushTimer_ = nullptr;
    SaveFileChooser chooseFile_;
};

}  // namespace ktm

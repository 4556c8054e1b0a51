/*
 * Draws the counts of the reply-time buckets as a bar chart. The constructor builds one bar per
 * bucket, at zero, together with the two axes; setCounts later replaces the bars' values in place
 * and rescales the count axis. The bar set and that axis are kept as plain pointers for this,
 * while the Qt chart objects own them.
 */
#include "console/ReplyTimeChart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QValueAxis>
#include <algorithm>

#include "console/ConsoleFont.h"
#include "link/StatisticsReport.h"

namespace ktm {

ReplyTimeChart::ReplyTimeChart(QWidget* parent) : QChartView(parent)
{
    setObjectName(QStringLiteral("chart"));
    setMinimumSize(360, 150);
    setRenderHint(QPainter::Antialiasing);

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);
    bars_ = new QBarSet(QStringLiteral("回复次数"));
    bars_->setColor(palette().color(QPalette::Highlight));
    bars_->setLabelColor(palette().color(QPalette::Text));
    QStringList buckets;
    // The size of counts_ fixes the number of bars, so index i means the same bucket in the bars,
    // in the axis labels and in setCounts.
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        *bars_ << 0;
        // Only the bound is left of a label: "<= 500 ms" would become "500ms".
        buckets << QString::fromStdString(StatisticsReport::bucketLabel(i))
                       .remove(QLatin1String("<="))
                       .remove(QLatin1Char(' '));
    }
    auto* series = new QBarSeries(chart);
    series->append(bars_);
    series->setBarWidth(0.9);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    chart->addSeries(series);

    // The buckets' bounds in a smaller face than the window's, so that "500ms" fits its bar.
    const QFont small = ConsoleFont::font(8);
    auto* bucketAxis = new QBarCategoryAxis(chart);
    bucketAxis->append(buckets);
    bucketAxis->setGridLineVisible(false);
    bucketAxis->setLabelsFont(small);
    bars_->setLabelFont(small);
    countAxis_ = new QValueAxis(chart);
    countAxis_->setLabelFormat(QStringLiteral("%d"));
    countAxis_->setRange(0, 1);
    countAxis_->setTickCount(5);
    countAxis_->setLabelsFont(small);
    // A series can be attached only to axes that its chart already holds, so both are added first.
    chart->addAxis(bucketAxis, Qt::AlignBottom);
    chart->addAxis(countAxis_, Qt::AlignLeft);
    series->attachAxis(bucketAxis);
    series->attachAxis(countAxis_);
    setChart(chart);
}

void ReplyTimeChart::setCounts(const Counts& counts)
{
    if (counts == counts_) return;
    counts_ = counts;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        bars_->replace(static_cast<qsizetype>(i), static_cast<qreal>(counts_[i]));
    }
    // Room above the highest bar for its count.
    const std::uint64_t highest = *std::max_element(counts_.begin(), counts_.end());
    // The axis reaches at least 4, so a histogram of zeros still has a range. A highest count of
    // 50 asks for 60, which applyNiceNumbers may widen to round ticks.
    countAxis_->setRange(0, std::max<double>(4.0, static_cast<double>(highest) * 1.2));
    countAxis_->applyNiceNumbers();
}

QSize ReplyTimeChart::sizeHint() const
{
    return {480, 180};
}

}  // namespace ktm

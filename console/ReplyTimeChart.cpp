#include "console/ReplyTimeChart.h"

#include <QPainter>
#include <algorithm>

#include "link/StatisticsReport.h"

namespace ktm {

namespace {
constexpr int kMargin = 6;
}

ReplyTimeChart::ReplyTimeChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chart"));
    setMinimumSize(360, 150);
}

void ReplyTimeChart::setCounts(const Counts& counts)
{
    if (counts == counts_) return;
    counts_ = counts;
    update();
}

QSize ReplyTimeChart::sizeHint() const
{
    return {480, 180};
}

void ReplyTimeChart::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    // Room for the counts above the bars and the bucket labels below them.
    const QRect plot = rect().adjusted(kMargin, kMargin + line, -kMargin, -kMargin - line);
    if (plot.width() <= 0 || plot.height() <= 0) return;

    const std::uint64_t highest = *std::max_element(counts_.begin(), counts_.end());
    const int n = static_cast<int>(counts_.size());
    const double slot = static_cast<double>(plot.width()) / n;
    p.setPen(palette().color(QPalette::Text));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    for (int i = 0; i < n; ++i) {
        const std::uint64_t count = counts_[static_cast<std::size_t>(i)];
        const int x = plot.left() + static_cast<int>(i * slot);
        const int w = std::max(1, static_cast<int>(slot) - 2);
        const int h = highest == 0 ? 0
                                   : static_cast<int>(static_cast<double>(plot.height()) *
                                                      static_cast<double>(count) /
                                                      static_cast<double>(highest));
        if (h > 0) {
            p.fillRect(x + 1, plot.bottom() - h, w, h, palette().color(QPalette::Highlight));
        }
        const QString label =
            QString::fromStdString(StatisticsReport::bucketLabel(static_cast<std::size_t>(i)))
                .remove(QLatin1String("<="))
                .remove(QLatin1Char(' '));
        p.drawText(QRect(x, plot.bottom() + 1, static_cast<int>(slot), line), Qt::AlignCenter,
                   label);
        if (count > 0) {
            p.drawText(QRect(x, plot.bottom() - h - line, static_cast<int>(slot), line),
                       Qt::AlignCenter, QString::number(count));
        }
    }
}

}  // namespace ktm

/*
 * Shows link counters as a table of one line per port and station, a caption with the number of
 * timed replies and a chart of their distribution. refresh() rebuilds all three from the
 * statistics passed in and keeps no reference to them, so the window shows the state at the last
 * call. The reset button only calls the function given to the constructor; the old counts stay on
 * screen until refresh() is called again.
 */
#include "console/frmStatistics.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "console/ConsoleFont.h"
#include "console/ReplyTimeChart.h"

namespace ktm {

namespace {

constexpr int kColumnPadding = 8;

QString ms(double us)
{
    return QString::number(us / 1000.0, 'f', 1);
}

// The total, then each code as two upper-case hex digits with its count, so code 2 seen three
// times reads 02×3 inside the brackets.
QString exceptionsText(const StationStatistics& s)
{
    if (s.exceptions.empty()) return QStringLiteral("0");
    QStringList codes;
    for (const auto& [code, count] : s.exceptions) {
        codes << QStringLiteral("%1×%2")
                     .arg(static_cast<unsigned>(code), 2, 16, QLatin1Char('0'))
                     .toUpper()
                     .arg(count);
    }
    return QString::number(s.exceptionCount()) + " (" + codes.join(QStringLiteral(", ")) + ")";
}

// The twelve cells must stay in the order of the header labels set in the constructor; nothing
// else ties a value to its column.
QStringList row(const QString& port, const QString& station, const StationStatistics& s)
{
    // An absent mean turns all three times into dashes, so the minimum and maximum are not shown
    // as if they had been measured.
    const auto mean = s.meanUs();
    const auto n = [](std::uint64_t v) { return QString::number(v); };
    return {port,
            station,
            n(s.requests),
            n(s.answers),
            n(s.noAnswer),
            n(s.crcFailures),
            n(s.malformed),
            n(s.unexpected),
            exceptionsText(s),
            mean ? ms(static_cast<double>(s.minUs)) : QStringLiteral("-"),
            mean ? ms(*mean) : QStringLiteral("-"),
            mean ? ms(static_cast<double>(s.maxUs)) : QStringLiteral("-")};
}

}  // namespace

frmStatistics::frmStatistics(std::function<void()> reset, QWidget* parent)
    : QWidget(parent, Qt::Window), reset_(std::move(reset))
{
    setObjectName(QStringLiteral("frmStatistics"));
    setWindowTitle(QStringLiteral("通讯统计"));
    auto* layout = new QVBoxLayout(this);

    stations_ = new QTreeWidget(this);
    stations_->setObjectName(QStringLiteral("stations"));
    stations_->setRootIsDecorated(false);
    stations_->setHeaderLabels({"端口", "站地址", "请求", "应答", "无应答", "CRC错误", "格式错误",
                                "非本次应答", "异常", "最短ms", "平均ms", "最长ms"});
    stations_->header()->setDefaultAlignment(Qt::AlignCenter);
    stations_->setMaximumHeight(110);
    layout->addWidget(stations_);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    chart_ = new ReplyTimeChart(this);
    layout->addWidget(chart_, 1);

    cmdReset_ = new QPushButton(QStringLiteral("清零"), this);
    cmdReset_->setObjectName(QStringLiteral("cmdReset"));
    layout->addWidget(cmdReset_, 0, Qt::AlignRight);
    connect(cmdReset_, &QPushButton::clicked, this, [this] {
        if (reset_) reset_();
    });

    // Set before refresh(), since fitColumns() measures the texts in the fonts the table has at
    // that moment.
    setFont(ConsoleFont::font(9));
    resize(780, 360);
    refresh({});
}

// Each column as wide as its widest cell or its header, with room on both sides: sized to the
// contents alone, the short Chinese headers ran into one another.
void frmStatistics::fitColumns()
{
    const QFontMetrics cells(stations_->font());
    const QFontMetrics heads(stations_->header()->font());
    for (int column = 0; column < stations_->columnCount(); ++column) {
        int widest = heads.horizontalAdvance(stations_->headerItem()->text(column));
        for (int row = 0; row < stations_->topLevelItemCount(); ++row) {
            widest = std::max(widest,
                              cells.horizontalAdvance(stations_->topLevelItem(row)->text(column)));
        }
        // A text 40 pixels wide gets 40 + 2 * 8 = 56.
        stations_->setColumnWidth(column, widest + 2 * kColumnPadding);
    }
}

void frmStatistics::refresh(const LinkStatistics& statistics)
{
    stations_->clear();
    for (const auto& [key, station] : statistics.stations()) {
        stations_->addTopLevelItem(new QTreeWidgetItem(
            row("COM" + QString::number(key.port), QString::number(key.station), station)));
    }
    const StationStatistics total = statistics.total();
    // With one station the sum would repeat its row; the chart and caption below use the total
    // either way.
    if (statistics.stations().size() > 1) {
        stations_->addTopLevelItem(new QTreeWidgetItem(row("合计", "", total)));
    }
    // Only after the rows are in, because it measures them.
    fitColumns();
    chart_->setCounts(total.histogram);
    summary_->setText(QStringLiteral("回复时间: 请求写完至回复最后字节读到, 主机时间 (USB 转换器"
                                     "另有延迟); 下图为全部回复时间的分布, 共 %1 次")
                          .arg(total.timed));
}

}  // namespace ktm

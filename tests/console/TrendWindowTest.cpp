// The trend window on its own series: the span shown and its figures, following the newest
// reading until zoomed, a wheel zoom and a pan, the line kept to the series' bound, the CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QLineSeries>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/frmTrend.h"
#include "tests/console/QtTestSupport.h"

namespace ktm {
namespace {

using test::qs;

constexpr std::int64_t kStartMs = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

class TrendWindow : public ::testing::Test {
protected:
    // Readings are one second apart, and `next` runs on across calls, so a later batch continues
    // where the earlier one stopped. The tenths follow `next`, not `i`: after add(10, 20.0),
    // add(5, 30.0) starts at 10 s with 30.1, since 10 % 3 is 1.
    void add(int n, double celsius)
    {
        for (int i = 0; i < n; ++i) {
            window.pointAdded(series.add(kStartMs + next * 1000, celsius + (next % 3) / 10.0));
            ++next;
        }
        window.flush();
    }
    // Declared before the window, which is built on it, so that it also outlives the window on
    // destruction.
    TrendSeries series{100};
    frmTrend window{series};
    int next = 0;
};

TEST_F(TrendWindow, FollowsTheReadingsAndSaysWhatTheShownSpanHolds)
{
    window.show();
    add(10, 20.0);  // 20.0, 20.1, 20.2, ...
    EXPECT_TRUE(window.following());
    EXPECT_EQ(window.shownFromMs(), kStartMs);
    EXPECT_EQ(window.shownToMs(), kStartMs + 9'000);
    // Ten readings are three rounds of 20.0, 20.1 and 20.2 plus one more 20.0: 200.9 in all, so
    // the mean is 20.09.
    EXPECT_EQ(window.spanText(),
              qs("显示范围: 最小 20.0 °C, 最大 20.2 °C, 平均 20.09 °C (10 个读数)"));

    // Both ends of the span count: the readings at 0 s and 1 s are in, which gives two readings
    // and a mean of 20.05.
    window.showSpan(kStartMs, kStartMs + 1'000);
    EXPECT_FALSE(window.following());
    EXPECT_EQ(window.spanText(),
              qs("显示范围: 最小 20.0 °C, 最大 20.1 °C, 平均 20.05 °C (2 个读数)"));
    add(5, 30.0);
    EXPECT_EQ(window.shownToMs(), kStartMs + 1'000) << "a zoomed view stays where it is";
    window.resetZoom();
    // The five later readings stand at 10 s to 14 s, so the reset has to take in what arrived
    // while the view was zoomed.
    EXPECT_EQ(window.shownToMs(), kStartMs + 14'000);
}

TEST_F(TrendWindow, WheelZoomsAndARightDragPans)
{
    window.resize(720, 420);
    window.show();
    add(60, 20.0);
    // The chart view takes its mouse on its viewport, as every scroll area does.
    QWidget& view = *test::child<QAbstractScrollArea>(window, "chart").viewport();
    const QPoint middle = view.rect().center();
    const std::int64_t before = window.shownToMs() - window.shownFromMs();
    QWheelEvent wheel(middle, view.mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_FALSE(window.following());
    const std::int64_t zoomed = window.shownToMs() - window.shownFromMs();
    EXPECT_LT(zoomed, before);
    const std::int64_t from = window.shownFromMs();
    QTest::mousePress(&view, Qt::RightButton, {}, middle);
    // A move has no button that caused it, so the held right button is passed in the buttons
    // argument, which is what marks the move as a drag.
    QMouseEvent move(QEvent::MouseMove, middle + QPoint(100, 0), view.mapToGlobal(middle),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::RightButton, {}, middle + QPoint(100, 0));
    EXPECT_LT(window.shownFromMs(), from) << "dragged right: earlier readings come into view";
    EXPECT_NEAR(static_cast<double>(window.shownToMs() - window.shownFromMs()),
                static_cast<double>(zoomed), 0.01 * static_cast<double>(zoomed));
}

TEST_F(TrendWindow, LineKeepsToTheSeriesBoundAndCsvHoldsIt)
{
    add(1'000, 20.0);
    EXPECT_LE(series.points().size(), 100U);
    EXPECT_EQ(static_cast<std::size_t>(window.line()->count()), series.points().size());
    // After 1000 readings into a bound of 100 the line still begins at the first one, so the
    // series may not make room by dropping its oldest point.
    EXPECT_EQ(window.line()->at(0).x(), static_cast<double>(kStartMs));

    // The process id keeps test runs going on at the same time from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("ktm-trend-" + std::to_string(::getpid()) + ".csv");
    std::string error;
    ASSERT_TRUE(window.exportCsv(path.string(), error)) << error;
    std::ifstream in(path);
    std::vector<std::string> rows;
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    // Removed before the checks, so that a failing ASSERT leaves no file behind.
    std::filesystem::remove(path);
    // One row more than the points, for the header. getline strips only the line feed, so the
    // carriage return stays in each row compared below.
    ASSERT_EQ(rows.size(), series.points().size() + 1);
    EXPECT_EQ(rows[0], "time,temperature_c\r");
    const QString first = QDateTime::fromMSecsSinceEpoch(kStartMs).toString(Qt::ISODateWithMs);
    // The first 23 characters are date and time to the millisecond, as in 2026-01-01T00:00:00.000.
    EXPECT_EQ(rows[1].substr(0, 23), first.left(23).toStdString());
    EXPECT_EQ(rows[1].substr(rows[1].find(',')), ",20\r");
    EXPECT_FALSE(window.exportCsv("/no/such/folder/trend.csv", error));
    EXPECT_NE(error.find("无法写入"), std::string::npos);
}

}  // namespace
}  // namespace ktm

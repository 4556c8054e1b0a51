#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ContinuousReader.h"
#include "console/TrendSeries.h"
#include "console/frmContinuousRead.h"

class QMenu;
class QWidget;

namespace ktm {

class CommandBindings;
class MessageBoxService;
class TickClock;
class Timer;
class frmTrend;

// Continuous reading in the console: the menu entries that start and stop it (in the
// monitor's context menu and the temperature frame's), the reader that clicks the read
// buttons at the interval, and the trend window that draws every temperature read meanwhile.
class ContinuousReading {
public:
    ContinuousReading(QWidget& window, CommandBindings& commands,
                      std::function<std::unique_ptr<Timer>()> makeTimer, const TickClock& clock,
                      MessageBoxService& messageBox);
    ~ContinuousReading();
    ContinuousReading(const ContinuousReading&) = delete;
    ContinuousReading& operator=(const ContinuousReading&) = delete;

    // "连续读取..." (or "停止连续读取" while it runs) and "趋势图...".
    void addMenuEntries(QMenu& menu);

    // Starts with this choice and shows the trend window; false for a choice out of range.
    bool start(const frmContinuousRead::Choice& choice);
    void stop();
    // At unload: the reading stops and the trend window closes, so that the program ends
    // with its main window.
    void detach();
    bool running() const { return reader_.running(); }
    // Asks for the choice; a dialog unless replaced. Nothing when cancelled.
    using Chooser = std::function<std::optional<frmContinuousRead::Choice>()>;
    void setChooser(Chooser chooser) { choose_ = std::move(chooser); }

    void showTrend();
    frmTrend* trendWindow() const { return trend_; }
    const TrendSeries& series() const { return series_; }

private:
    void addReading(double celsius);

    QWidget& window_;
    CommandBindings& commands_;
    const TickClock& clock_;
    MessageBoxService& messageBox_;
    std::int64_t epochOffsetUs_ = 0;
    ContinuousReader reader_;
    TrendSeries series_;
    frmContinuousRead::Choice last_;
    Chooser choose_;
    // Made at the first showing, a window of its own owned by the main window.
    frmTrend* trend_ = nullptr;
};

}  // namespace ktm

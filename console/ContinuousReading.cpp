/*
 * Ties the continuous reader to the window's buttons, the menus and the trend window. The reader
 * clicks real read buttons, so its requests take the same path as the operator's. CommandBindings
 * reports back through two hooks: onIdle moves the reader on, and onTemperature feeds the series
 * that the trend window draws. The series and the last choice live here, so they outlast a single
 * reading.
 */
#include "console/ContinuousReading.h"

#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "console/CommandBindings.h"
#include "console/frmTrend.h"
#include "link/PcapWriter.h"
#include "platform/MessageBoxService.h"
#include "platform/TickClock.h"

namespace ktm {

ContinuousReading::ContinuousReading(QWidget& window, CommandBindings& commands,
                                     std::function<std::unique_ptr<Timer>()> makeTimer,
                                     const TickClock& clock, MessageBoxService& messageBox)
    : window_(window),
      commands_(commands),
      clock_(clock),
      messageBox_(messageBox),
      epochOffsetUs_(PcapWriter::epochOffsetUs(clock)),
      reader_(std::move(makeTimer),
              {[this] { return commands_.busy(); }, [this] { return commands_.portOpen(); },
               [this](const std::string& button) {
                   auto* b = window_.findChild<QPushButton*>(QString::fromStdString(button));
                   // The flag is up just for the click itself, which is how CommandBindings tells
                   // the reader's requests from the operator's. If no button has this name nothing
                   // is sent, and the reader stops because the console is not busy afterwards.
                   commands_.setReading(true);
                   if (b != nullptr) b->click();
                   commands_.setReading(false);
               }})
{
    // The first choice offered is the first entry of the dialog's field list, which must therefore
    // not be empty.
    last_.buttons = {frmContinuousRead::fields().front().button};
    commands_.onIdle = [this] { reader_.idle(); };
    commands_.onTemperature = [this](double celsius) { addReading(celsius); };

    // The temperature's frame offers it too.
    if (auto* frame = window_.findChild<QGroupBox*>(QStringLiteral("Frame3"))) {
        // Qt emits customContextMenuRequested only under this policy.
        frame->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(frame, &QWidget::customContextMenuRequested, &window_,
                         [this, frame](const QPoint& at) {
                             QMenu menu(&window_);
                             addMenuEntries(menu);
                             menu.exec(frame->mapToGlobal(at));
                         });
    }
}

ContinuousReading::~ContinuousReading() = default;

void ContinuousReading::addMenuEntries(QMenu& menu)
{
    menu.addSeparator();
    // The entries are chosen when the menu is built, so a menu has to be filled afresh each time
    // it opens.
    if (reader_.running()) {
        menu.addAction(QStringLiteral("停止连续读取"), &window_, [this] { stop(); });
    } else {
        menu.addAction(QStringLiteral("连续读取..."), &window_, [this] {
            // The dialog is set up at first use, and only if setChooser has not supplied something
            // else. It reads last_ when it runs, so it opens with the choice of the reading
            // before.
            if (!choose_) {
                choose_ = [this]() -> std::optional<frmContinuousRead::Choice> {
                    frmContinuousRead dialog(last_, &window_);
                    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
                    return dialog.choice();
                };
            }
            if (const auto choice = choose_()) start(*choice);
        });
    }
    menu.addAction(QStringLiteral("趋势图..."), &window_, [this] { showTrend(); });
}

bool ContinuousReading::start(const frmContinuousRead::Choice& choice)
{
    // Stopping first tells the reader's listeners about the end of the old reading before the new
    // one begins.
    if (reader_.running()) reader_.stop();
    // Kept even if the reader then refuses it, so the next dialog starts from what was entered.
    last_ = choice;
    showTrend();
    return reader_.start(choice.intervalMs, choice.buttons);
}

void ContinuousReading::stop()
{
    reader_.stop();
}

void ContinuousReading::detach()
{
    reader_.stop();
    if (trend_ != nullptr) trend_->close();
}

void ContinuousReading::showTrend()
{
    // Created once with the main window as its parent, which deletes it. trend_ is not cleared on
    // closing, so later calls show the same window again.
    if (trend_ == nullptr) {
        trend_ = new frmTrend(series_, &window_);
        trend_->saveFailed = [this](const std::string& why) {
            messageBox_.show(why, MessageIcon::Information);
        };
    }
    trend_->show();
    trend_->raise();
}

// Every temperature read while the reading runs, the operator's own clicks too.
void ContinuousReading::addReading(double celsius)
{
    // Nothing here empties series_, so a second reading adds its points to those of the first.
    if (!reader_.running()) return;
    // The tick clock is shifted to epoch time before the division: 5,000,000 us with an offset of
    // 1,700,000,000,000,000 us gives 1,700,000,005,000 ms.
    const std::int64_t ms = (clock_.nowUs() + epochOffsetUs_) / 1000;
    // The point is stored whether or not the window exists yet. An existing window is also told if
    // the series was thinned by this point.
    const bool thinned = series_.add(ms, celsius);
    if (trend_ != nullptr) trend_->pointAdded(thinned);
}

}  // namespace ktm

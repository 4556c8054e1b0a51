/*
 * Composes the console window and runs its life cycle. The timers and the parts live as long as
 * the window, whereas the link and the session exist only from Form_Load to Form_Unload and are
 * lent to the parts through attach and detach. The flag loaded_ pairs each load with one unload,
 * whether that comes from closing or from destruction.
 */
#include "console/frmMain.h"

#include <QCloseEvent>
#include <QEventLoopLocker>
#include <QTimer>
#include <utility>

#include "console/AppIcon.h"
#include "console/AppIdentity.h"
#include "console/CommandBindings.h"
#include "console/ConsoleFont.h"
#include "console/ContinuousReading.h"
#include "console/Detection.h"
#include "console/PortPanel.h"
#include "console/WindowPlacement.h"
#include "link/Session.h"
#include "link/StoredGuards.h"
#include "link/cComm.h"
#include "platform/KeyState.h"
#include "platform/Timer.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {
constexpr int kReplyWaitMs = 300;
// The pause before a close that met a busy link is tried again.
constexpr int kCloseRetryMs = 20;
}  // namespace

frmMain::frmMain(ConsoleServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), ui(std::make_unique<Ui::frmMain>())
{
    ui->setupUi(this);
    setWindowTitle(AppIdentity::mainWindowCaption());
    setWindowIcon(AppIcon::icon());
    // A fixed single border: a close box only, no minimize or maximize box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    ConsoleFont::applyToForm(*this);

    Timer1 = services_.makeTimer();
    Timer1->setEnabled(false);
    Timer1->setInterval(kReplyWaitMs);
    timerPCComm = services_.makeTimer();
    timerPCComm->setEnabled(false);

    // The parts are made in the order in which they borrow each other: the commands take the
    // monitor, detection takes the monitor, ports and commands, and the reading takes the
    // commands. The members are declared in the same order, so destruction runs backwards and
    // borrowers go first.
    monitor_ = std::make_unique<TrafficMonitor>(*this, *ui->txtMonitor, *ui->Command23,
                                                services_.messageBox, services_.clock);
    // Through the callback the port panel can ask at any moment whether a close is waiting for the
    // link.
    ports_ = std::make_unique<PortPanel>(*this, *ui, services_.settings, services_.messageBox,
                                         portMap_, [this] { return closePending_; });
    commands_ =
        std::make_unique<CommandBindings>(*this, *ui, services_.settings, services_.messageBox,
                                          portMap_, *monitor_, AllowMonitor, services_.makeTimer);
    detection_ =
        std::make_unique<Detection>(*this, *ui, services_.eventPump, services_.clock,
                                    services_.makeTimer, *Timer1, *monitor_, *ports_, *commands_);
    reading_ = std::make_unique<ContinuousReading>(*this, *commands_, services_.makeTimer,
                                                   services_.clock, services_.messageBox);
    monitor_->setMenuExtension([this](QMenu& menu) { reading_->addMenuEntries(menu); });
}

frmMain::~frmMain()
{
    // Covers a window destroyed without being closed; after a close loaded_ is false and nothing
    // is unloaded twice.
    if (loaded_) Form_Unload();
}

void frmMain::setVisible(bool visible)
{
    // A close clears loaded_, so showing the window again afterwards loads it anew.
    if (visible && !loaded_) {
        // Loading lets events run while network ports connect: the splash may close meanwhile,
        // and the program must not end for want of a window before this one shows.
        const QEventLoopLocker keepRunning;
        // Set before Form_Load, which lets events run: another show arriving meanwhile must not
        // start a second load.
        loaded_ = true;
        Form_Load();
        WindowPlacement::centreOnScreen(*this);
        QWidget::setVisible(visible);
        return;
    }
    QWidget::setVisible(visible);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (linkWait_.running()) {
        // The link is inside a wait of a network port: it is closed once that wait is over.
        event->ignore();
        // The exchange answers the old flag, so one retry is pending however often a close is
        // asked for during the wait. The retry clears the flag and calls close(), which comes back
        // here and arms the next one if the link is still waiting.
        if (!std::exchange(closePending_, true)) {
            QTimer::singleShot(kCloseRetryMs, this, [this] {
                closePending_ = false;
                close();
            });
        }
        return;
    }
    if (loaded_) {
        // Cleared before the unload, so that a close arriving during it does not unload again.
        loaded_ = false;
        Form_Unload();
    }
    event->accept();
}

void frmMain::Form_Load()
{
    // Holding Ctrl while the window loads unlocks the automatic sending interval's buttons.
    if (services_.keyState.isCtrlDown()) {
        ui->Command26->setEnabled(true);
        ui->Command27->setEnabled(true);
    }
    AllowMonitor = true;
    // The map is read afresh at each load and has to be filled before the serial library is made
    // from it.
    portMap_ = PortMap::fromSettings(services_.settings);
    oComm =
        std::make_unique<cComm>(services_.makeSerialLibrary(portMap_, linkWait_), services_.clock);
    // The reply path: the link's announcements restart Timer1, whose tick takes the reply.
    session_ = std::make_unique<Session>(
        *oComm, *Timer1, [this] { return StoredGuards::load(services_.settings).resetGuard; });
    // The parts are handed references to the link and the session, so both must exist by now.
    commands_->attach(*oComm, *session_);
    monitor_->attach(*session_);
    detection_->attach(*oComm, *session_);
    ports_->attach(*oComm);
    ports_->selectLineDefaults();
    oComm->InitObject(*timerPCComm);
    // Stands last because events may run while network ports connect; by then the link has its
    // poll timer and the parts are attached.
    ports_->load();
}

void frmMain::Form_Unload()
{
    // Users are stopped before what they use: the continuous reading first, then the link's port
    // and the reply timer, then the parts let go of the session and the link.
    reading_->detach();
    if (oComm) oComm->CloseComm();
    Timer1->setEnabled(false);
    detection_->detach();
    monitor_->detach();
    commands_->detach();
    ports_->detach();
    // The session was built on the link, so it is destroyed before it.
    session_.reset();
    oComm.reset();
}

void frmMain::AppendMonitor(const std::string& text)
{
    monitor_->AppendMonitor(text);
}

std::string frmMain::monitorText() const
{
    return monitor_->monitorText();
}

int frmMain::pendingRequest() const
{
    return commands_->pendingRequest();
}

void frmMain::setSaveFileChooser(TrafficMonitor::SaveFileChooser chooser)
{
    monitor_->setSaveFileChooser(std::move(chooser));
}

QMenu* frmMain::createMonitorMenu(QWidget* parent)
{
    return monitor_->createMonitorMenu(parent);
}

void frmMain::showStatistics()
{
    monitor_->showStatistics();
}

frmStatistics* frmMain::statisticsWindow() const
{
    return monitor_->statisticsWindow();
}

const FrameRecord* frmMain::frames() const
{
    return monitor_->frames();
}

}  // namespace ktm

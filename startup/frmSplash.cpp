#include "startup/frmSplash.h"

#include <QMouseEvent>
#include <QPainter>

#include "console/AppIdentity.h"
#include "console/ConsoleFont.h"
#include "console/WindowPlacement.h"
#include "platform/ShellOpen.h"
#include "platform/Timer.h"
#include "startup/Module1.h"
#include "startup/SplashPicture.h"
#include "ui_frmSplash.h"

namespace ktm {

namespace {
constexpr int kTickMs = 100;
constexpr std::int32_t kShowConsoleTick = 15;
constexpr std::int32_t kUnloadTick = 20;

void setTextColor(QWidget& w, const QColor& color)
{
    QPalette pal = w.palette();
    pal.setColor(QPalette::WindowText, color);
    w.setPalette(pal);
}
}  // namespace

frmSplash::frmSplash(SplashServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), ui(std::make_unique<Ui::frmSplash>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    // Qt leaves splash windows out of the last-window count; this one counts, so that closing
    // it before the console is shown ends the program.
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(size());
    ConsoleFont::applyToForm(*this);

    ui->labURL->setText(AppIdentity::makerHost());
    ui->labURL->adjustSize();

    // Clicks on the frame and the product line do nothing; moves over them are their own.
    for (QWidget* w : {static_cast<QWidget*>(ui->Frame1), static_cast<QWidget*>(ui->Label1),
                       static_cast<QWidget*>(ui->labURL)}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }

    Timer1 = services_.makeTimer();
    Timer1->setEnabled(false);
    Timer1->setInterval(kTickMs);
    Timer1->connect([this] { Timer1_Timer(); });
}

frmSplash::~frmSplash() = default;

void frmSplash::setVisible(bool visible)
{
    if (visible && !loaded_) {
        loaded_ = true;
        Form_Load();
        WindowPlacement::centreOnScreen(*this);
    }
    QWidget::setVisible(visible);
    // Splash windows are not always activated by the desktop; showing counts as activation.
    if (visible) Form_Activate();
}

void frmSplash::Form_Load()
{
    ui->Label1->setText(QString::fromUtf8("KTM27QX 温度变送模块调试软件 Borvane") +
                        QLatin1Char(' ') + QString::fromUtf8(AppIdentity::kVersion));
}

void frmSplash::Form_Activate()
{
    // An activation queued before the window was unloaded arrives too late to count.
    if (!isVisible()) return;
    // Switching an enabled timer on again would restart its count; only a change counts.
    if (Timer1->isEnabled() != Module1::SplashEnabled) Timer1->setEnabled(Module1::SplashEnabled);
}

void frmSplash::Timer1_Timer()
{
    ++ticks_;
    if (ticks_ == kShowConsoleTick) {
        Module1::SplashEnabled = false;
        // Loading the console may open a modal box whose event loop goes on ticking this
        // timer; nothing of this window is touched after the call.
        services_.showConsole();
        return;
    }
    if (ticks_ == kUnloadTick) {
        Timer1->setEnabled(false);
        ticks_ = 0;
        unload();
    }
}

void frmSplash::Form_Click()
{
    Timer1->setEnabled(false);
    unload();
}

void frmSplash::unload()
{
    close();
}

void frmSplash::labURL_Click()
{
    services_.shell.openAddress(AppIdentity::makerUrl().toStdString());
}

void frmSplash::labURL_MouseMove()
{
    setTextColor(*ui->labURL, Qt::blue);
}

void frmSplash::Frame1_MouseMove()
{
    setTextColor(*ui->labURL, Qt::black);
}

bool frmSplash::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) Form_Activate();
    return QWidget::event(event);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool mouseButton = type == QEvent::MouseButtonPress ||
                             type == QEvent::MouseButtonRelease ||
                             type == QEvent::MouseButtonDblClick;
    if (watched == ui->labURL) {
        if (type == QEvent::MouseMove) labURL_MouseMove();
        if (type == QEvent::MouseButtonPress) urlPressed_ = true;
        if (type == QEvent::MouseButtonRelease && urlPressed_) {
            urlPressed_ = false;
            const auto* me = static_cast<QMouseEvent*>(event);
            if (ui->labURL->rect().contains(me->position().toPoint())) labURL_Click();
        }
        return mouseButton || type == QEvent::MouseMove;
    }
    if (watched == ui->Frame1 && type == QEvent::MouseMove) Frame1_MouseMove();
    if (watched == ui->Frame1 || watched == ui->Label1) {
        return mouseButton || type == QEvent::MouseMove;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSplash::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    if (picture_.isNull() || picture_.devicePixelRatio() != dpr) {
        picture_ = SplashPicture::render(size(), dpr);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), picture_);
}

void frmSplash::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) Form_Click();
}

}  // namespace ktm

#include "console/frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QScreen>

#include "console/AppIcon.h"
#include "console/AppIdentity.h"
#include "console/ConsoleFont.h"
#include "platform/Timer.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {
constexpr int kReplyWaitMs = 300;
constexpr const char* kChooseText = "请选择";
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

    // The editable lists invite a pick without holding one.
    for (QComboBox* list : {ui->LEDMS, ui->protocol}) {
        list->setCurrentIndex(-1);
        list->setEditText(QString::fromUtf8(kChooseText));
    }

    Timer1 = services_.makeTimer();
    Timer1->setEnabled(false);
    Timer1->setInterval(kReplyWaitMs);
    timerPCComm = services_.makeTimer();
    timerPCComm->setEnabled(false);
}

frmMain::~frmMain()
{
    if (loaded_) Form_Unload();
}

void frmMain::setVisible(bool visible)
{
    if (visible && !loaded_) {
        loaded_ = true;
        Form_Load();
        if (const QScreen* s = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::setVisible(visible);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (loaded_) {
        loaded_ = false;
        Form_Unload();
    }
    event->accept();
}

void frmMain::Form_Load() { AllowMonitor = true; }

void frmMain::Form_Unload() {}

}  // namespace ktm

#include "console/frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <limits>
#include <string>

#include "console/AppIcon.h"
#include "console/AppIdentity.h"
#include "console/ConsoleFont.h"
#include "console/PortAdvice.h"
#include "console/WindowPlacement.h"
#include "link/cComm.h"
#include "platform/KeyState.h"
#include "platform/MessageBoxService.h"
#include "platform/SettingsStore.h"
#include "platform/Timer.h"
#include "protocol/NumberText.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {
constexpr int kReplyWaitMs = 300;
constexpr int kOpenRefused = 1;  // OpenComm: the library refused to open or configure
constexpr const char* kChooseText = "请选择";
constexpr std::string_view kConfig = "Config";
constexpr std::string_view kComPortKey = "ComPort";
constexpr std::string_view kBaudrateKey = "Baudrate";
constexpr const char* kPortPrefix = "COM";

// Digits only, as an int; nothing for any other text or a number too large.
std::optional<int> wholeNumber(std::string_view text)
{
    const auto n = NumberText::parseWholeNumber(text);
    if (!n || *n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*n);
}

// A stored list position; nothing when none is stored or it is no position.
std::optional<int> position(const std::optional<std::string>& text)
{
    return text ? wholeNumber(*text) : std::nullopt;
}

// The port number of an entry "COM<n>"; nothing for any other text.
std::optional<int> portOfEntry(const QString& entry)
{
    const QLatin1String prefix(kPortPrefix);
    if (!entry.startsWith(prefix)) return std::nullopt;
    return wholeNumber(entry.mid(prefix.size()).toStdString());
}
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

    connect(ui->cmdOpenPort, &QPushButton::clicked, this, [this] { cmdOpenPort_Click(); });
    connect(ui->cmdClosePort, &QPushButton::clicked, this, [this] { cmdClosePort_Click(); });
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
        WindowPlacement::centreOnScreen(*this);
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

void frmMain::Form_Load()
{
    // Holding Ctrl while the window loads unlocks the automatic sending interval's buttons.
    if (services_.keyState.isCtrlDown()) {
        ui->Command26->setEnabled(true);
        ui->Command27->setEnabled(true);
    }
    AllowMonitor = true;
    portMap_ = PortMap::fromSettings(services_.settings);
    oComm = std::make_unique<cComm>(services_.makeSerialLibrary(portMap_), services_.clock);
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    oComm->InitObject(*timerPCComm);
    SetButtonState();

    std::vector<std::int32_t> ports;
    const int count = oComm->GetComPortList(ports);
    ui->ComboPort->clear();
    if (count <= 0) {
        services_.messageBox.show("未发现串口!", MessageIcon::Information, "警告");
    } else {
        fillPortList(ports, count);
    }
    restoreBaudrate();
}

// The stored position is the one opened last, among the ports found then. Nothing stored, a
// text that is no position, or a position past the list selects nothing. A stored 0 is the
// first entry: the default of 0 applies only when nothing is stored, so opening the first
// port is remembered like any other.
void frmMain::fillPortList(const std::vector<std::int32_t>& ports, int count)
{
    for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i) {
        ui->ComboPort->addItem(QLatin1String(kPortPrefix) + QString::number(ports[i]));
    }
    // The list picks its first entry by itself when filled; a restore picks or clears.
    const auto stored = position(services_.settings.value(kConfig, kComPortKey));
    const bool valid = stored && *stored < ui->ComboPort->count();
    ui->ComboPort->setCurrentIndex(valid ? *stored : -1);
}

// A first run, or a stored value that is no position of the list, selects "300".
void frmMain::restoreBaudrate()
{
    const auto stored = position(services_.settings.value(kConfig, kBaudrateKey));
    const bool valid = stored && *stored < ui->Combt->count();
    ui->Combt->setCurrentIndex(valid ? *stored : 0);
}

void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    if (!oComm || ui->ComboPort->currentText().isEmpty()) return;
    const auto port = portOfEntry(ui->ComboPort->currentText());
    if (!port) return;
    // A rate that is no number opens nothing (the link refuses rate 0) but is still saved.
    const int rate = wholeNumber(ui->Combt->currentText().toStdString()).value_or(0);
    const int result =
        oComm->OpenComm(*port, rate, ui->StopBit->currentIndex(), ui->Parity->currentIndex());
    SetButtonState();
    services_.settings.setValue(kConfig, kComPortKey,
                                std::to_string(ui->ComboPort->currentIndex()));
    services_.settings.setValue(kConfig, kBaudrateKey, std::to_string(ui->Combt->currentIndex()));
    if (oComm->PortOpen()) {
        ui->Command1->setEnabled(false);
        ui->Combt->setEnabled(false);
        ui->StopBit->setEnabled(false);
        ui->Parity->setEnabled(false);
    } else if (result == kOpenRefused) {
        explainOpenFailure(*port);
    }
}

// Only reasons the operator can remove are told; other refusals stay silent.
void frmMain::explainOpenFailure(int port)
{
    const std::string device =
        portMap_.devicePath(port).value_or(kPortPrefix + std::to_string(port));
    if (const auto advice = PortAdvice::forOpenFailure(oComm->LastError(), device)) {
        services_.messageBox.show(*advice, MessageIcon::Information, "警告");
    }
}

void frmMain::cmdClosePort_Click()
{
    if (!oComm) return;
    oComm->CloseComm();
    SetButtonState();
    ui->Command1->setEnabled(true);
    ui->Combt->setEnabled(true);
    ui->StopBit->setEnabled(true);
    ui->Parity->setEnabled(true);
}

void frmMain::Form_Unload()
{
    if (oComm) oComm->CloseComm();
    oComm.reset();
}

}  // namespace ktm

#include "console/frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoopLocker>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "console/AppIcon.h"
#include "console/AppIdentity.h"
#include "console/CircleShape.h"
#include "console/CommandOutcome.h"
#include "console/CommandTable.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleWording.h"
#include "console/PortAdvice.h"
#include "console/ReplyRenderer.h"
#include "console/WindowPlacement.h"
#include "console/frmStatistics.h"
#include "detect/cAutoComm.h"
#include "link/FrameCsv.h"
#include "link/PcapWriter.h"
#include "link/PortInspector.h"
#include "link/SerialCatalogue.h"
#include "link/Session.h"
#include "link/StoredGuards.h"
#include "link/cComm.h"
#include "platform/EventPump.h"
#include "platform/KeyState.h"
#include "platform/MessageBoxService.h"
#include "platform/SettingsStore.h"
#include "platform/Timer.h"
#include "protocol/NumberText.h"
#include "protocol/ReplyDecoder.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {
constexpr int kReplyWaitMs = 300;
constexpr int kCloseRetryMs = 20;
constexpr const char* kChooseText = "请选择";
constexpr std::string_view kConfig = "Config";
constexpr std::string_view kComPortKey = "ComPort";
constexpr std::string_view kComPortNameKey = "ComPortName";
constexpr std::string_view kBaudrateKey = "Baudrate";
constexpr const char* kPortPrefix = "COM";
constexpr int kBaud43000 = 8;  // bt: the module's code for a rate the PC side cannot use
constexpr int kBaud9600 = 5;
constexpr const char* kNotAnswer = "应答与本次请求不符";
constexpr const char* kUnusablePorts = "下列串口存在但无法打开，未列入串口列表：";

bool writeFile(const std::string& path, const std::string& content, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.close();
    if (!out) error = path + ": 无法写入";
    return static_cast<bool>(out);
}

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

    // The monitor grows for the whole run: no undo history behind it.
    ui->txtMonitor->setUndoRedoEnabled(false);
    ui->txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->txtMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(createMonitorMenu(this));
        menu->exec(ui->txtMonitor->mapToGlobal(at));
    });

    Timer1 = services_.makeTimer();
    Timer1->setEnabled(false);
    Timer1->setInterval(kReplyWaitMs);
    timerPCComm = services_.makeTimer();
    timerPCComm->setEnabled(false);

    connect(ui->cmdOpenPort, &QPushButton::clicked, this, [this] { cmdOpenPort_Click(); });
    connect(ui->cmdClosePort, &QPushButton::clicked, this, [this] { cmdClosePort_Click(); });
    connect(ui->Command23, &QPushButton::clicked, this, [this] { Command23_Click(); });
    connect(ui->Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(ui->bt, &QComboBox::currentIndexChanged, this, [this] { bt_Click(); });
    bindCommands();
}

frmMain::~frmMain()
{
    if (loaded_) Form_Unload();
}

void frmMain::setVisible(bool visible)
{
    if (visible && !loaded_) {
        // Loading lets events run while network ports connect: the splash may close meanwhile,
        // and the program must not end for want of a window before this one shows.
        const QEventLoopLocker keepRunning;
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
        if (!std::exchange(closePending_, true)) {
            QTimer::singleShot(kCloseRetryMs, this, [this] {
                closePending_ = false;
                close();
            });
        }
        return;
    }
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
    oAC = std::make_unique<cAutoComm>(services_.eventPump);
    oComm =
        std::make_unique<cComm>(services_.makeSerialLibrary(portMap_, linkWait_), services_.clock);
    // The reply path: the link's announcements restart Timer1, whose tick takes the reply.
    session_ = std::make_unique<Session>(
        *oComm, *Timer1, [this] { return StoredGuards::load(services_.settings).resetGuard; });
    session_->expect(CommandTable::expectationOf(PendingRequest));
    session_->Replied.connect([this](const SessionOutcome& reply) { HandleResponse(reply); });
    session_->Recorded.connect([this] { refreshStatistics(); });
    // The search writes and reads through the link itself: its frames are kept here.
    oComm->OnSend.connect([this](ByteView frame) {
        if (searching_) recordSearchFrame(true, frame);
    });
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
    explainUnusablePorts();
    restoreBaudrate();
}

// Ports whose device exists but could not be opened are left out of the list; the operator
// is told which, grouped by reason, for the reasons the operator can remove (a missing group
// membership looks like a missing adapter otherwise).
void frmMain::explainUnusablePorts()
{
    // Ports with the same remedy are named together: one group to join, one program to close.
    using Key = std::tuple<PortDiagnosis::Kind, std::string, std::string, int, std::string>;
    std::map<Key, std::pair<PortDiagnosis, std::string>> groups;
    for (const auto& [port, why] : oComm->ProbeDetails()) {
        const auto path = portMap_.devicePath(port);
        std::string name = kPortPrefix + std::to_string(port);
        if (path) name += " (" + *path + ")";
        const PortDiagnosis d = PortInspector::diagnose(path.value_or(""), why);
        // A device that fails at once is nothing the operator can remove.
        if (d.kind == PortDiagnosis::Kind::None || d.kind == PortDiagnosis::Kind::Vanished) {
            continue;
        }
        auto& [first, names] =
            groups[Key{d.kind, d.group, d.holder.program, d.holder.pid, d.hostAndPort}];
        if (names.empty()) first = d;
        names += (names.empty() ? "" : "、") + name;
    }
    std::string text;
    for (const auto& [key, group] : groups) {
        if (const auto advice = PortAdvice::forDiagnosis(group.first, group.second)) {
            text += "\n" + *advice;
        }
    }
    if (!text.empty()) {
        services_.messageBox.show(kUnusablePorts + text, MessageIcon::Information, "警告");
    }
}

// The stored position is the one opened last, among the ports found then. Nothing stored, a
// text that is no position, or a position past the list selects nothing. A stored 0 is the
// first entry: the default of 0 applies only when nothing is stored, so opening the first
// port is remembered like any other.
void frmMain::fillPortList(const std::vector<std::int32_t>& ports, int count)
{
    // Each entry's tooltip: the adapter's stable name and product, where the system knows them.
    const std::vector<SerialDeviceInfo> devices = SerialCatalogue::list();
    for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i) {
        ui->ComboPort->addItem(QLatin1String(kPortPrefix) + QString::number(ports[i]));
        const auto path = portMap_.devicePath(ports[i]);
        const auto device = path ? SerialCatalogue::find(devices, *path) : std::nullopt;
        if (device && !device->tooltip().empty()) {
            ui->ComboPort->setItemData(ui->ComboPort->count() - 1,
                                       QString::fromStdString(device->tooltip()), Qt::ToolTipRole);
        }
    }
    // The list picks its first entry by itself when filled; a restore picks or clears.
    const auto stored = position(services_.settings.value(kConfig, kComPortKey));
    const bool valid = stored && *stored < ui->ComboPort->count();
    int at = valid ? *stored : -1;
    // The position counts among the ports found when it was saved: when a port has gone since,
    // it points at another one. The saved name finds the port opened, wherever it stands now.
    const auto name = services_.settings.value(kConfig, kComPortNameKey);
    if (name && !name->empty() && (at < 0 || ui->ComboPort->itemText(at).toStdString() != *name)) {
        at = ui->ComboPort->findText(QString::fromStdString(*name));
    }
    ui->ComboPort->setCurrentIndex(at);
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
    services_.settings.setValue(kConfig, kComPortNameKey,
                                ui->ComboPort->currentText().toStdString());
    services_.settings.setValue(kConfig, kBaudrateKey, std::to_string(ui->Combt->currentIndex()));
    if (oComm->PortOpen()) {
        ui->Command1->setEnabled(false);
        ui->Combt->setEnabled(false);
        ui->StopBit->setEnabled(false);
        ui->Parity->setEnabled(false);
    } else if (result == static_cast<int>(cComm::OpenResult::Refused)) {
        explainOpenFailure(*port);
    }
}

// Only reasons the operator can remove are told; other refusals stay silent.
void frmMain::explainOpenFailure(int port)
{
    const std::string device =
        portMap_.devicePath(port).value_or(kPortPrefix + std::to_string(port));
    const PortDiagnosis d = PortInspector::diagnose(device, oComm->lastErrorDetail());
    if (d.kind == PortDiagnosis::Kind::Vanished || closePending_) return;
    if (const auto advice = PortAdvice::forDiagnosis(d, device)) {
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
    Timer1->setEnabled(false);
    if (searchTimer_) searchTimer_->setEnabled(false);
    // The window may close while the engine lets pending events run in the middle of an
    // attempt: it is detached at once and destroyed with the window, not under its own feet.
    if (oAC) {
        oAC->Detach();
        retiredAC_ = std::move(oAC);
    }
    searching_ = false;
    if (statistics_) statistics_->close();
    session_.reset();
    oComm.reset();
}

// ---- Commands: every button that talks to the module ----

void frmMain::bindCommands()
{
    for (const CommandEntry& command : CommandTable::all()) {
        auto* button = findChild<QPushButton*>(
            QString::fromUtf8(command.button.data(), command.button.size()));
        if (button == nullptr) continue;
        connect(button, &QPushButton::clicked, this, [this, &command] { runCommand(command); });
    }
}

void frmMain::runCommand(const CommandEntry& command)
{
    const std::string address = ui->Slaveaddr->text().toStdString();
    std::string source;
    int position = -1;
    const QString fieldName =
        QString::fromUtf8(NameOf(command.field).data(), NameOf(command.field).size());
    if (command.field != Field::None) {
        if (auto* box = findChild<QLineEdit*>(fieldName)) source = box->text().toStdString();
        if (auto* list = findChild<QComboBox*>(fieldName)) position = list->currentIndex();
    }

    const CommandOutcome out = CommandOutcome::of(
        command, {address, source, position, StoredGuards::load(services_.settings)});
    if (out.refusal) {
        const ConsoleWording::Message message = ConsoleWording::refusal(*out.refusal);
        services_.messageBox.show(message.text, message.icon);
        return;
    }
    if (out.pendingRequest) setPendingRequest(codeOf(*out.pendingRequest));
    for (const FieldUpdate& update : out.fieldUpdates) applyUpdate(update);
    if (out.request) SendCommand(*out.request);
}

void frmMain::applyUpdate(const FieldUpdate& update)
{
    const QString name =
        QString::fromUtf8(NameOf(update.field).data(), NameOf(update.field).size());
    if (const auto* text = std::get_if<std::string>(&update.value)) {
        if (auto* box = findChild<QLineEdit*>(name)) box->setText(QString::fromStdString(*text));
    } else if (const auto* pos = std::get_if<ListPosition>(&update.value)) {
        if (auto* list = findChild<QComboBox*>(name)) {
            list->setCurrentIndex(pos->position);
            if (pos->position < 0 && list->isEditable()) {
                list->setEditText(QString::fromUtf8(kChooseText));
            }
        }
    } else if (const auto* fill = std::get_if<FillColour>(&update.value)) {
        if (auto* shape = findChild<CircleShape*>(name)) {
            shape->setFillColor(fill->rgb
                                    ? QColor(fill->rgb->red, fill->rgb->green, fill->rgb->blue)
                                    : palette().color(QPalette::Button));
        }
    }
}

// ---- Request dispatch, reply path and the monitor ----

void frmMain::setPendingRequest(int code)
{
    PendingRequest = code;
    if (session_) session_->expect(CommandTable::expectationOf(code));
}

void frmMain::SendCommand(const Bytes& frame)
{
    // A new command supersedes the request in flight, even when nothing goes out.
    const Session::SendResult sent =
        session_ ? session_->send(frame) : Session::SendResult::PortClosed;
    if (sent == Session::SendResult::PortClosed) {
        services_.messageBox.show("串口未打开!", MessageIcon::Information);
        return;
    }
    if (sent == Session::SendResult::WriteFailed) {
        // Nothing went out (the adapter vanished, the line is stuck): say so, log no send. A
        // device that has gone is told once; the commands after it try to open it again.
        const std::string device = portMap_.devicePath(oComm->Port()).value_or("");
        const PortDiagnosis d = PortInspector::diagnose(device, oComm->lastErrorDetail());
        const bool gone =
            d.kind == PortDiagnosis::Kind::Vanished || d.kind == PortDiagnosis::Kind::ServerClosed;
        if (!gone || !goneReported_) {
            services_.messageBox.show(PortAdvice::forSendFailure(d, device),
                                      MessageIcon::Information);
        }
        goneReported_ = gone;
        return;
    }
    goneReported_ = false;
    if (AllowMonitor) AppendMonitor("发送: \r\n" + GetHEXString(frame));
}

void frmMain::AppendMonitor(const std::string& text)
{
    // Only the new entry is laid out; the log is never copied. The box holds CR LF as a
    // line break.
    QString entry = QString::fromStdString(text);
    entry.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    entry += QLatin1Char('\n');
    QTextCursor end(ui->txtMonitor->document());
    end.movePosition(QTextCursor::End);
    end.insertText(entry);
    ui->txtMonitor->setTextCursor(end);
    ui->txtMonitor->ensureCursorVisible();
}

std::string frmMain::monitorText() const
{
    QString text = ui->txtMonitor->toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text.toStdString();
}

// The session took the reply the console's way (OnComm, then Timer1's full interval) and
// judged it against the request in flight.
void frmMain::HandleResponse(const SessionOutcome& reply)
{
    using Kind = SessionOutcome::Kind;
    // More than the link holds is no reply: said in the monitor, without the bytes.
    if (reply.overlong) {
        if (AllowMonitor) {
            AppendMonitor("接收数据过多：连续超过 " + std::to_string(cComm::kReceiveBufferSize) +
                          " 字节且无停顿，已丢弃。线路上可能有设备在不停发送。");
        }
        return;
    }
    if (reply.kind == Kind::CrcFailure) return;  // dropped without a trace

    for (const FieldUpdate& update : ReplyRenderer::render(reply.decoded)) applyUpdate(update);
    if (reply.decoded.resetConfirmed) services_.messageBox.show("复位成功", MessageIcon::None);

    if (AllowMonitor) {
        AppendMonitor("接收: \r\n" + GetHEXString(reply.reply));
        if (reply.kind == Kind::Unexpected) AppendMonitor(kNotAnswer);
        if (reply.kind == Kind::Exception) {
            const std::uint8_t code = reply.decoded.exceptionCode.value_or(0);
            AppendMonitor("模块异常应答: " + Hex2(code) + " " + ConsoleWording::exception(code));
        }
    }
}

void frmMain::Command23_Click()
{
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
    // The saved frames cover what the monitor shows.
    if (session_) session_->frames().clear();
}

// ---- The monitor's context menu: saving and the statistics ----

const FrameRecord* frmMain::frames() const
{
    return session_ ? &session_->frames() : nullptr;
}

QMenu* frmMain::createMonitorMenu(QWidget* parent)
{
    QMenu* menu = ui->txtMonitor->createStandardContextMenu();
    menu->setParent(parent, menu->windowFlags());
    menu->addSeparator();
    const std::pair<const char*, MonitorExport> saves[] = {{"保存为文本...", MonitorExport::Text},
                                                           {"保存为 CSV...", MonitorExport::Csv},
                                                           {"保存为 pcap...", MonitorExport::Pcap}};
    for (const auto& [label, format] : saves) {
        menu->addAction(QString::fromUtf8(label), this, [this, f = format] { saveMonitor(f); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("统计..."), this, [this] { showStatistics(); });
    return menu;
}

void frmMain::saveMonitor(MonitorExport format)
{
    if (!chooseSaveFile_) {
        chooseSaveFile_ = [this](MonitorExport f) -> std::optional<std::string> {
            const QString filter = f == MonitorExport::Text ? QStringLiteral("文本文件 (*.txt)")
                                   : f == MonitorExport::Csv ? QStringLiteral("CSV 文件 (*.csv)")
                                                             : QStringLiteral("pcap 文件 (*.pcap)");
            const QString path =
                QFileDialog::getSaveFileName(this, QStringLiteral("保存"), QString(), filter);
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    }
    if (const auto path = chooseSaveFile_(format)) exportMonitor(format, *path);
}

bool frmMain::exportMonitor(MonitorExport format, const std::string& path)
{
    static const FrameRecord kNone;
    const FrameRecord& record = session_ ? session_->frames() : kNone;
    std::string error;
    bool ok = false;
    switch (format) {
        case MonitorExport::Text:
            ok = writeFile(path, monitorText(), error);
            break;
        case MonitorExport::Csv:
            ok = writeFile(path, FrameCsv::of(record), error);
            break;
        case MonitorExport::Pcap:
            ok = PcapWriter::save(record, path, PcapWriter::epochOffsetUs(services_.clock), error);
            break;
    }
    if (!ok) services_.messageBox.show("保存失败: " + error, MessageIcon::Information);
    return ok;
}

void frmMain::showStatistics()
{
    if (statistics_ == nullptr) {
        statistics_ = new frmStatistics(
            [this] {
                if (session_) session_->resetStatistics();
                refreshStatistics();
            },
            this);
    }
    statistics_->show();
    statistics_->raise();
    refreshStatistics();
}

void frmMain::refreshStatistics()
{
    if (statistics_ == nullptr || !statistics_->isVisible()) return;
    statistics_->refresh(session_ ? session_->statistics() : LinkStatistics{});
}

void frmMain::recordSearchFrame(bool sent, ByteView frame)
{
    using D = CapturedFrame::Direction;
    using S = CapturedFrame::Status;
    session_->frames().add({services_.clock.nowUs(), sent ? D::Sent : D::Received, oComm->Port(),
                            Bytes(frame.begin(), frame.end()), sent ? S::Request : S::Answer,
                            sent ? "search probe" : "search answer"});
}

// The PC side cannot use 43000 baud; the list offers it only because the module's codes do.
void frmMain::bt_Click()
{
    if (ui->bt->currentIndex() == kBaud43000) ui->bt->setCurrentIndex(kBaud9600);
}

// ---- Auto-detection ----

void frmMain::Command1_Click()
{
    if (!oComm) return;
    ui->CH1->setText(QStringLiteral(" "));
    ui->just1->setText(QStringLiteral(" "));
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    ui->bt->setCurrentIndex(0);
    const Bytes probe = cAutoComm::ProbeFrame();
    ui->Command1->setEnabled(false);
    setPendingRequest(-1);
    // The engine and the timer of the last search are released here, outside their own events.
    retiredAC_.reset();
    searchTimer_ = services_.makeTimer();
    oAC = std::make_unique<cAutoComm>(services_.eventPump);
    connectDetection();
    searching_ = true;
    session_->setStandAside(true);
    oAC->InitComm(*oComm, *searchTimer_, probe);
    oAC->StartAutoDetect();
}

void frmMain::connectDetection()
{
    oAC->StartDetect.connect([this](int port, int rate) { oAC_StartDetect(port, rate); });
    oAC->EndDetect.connect([this](int port, int rate, bool ok) { oAC_EndDetect(port, rate, ok); });
    oAC->RecvData.connect([this](const Bytes& data, bool& go) { oAC_RecvData(data, go); });
    oAC->AllOK.connect([this] { oAC_AllOK(); });
}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate)
{
    AppendMonitor("开始检测: COM-" + std::to_string(CurCommPort) +
                  ", 波特率 = " + std::to_string(CurBaudrate));
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK)
{
    AppendMonitor("完成检测: COM-" + std::to_string(CurCommPort) + ", 波特率 = " +
                  std::to_string(CurBaudrate) + ", " + (isOK ? "通讯正常" : "通讯超时"));
}

void frmMain::oAC_RecvData(const Bytes& outData, bool& isContinue)
{
    recordSearchFrame(false, outData);
    AppendMonitor("收到: \r\n    " + GetHEXString(outData));
    isContinue = false;
    // The entry of the port found, wherever it stands in the list (the ports found at load
    // need not be COM1, COM2, ... without gaps).
    const QString entry = QLatin1String(kPortPrefix) + QString::number(oAC->ComPort());
    if (const int at = ui->ComboPort->findText(entry); at >= 0) ui->ComboPort->setCurrentIndex(at);
    for (int i = 0; i < ui->Combt->count(); ++i) {
        if (wholeNumber(ui->Combt->itemText(i).toStdString()) == oAC->Baudrate()) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK()
{
    AppendMonitor("检测完成!");
    searching_ = false;
    session_->setStandAside(false);
    oAC->Detach();
    retiredAC_ = std::move(oAC);  // destroyed later, once its event has returned
    // The search used to pace itself with Timer1 and left it at its last interval (10 ms after
    // the last port, 300 ms after an answer); the reply path keeps waiting that long.
    Timer1->setInterval(searchTimer_->interval());
    ui->Command1->setEnabled(true);
}

}  // namespace ktm

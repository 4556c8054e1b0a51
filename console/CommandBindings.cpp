#include "console/CommandBindings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <utility>

#include "console/CircleShape.h"
#include "console/CommandOutcome.h"
#include "console/CommandTable.h"
#include "console/ConsoleWording.h"
#include "console/PendingRequest.h"
#include "console/PortAdvice.h"
#include "console/ReplyRenderer.h"
#include "console/TrafficMonitor.h"
#include "link/PortInspector.h"
#include "link/PortMap.h"
#include "link/Session.h"
#include "link/StoredGuards.h"
#include "link/cComm.h"
#include "platform/MessageBoxService.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {
constexpr const char* kChooseText = "请选择";
constexpr int kBaud43000 = 8;  // bt: the module's code for a rate the PC side cannot use
constexpr int kBaud9600 = 5;
constexpr long kSlowestBaud = 300;
constexpr const char* kNotAnswer = "应答与本次请求不符";

QString nameOf(Field field)
{
    return QString::fromUtf8(NameOf(field).data(), static_cast<int>(NameOf(field).size()));
}
}  // namespace

CommandBindings::CommandBindings(QWidget& window, Ui::frmMain& ui, SettingsStore& settings,
                                 MessageBoxService& messageBox, const PortMap& portMap,
                                 TrafficMonitor& monitor, const bool& allowMonitor,
                                 std::function<std::unique_ptr<Timer>()> makeTimer)
    : window_(window),
      ui_(ui),
      settings_(settings),
      messageBox_(messageBox),
      portMap_(portMap),
      monitor_(monitor),
      allowMonitor_(allowMonitor),
      deadline_(std::move(makeTimer), [this] { replyTimedOut(); })
{
    // The editable lists invite a pick without holding one.
    for (QComboBox* list : {ui_.LEDMS, ui_.protocol}) {
        list->setCurrentIndex(-1);
        list->setEditText(QString::fromUtf8(kChooseText));
    }
    QObject::connect(ui_.bt, &QComboBox::currentIndexChanged, &window_, [this] { bt_Click(); });
    for (const CommandEntry& command : CommandTable::all()) {
        auto* button = window_.findChild<QPushButton*>(
            QString::fromUtf8(command.button.data(), static_cast<int>(command.button.size())));
        if (button == nullptr) continue;
        QObject::connect(button, &QPushButton::clicked, &window_,
                         [this, &command] { runCommand(command); });
    }
}

void CommandBindings::attach(cComm& link, Session& session)
{
    link_ = &link;
    session_ = &session;
    session.expect(CommandTable::expectationOf(PendingRequest));
    session.Replied.connect([this](const SessionOutcome& reply) { HandleResponse(reply); });
}

void CommandBindings::detach()
{
    deadline_.cancel();
    requestOpen_ = false;
    readerRequest_ = false;
    deferred_ = nullptr;
    link_ = nullptr;
    session_ = nullptr;
}

void CommandBindings::runCommand(const CommandEntry& command)
{
    if (!reading_ && requestOpen_ && readerRequest_) {
        deferred_ = &command;
        return;
    }
    const std::string address = ui_.Slaveaddr->text().toStdString();
    std::string source;
    int position = -1;
    if (command.field != Field::None) {
        const QString name = nameOf(command.field);
        if (auto* box = window_.findChild<QLineEdit*>(name)) source = box->text().toStdString();
        if (auto* list = window_.findChild<QComboBox*>(name)) position = list->currentIndex();
    }

    const CommandOutcome out =
        CommandOutcome::of(command, {address, source, position, StoredGuards::load(settings_)});
    if (out.refusal) {
        const ConsoleWording::Message message = ConsoleWording::refusal(*out.refusal);
        messageBox_.show(message.text, message.icon);
        return;
    }
    if (out.pendingRequest) setPendingRequest(codeOf(*out.pendingRequest));
    for (const FieldUpdate& update : out.fieldUpdates) applyUpdate(update);
    if (out.request) SendCommand(*out.request);
}

void CommandBindings::applyUpdate(const FieldUpdate& update)
{
    const QString name = nameOf(update.field);
    if (const auto* text = std::get_if<std::string>(&update.value)) {
        if (auto* box = window_.findChild<QLineEdit*>(name)) {
            box->setText(QString::fromStdString(*text));
        }
    } else if (const auto* pos = std::get_if<ListPosition>(&update.value)) {
        if (auto* list = window_.findChild<QComboBox*>(name)) {
            list->setCurrentIndex(pos->position);
            if (pos->position < 0 && list->isEditable()) {
                list->setEditText(QString::fromUtf8(kChooseText));
            }
        }
    } else if (const auto* fill = std::get_if<FillColour>(&update.value)) {
        if (auto* shape = window_.findChild<CircleShape*>(name)) {
            shape->setFillColor(fill->rgb
                                    ? QColor(fill->rgb->red, fill->rgb->green, fill->rgb->blue)
                                    : window_.palette().color(QPalette::Button));
        }
    }
}

void CommandBindings::setPendingRequest(int code)
{
    PendingRequest = code;
    if (session_) session_->expect(CommandTable::expectationOf(code));
}

void CommandBindings::SendCommand(const Bytes& frame)
{
    // A new command supersedes the request in flight, even when nothing goes out.
    const Session::SendResult sent =
        session_ ? session_->send(frame) : Session::SendResult::PortClosed;
    if (sent == Session::SendResult::PortClosed) {
        messageBox_.show("串口未打开!", MessageIcon::Information);
        return;
    }
    if (sent == Session::SendResult::WriteFailed) {
        // Nothing went out (the adapter vanished, the line is stuck): say so, log no send. A
        // device that has gone is told once; the commands after it try to open it again.
        const std::string device = portMap_.devicePath(link_->Port()).value_or("");
        const PortDiagnosis d = PortInspector::diagnose(device, link_->lastErrorDetail());
        const bool gone =
            d.kind == PortDiagnosis::Kind::Vanished || d.kind == PortDiagnosis::Kind::ServerClosed;
        if (!gone || !goneReported_) {
            messageBox_.show(PortAdvice::forSendFailure(d, device), MessageIcon::Information);
        }
        goneReported_ = gone;
        return;
    }
    goneReported_ = false;
    requestOpen_ = true;
    readerRequest_ = reading_;
    deadline_.arm(frame, panelLine());
    if (allowMonitor_) monitor_.AppendMonitor("发送: \r\n" + GetHEXString(frame));
}

LineParameters CommandBindings::panelLine() const
{
    LineParameters line;
    // A rate that is no number (no selection) counts as the slowest the list offers.
    const long baud = ui_.Combt->currentText().toLong();
    line.baud = baud > 0 ? baud : kSlowestBaud;
    line.stopBits = ui_.StopBit->currentIndex() == 1 ? 2 : 1;
    line.parity = std::max(0, ui_.Parity->currentIndex());
    return line;
}

// Nothing at all came for the request within its reply time: one line in the monitor, in the
// manner of the search's lines, with the station the request was for. The request stays in
// flight: an answer that comes later is taken for it as any other.
void CommandBindings::replyTimedOut()
{
    if (session_ == nullptr || !session_->nothingCameYet()) return;
    const std::optional<Bytes>& request = session_->inFlight();
    if (allowMonitor_ && request && !request->empty()) {
        monitor_.AppendMonitor(ConsoleWording::noAnswer(request->front()));
    }
    requestDone();
}

void CommandBindings::requestDone()
{
    if (!std::exchange(requestOpen_, false)) return;
    readerRequest_ = false;
    if (const CommandEntry* waiting = std::exchange(deferred_, nullptr)) {
        runCommand(*waiting);
        if (requestOpen_) return;  // told again when that one is done
    }
    if (onIdle) onIdle();
}

bool CommandBindings::busy() const
{
    return requestOpen_ || PendingRequest == codeOf(PendingRequest::Search);
}

bool CommandBindings::portOpen() const
{
    return link_ != nullptr && link_->PortOpen();
}

// The session took the reply the console's way (OnComm, then Timer1's full interval) and
// judged it against the request in flight.
void CommandBindings::HandleResponse(const SessionOutcome& reply)
{
    using Kind = SessionOutcome::Kind;
    // Whatever the reply was, the request is done once it is handled.
    struct Done {
        CommandBindings& self;
        ~Done() { self.requestDone(); }
    } done{*this};
    // More than the link holds is no reply: said in the monitor, without the bytes.
    if (reply.overlong) {
        if (allowMonitor_) {
            monitor_.AppendMonitor("接收数据过多：连续超过 " +
                                   std::to_string(cComm::kReceiveBufferSize) +
                                   " 字节且无停顿，已丢弃。线路上可能有设备在不停发送。");
        }
        return;
    }
    if (reply.kind == Kind::CrcFailure) return;  // dropped without a trace

    for (const FieldUpdate& update : ReplyRenderer::render(reply.decoded)) applyUpdate(update);
    if (reply.decoded.resetConfirmed) messageBox_.show("复位成功", MessageIcon::None);
    if (onTemperature && reply.decoded.reading &&
        reply.decoded.reading->reg == RegisterId::Temperature) {
        if (const auto* t = std::get_if<Tenths>(&reply.decoded.reading->value)) {
            onTemperature(t->tenths / 10.0);
        }
    }

    if (allowMonitor_) {
        monitor_.AppendMonitor("接收: \r\n" + GetHEXString(reply.reply));
        if (reply.kind == Kind::Unexpected) monitor_.AppendMonitor(kNotAnswer);
        if (reply.kind == Kind::Exception) {
            const std::uint8_t code = reply.decoded.exceptionCode.value_or(0);
            monitor_.AppendMonitor("模块异常应答: " + Hex2(code) + " " +
                                   ConsoleWording::exception(code));
        }
    }
}

// The PC side cannot use 43000 baud; the list offers it only because the module's codes do.
void CommandBindings::bt_Click()
{
    if (ui_.bt->currentIndex() == kBaud43000) ui_.bt->setCurrentIndex(kBaud9600);
}

}  // namespace ktm

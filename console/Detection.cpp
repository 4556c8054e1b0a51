#include "console/Detection.h"

#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "console/CommandBindings.h"
#include "console/PendingRequest.h"
#include "console/PortPanel.h"
#include "console/TrafficMonitor.h"
#include "detect/cAutoComm.h"
#include "link/Session.h"
#include "link/cComm.h"
#include "platform/Timer.h"
#include "ui_frmMain.h"

namespace ktm {

Detection::Detection(QWidget& window, Ui::frmMain& ui, EventPump& eventPump, const TickClock& clock,
                     std::function<std::unique_ptr<Timer>()> makeTimer, Timer& replyTimer,
                     TrafficMonitor& monitor, PortPanel& ports, CommandBindings& commands)
    : ui_(ui),
      eventPump_(eventPump),
      clock_(clock),
      makeTimer_(std::move(makeTimer)),
      replyTimer_(replyTimer),
      monitor_(monitor),
      ports_(ports),
      commands_(commands)
{
    QObject::connect(ui_.Command1, &QPushButton::clicked, &window, [this] { Command1_Click(); });
}

Detection::~Detection() = default;

void Detection::attach(cComm& link, Session& session)
{
    link_ = &link;
    session_ = &session;
    oAC = std::make_unique<cAutoComm>(eventPump_);
    // The search writes and reads through the link itself: its frames are kept here.
    link.OnSend.connect([this](ByteView frame) {
        if (searching_) recordSearchFrame(true, frame);
    });
}

void Detection::detach()
{
    if (searchTimer_) searchTimer_->setEnabled(false);
    // The window may close while the engine lets pending events run in the middle of an
    // attempt: it is detached at once and destroyed with the window, not under its own feet.
    if (oAC) {
        oAC->Detach();
        retiredAC_ = std::move(oAC);
    }
    searching_ = false;
    link_ = nullptr;
    session_ = nullptr;
}

void Detection::Command1_Click()
{
    if (!link_) return;
    ui_.CH1->setText(QStringLiteral(" "));
    ui_.just1->setText(QStringLiteral(" "));
    ui_.fhGPRSaddr->setText(QStringLiteral(" "));
    ui_.bt->setCurrentIndex(0);
    const Bytes probe = cAutoComm::ProbeFrame();
    ui_.Command1->setEnabled(false);
    commands_.setPendingRequest(codeOf(PendingRequest::Search));
    // The engine and the timer of the last search are released here, outside their own events.
    retiredAC_.reset();
    searchTimer_ = makeTimer_();
    oAC = std::make_unique<cAutoComm>(eventPump_);
    connectDetection();
    searching_ = true;
    session_->setStandAside(true);
    oAC->InitComm(*link_, *searchTimer_, probe);
    oAC->StartAutoDetect();
}

void Detection::connectDetection()
{
    oAC->StartDetect.connect([this](int port, int rate) { oAC_StartDetect(port, rate); });
    oAC->EndDetect.connect([this](int port, int rate, bool ok) { oAC_EndDetect(port, rate, ok); });
    oAC->RecvData.connect([this](const Bytes& data, bool& go) { oAC_RecvData(data, go); });
    oAC->AllOK.connect([this] { oAC_AllOK(); });
}

void Detection::oAC_StartDetect(int CurCommPort, int CurBaudrate)
{
    monitor_.AppendMonitor("开始检测: COM-" + std::to_string(CurCommPort) +
                           ", 波特率 = " + std::to_string(CurBaudrate));
}

void Detection::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK)
{
    monitor_.AppendMonitor("完成检测: COM-" + std::to_string(CurCommPort) + ", 波特率 = " +
                           std::to_string(CurBaudrate) + ", " + (isOK ? "通讯正常" : "通讯超时"));
}

void Detection::oAC_RecvData(const Bytes& outData, bool& isContinue)
{
    recordSearchFrame(false, outData);
    monitor_.AppendMonitor("收到: \r\n    " + GetHEXString(outData));
    isContinue = false;
    ports_.showFound(oAC->ComPort(), oAC->Baudrate());
}

void Detection::oAC_AllOK()
{
    monitor_.AppendMonitor("检测完成!");
    searching_ = false;
    session_->setStandAside(false);
    oAC->Detach();
    retiredAC_ = std::move(oAC);  // destroyed later, once its event has returned
    // The search used to pace itself with Timer1 and left it at its last interval (10 ms after
    // the last port, 300 ms after an answer); the reply path keeps waiting that long.
    replyTimer_.setInterval(searchTimer_->interval());
    ui_.Command1->setEnabled(true);
}

void Detection::recordSearchFrame(bool sent, ByteView frame)
{
    using D = CapturedFrame::Direction;
    using S = CapturedFrame::Status;
    session_->frames().add({clock_.nowUs(), sent ? D::Sent : D::Received, link_->Port(),
                            Bytes(frame.begin(), frame.end()), sent ? S::Request : S::Answer,
                            sent ? "search probe" : "search answer"});
}

}  // namespace ktm

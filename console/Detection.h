#pragma once

#include <functional>
#include <memory>

#include "protocol/FrameCodec.h"

class QWidget;

namespace Ui {
class frmMain;
}

namespace ktm {

class CommandBindings;
class EventPump;
class PortPanel;
class Session;
class TickClock;
class Timer;
class TrafficMonitor;
class cAutoComm;
class cComm;

// The console's side of the auto-search: Command1 starts a cAutoComm on the link, whose
// events become monitor lines; an answer selects its port and rate in the port panel. While
// the search runs it owns the link's replies (PendingRequest -1) and paces itself with a
// timer of its own, made for each search; its frames are kept with the session's.
class Detection {
public:
    Detection(QWidget& window, Ui::frmMain& ui, EventPump& eventPump, const TickClock& clock,
              std::function<std::unique_ptr<Timer>()> makeTimer, Timer& replyTimer,
              TrafficMonitor& monitor, PortPanel& ports, CommandBindings& commands);
    ~Detection();
    Detection(const Detection&) = delete;
    Detection& operator=(const Detection&) = delete;

    // The link the search borrows, from load to unload.
    void attach(cComm& link, Session& session);
    // Stops a search that runs; the engine is released with this object, not under its feet.
    void detach();

private:
    void Command1_Click();
    void connectDetection();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(const Bytes& outData, bool& isContinue);
    void oAC_AllOK();
    void recordSearchFrame(bool sent, ByteView frame);

    Ui::frmMain& ui_;
    EventPump& eventPump_;
    const TickClock& clock_;
    std::function<std::unique_ptr<Timer>()> makeTimer_;
    Timer& replyTimer_;
    TrafficMonitor& monitor_;
    PortPanel& ports_;
    CommandBindings& commands_;
    cComm* link_ = nullptr;
    Session* session_ = nullptr;
    std::unique_ptr<cAutoComm> oAC;
    std::unique_ptr<Timer> searchTimer_;
    bool searching_ = false;
    // A finished engine waits here: it may not be destroyed inside its own event.
    std::unique_ptr<cAutoComm> retiredAC_;
};

}  // namespace ktm

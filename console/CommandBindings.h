#pragma once

#include <functional>
#include <memory>

#include "console/FieldUpdate.h"
#include "console/ReplyDeadline.h"
#include "protocol/FrameCodec.h"
#include "protocol/LineParameters.h"

class QWidget;

namespace Ui {
class frmMain;
}

namespace ktm {

class MessageBoxService;
class PortMap;
class Session;
class SettingsStore;
class TrafficMonitor;
class cComm;
struct CommandEntry;
struct SessionOutcome;

// Every button that talks to the module, bound by its name to the console's command table:
// the click prepares its field, sets PendingRequest and sends its request (SendCommand); the
// session's reply shows in the read's field and in the monitor (HandleResponse); a request
// that nothing answers within its reply time is said to time out. The guard on the bt list
// lives here too.
class CommandBindings {
public:
    // Traffic reaches the monitor only while allowMonitor is true. makeTimer makes the reply
    // deadline's timer at the first request.
    CommandBindings(QWidget& window, Ui::frmMain& ui, SettingsStore& settings,
                    MessageBoxService& messageBox, const PortMap& portMap, TrafficMonitor& monitor,
                    const bool& allowMonitor, std::function<std::unique_ptr<Timer>()> makeTimer);

    // The link and the session the requests go through, from load to unload.
    void attach(cComm& link, Session& session);
    void detach();

    // The code of the request in flight, read by the reply path; -1 while the search owns the
    // replies.
    int pendingRequest() const { return PendingRequest; }
    void setPendingRequest(int code);

    // A request frame (CRC included) to the wire and the monitor.
    void SendCommand(const Bytes& frame);

    // A request went out and waits for its reply or the end of its reply time, or the search
    // owns the line: nothing else should go out now.
    bool busy() const;
    bool portOpen() const;
    // Told when the request in hand is done: a reply was handled, or nothing came in time.
    std::function<void()> onIdle;
    // Set around the clicks of a continuous reading. While one of its requests waits, an
    // operator's click waits for it and goes as soon as it is done (the last click wins):
    // reads' replies carry no register, so an answer would otherwise fill the wrong field.
    void setReading(bool on) { reading_ = on; }
    // Told each temperature the module reads (a failed reading is none), in degrees Celsius.
    std::function<void(double)> onTemperature;

private:
    void runCommand(const CommandEntry& command);
    void applyUpdate(const FieldUpdate& update);
    void HandleResponse(const SessionOutcome& reply);
    void bt_Click();
    void replyTimedOut();
    void requestDone();
    // The line as the port panel opened it.
    LineParameters panelLine() const;

    QWidget& window_;
    Ui::frmMain& ui_;
    SettingsStore& settings_;
    MessageBoxService& messageBox_;
    const PortMap& portMap_;
    TrafficMonitor& monitor_;
    const bool& allowMonitor_;
    cComm* link_ = nullptr;
    Session* session_ = nullptr;
    int PendingRequest = 0;
    // The port's device (or server) was reported gone; cleared once a command goes out.
    bool goneReported_ = false;
    bool requestOpen_ = false;
    bool reading_ = false;
    bool readerRequest_ = false;
    const CommandEntry* deferred_ = nullptr;
    ReplyDeadline deadline_;
};

}  // namespace ktm

#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "console/ConsoleServices.h"
#include "link/PortMap.h"
#include "protocol/FieldUpdate.h"
#include "protocol/FrameCodec.h"

namespace Ui {
class frmMain;
}

namespace ktm {

class Timer;
class cAutoComm;
class cComm;
struct CommandEntry;

// The operator console: port panel, station address, one frame per module parameter and the
// traffic monitor. Showing the window the first time loads it (Form_Load); closing it unloads
// it (Form_Unload).
class frmMain : public QWidget {
    Q_OBJECT

public:
    explicit frmMain(ConsoleServices services, QWidget* parent = nullptr);
    ~frmMain() override;
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    void setVisible(bool visible) override;

    // Traffic reaches the monitor only while this is true; set at load, never cleared.
    bool AllowMonitor = false;

    // Request text to the wire: bytes, CRC, the link, and the monitor.
    void SendCommand(const std::string& text);
    // Appends one entry and its line end to the monitor and shows the end of the log.
    void AppendMonitor(const std::string& text);
    // The monitor's text with CR LF line ends, as the log reads.
    std::string monitorText() const;
    int pendingRequest() const { return PendingRequest; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Form_Unload();
    void SetButtonState();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void fillPortList(const std::vector<std::int32_t>& ports, int count);
    void restoreBaudrate();
    void explainOpenFailure(int port);
    void explainUnusablePorts();

    void bindCommands();
    void runCommand(const CommandEntry& command);
    void applyUpdate(const FieldUpdate& update);
    void oComm_OnComm();
    void Timer1_Timer();
    void HandleResponse();
    void Command23_Click();
    void bt_Click();

    void Command1_Click();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(const Bytes& outData, bool& isContinue);
    void oAC_AllOK();
    void connectDetection();

    ConsoleServices services_;
    std::unique_ptr<Ui::frmMain> ui;
    bool loaded_ = false;

    // The reply timer (300 ms) and the link's poll timer; the window owns both and lends them.
    std::unique_ptr<Timer> Timer1;
    std::unique_ptr<Timer> timerPCComm;
    // The code of the request in flight, read by the reply path.
    int PendingRequest = 0;
    // Which device stands behind each port number, read from the settings at load.
    PortMap portMap_;
    // The serial link, alive from load to unload; it borrows timerPCComm.
    std::unique_ptr<cComm> oComm;
    // The last reply frame taken from the link.
    Bytes replyFrame_;
    // The frame of the request in flight, CRC included; none when the last command sent
    // nothing. Replies are decoded only when they answer it.
    std::optional<Bytes> inFlight_;
    // Bytes the link had collected when that request was written: they cannot answer it.
    int collectedBeforeRequest_ = 0;
    // The search engine; while a search runs it owns the link's replies. It paces itself with a
    // timer of its own, made for each search.
    std::unique_ptr<cAutoComm> oAC;
    std::unique_ptr<Timer> searchTimer_;
    bool searching_ = false;
    // A finished engine waits here: it may not be destroyed inside its own event.
    std::unique_ptr<cAutoComm> retiredAC_;
};

}  // namespace ktm

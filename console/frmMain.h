#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "console/ConsoleServices.h"
#include "console/FieldUpdate.h"
#include "console/LinkWaitPump.h"
#include "link/PortMap.h"
#include "protocol/FrameCodec.h"

class QMenu;

namespace Ui {
class frmMain;
}

namespace ktm {

class Timer;
class cAutoComm;
class cComm;
class Session;
class FrameRecord;
class frmStatistics;
struct SessionOutcome;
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

    // A request frame (CRC included) to the wire and the monitor.
    void SendCommand(const Bytes& frame);
    // Appends one entry and its line end to the monitor and shows the end of the log.
    void AppendMonitor(const std::string& text);
    // The monitor's text with CR LF line ends, as the log reads.
    std::string monitorText() const;
    int pendingRequest() const { return PendingRequest; }

    // What the monitor's context menu saves: the monitor's text as it reads, or the frames
    // sent and received (rejected ones too) as CSV or as a pcap of link type 147.
    enum class MonitorExport { Text, Csv, Pcap };
    // Writes the file; a failure is told in a message box and answers false.
    bool exportMonitor(MonitorExport format, const std::string& path);
    // Asks where to save; nothing when the operator cancels. A file dialog unless replaced.
    using SaveFileChooser = std::function<std::optional<std::string>(MonitorExport)>;
    void setSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }
    // The monitor's context menu: the box's standard entries, then the saves and the
    // statistics window. The caller owns it.
    QMenu* createMonitorMenu(QWidget* parent);
    // Opens (or raises) the statistics window, kept up to date while it is open.
    void showStatistics();
    frmStatistics* statisticsWindow() const { return statistics_; }
    // The session's frame record; none before load and after unload.
    const FrameRecord* frames() const;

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
    void setPendingRequest(int code);
    void HandleResponse(const SessionOutcome& reply);
    void Command23_Click();
    void bt_Click();
    void saveMonitor(MonitorExport format);
    void refreshStatistics();
    void recordSearchFrame(bool sent, ByteView frame);

    void Command1_Click();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(const Bytes& outData, bool& isContinue);
    void oAC_AllOK();
    void connectDetection();

    ConsoleServices services_;
    std::unique_ptr<Ui::frmMain> ui;
    bool loaded_ = false;
    // What runs while a network port connects or waits for its server; a close asked for
    // meanwhile is carried out once the link is done.
    LinkWaitPump linkWait_;
    bool closePending_ = false;

    // The reply timer (300 ms) and the link's poll timer; the window owns both and lends them.
    std::unique_ptr<Timer> Timer1;
    std::unique_ptr<Timer> timerPCComm;
    // The code of the request in flight, read by the reply path.
    int PendingRequest = 0;
    // Which device stands behind each port number, read from the settings at load.
    PortMap portMap_;
    // The port's device (or server) was reported gone; cleared once a command goes out.
    bool goneReported_ = false;
    // The serial link, alive from load to unload; it borrows timerPCComm.
    std::unique_ptr<cComm> oComm;
    // The request in flight and the reply path behind it; alive while the link is.
    std::unique_ptr<Session> session_;
    // The search engine; while a search runs it owns the link's replies. It paces itself with a
    // timer of its own, made for each search.
    std::unique_ptr<cAutoComm> oAC;
    std::unique_ptr<Timer> searchTimer_;
    bool searching_ = false;
    // A finished engine waits here: it may not be destroyed inside its own event.
    std::unique_ptr<cAutoComm> retiredAC_;
    SaveFileChooser chooseSaveFile_;
    // Made at the first opening, a child of the window.
    frmStatistics* statistics_ = nullptr;
};

}  // namespace ktm

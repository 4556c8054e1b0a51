#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "console/ConsoleServices.h"
#include "console/LinkWaitPump.h"
#include "console/TrafficMonitor.h"
#include "link/PortMap.h"

class QMenu;

namespace Ui {
class frmMain;
}

namespace ktm {

class CommandBindings;
class ContinuousReading;
class Detection;
class FrameRecord;
class PortPanel;
class Session;
class Timer;
class cComm;
class frmStatistics;

// The operator console: port panel, station address, one frame per module parameter and the
// traffic monitor. The window owns the link, the session, the timers and its parts (port
// panel, command bindings, traffic monitor, detection) and composes them. Showing the window
// the first time loads it (Form_Load); closing it unloads it (Form_Unload).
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

    // Appends one entry and its line end to the monitor and shows the end of the log.
    void AppendMonitor(const std::string& text);
    // The monitor's text with CR LF line ends, as the log reads.
    std::string monitorText() const;
    int pendingRequest() const;

    using MonitorExport = TrafficMonitor::MonitorExport;
    void setSaveFileChooser(TrafficMonitor::SaveFileChooser chooser);
    // The monitor's context menu; the caller owns it.
    QMenu* createMonitorMenu(QWidget* parent);
    void showStatistics();
    frmStatistics* statisticsWindow() const;
    // The session's frame record; none before load and after unload.
    const FrameRecord* frames() const;
    // Reading at an interval with its trend window.
    ContinuousReading& continuousReading() { return *reading_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Form_Unload();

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
    // Which device stands behind each port number, read from the settings at load.
    PortMap portMap_;
    // The serial link, alive from load to unload; it borrows timerPCComm.
    std::unique_ptr<cComm> oComm;
    // The request in flight and the reply path behind it; alive while the link is.
    std::unique_ptr<Session> session_;

    std::unique_ptr<TrafficMonitor> monitor_;
    std::unique_ptr<PortPanel> ports_;
    std::unique_ptr<CommandBindings> commands_;
    std::unique_ptr<Detection> detection_;
    std::unique_ptr<ContinuousReading> reading_;
};

}  // namespace ktm

#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/ConsoleServices.h"
#include "link/PortMap.h"

namespace Ui {
class frmMain;
}

namespace ktm {

class Timer;
class cComm;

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
};

}  // namespace ktm

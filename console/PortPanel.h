#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace Ui {
class frmMain;
}

namespace ktm {

class MessageBoxService;
class PortMap;
class SettingsStore;
class cComm;

// The port panel (Frame1): the ports found at load with the last port and baud rate restored,
// the line settings, and the open and close buttons that drive the link and keep the panel's
// controls in step with it. Ports that exist but cannot be used are explained in a message
// box at load; a failed open is, when the operator can remove the reason.
class PortPanel {
public:
    // closing tells whether the window is closing while the link waits (no advice then).
    PortPanel(QWidget& window, Ui::frmMain& ui, SettingsStore& settings,
              MessageBoxService& messageBox, const PortMap& portMap, std::function<bool()> closing);

    // The link the panel drives, from load to unload.
    void attach(cComm& link) { link_ = &link; }
    void detach() { link_ = nullptr; }

    // Load, in the order the window takes it: the line lists at "1" and "None" first; then,
    // once the link polls, the buttons, the port list and the baud rate.
    void selectLineDefaults();
    void load();

    void SetButtonState();
    // The search found a module: its port and rate are selected, where the lists hold them.
    void showFound(int port, int rate);

private:
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void fillPortList(const std::vector<std::int32_t>& ports, int count);
    void restoreBaudrate();
    void explainOpenFailure(int port);
    void explainUnusablePorts();

    Ui::frmMain& ui_;
    SettingsStore& settings_;
    MessageBoxService& messageBox_;
    const PortMap& portMap_;
    std::function<bool()> closing_;
    cComm* link_ = nullptr;
};

}  // namespace ktm

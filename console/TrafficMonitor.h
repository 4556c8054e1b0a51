#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QMenu;
class QPushButton;
class QWidget;

namespace ktm {

class FrameRecord;
class MonitorView;
class MessageBoxService;
class Session;
class TickClock;
class frmStatistics;

// The traffic monitor txtMonitor with its clear button Command23 and its context menu: the
// log of both directions, kept whole in little memory, its saves (the log with its times,
// text, CSV, pcap), the times shown before the entries and the statistics window. The frames
// saved and counted are the session's; without one (before load, after unload) there are none.
class TrafficMonitor {
public:
    TrafficMonitor(QWidget& window, MonitorView& txtMonitor, QPushButton& Command23,
                   MessageBoxService& messageBox, const TickClock& clock);
    ~TrafficMonitor();
    TrafficMonitor(const TrafficMonitor&) = delete;
    TrafficMonitor& operator=(const TrafficMonitor&) = delete;

    // The session whose frames and statistics the monitor shows, from load to unload.
    void attach(Session& session);
    void detach();

    // Appends one entry and its line end to the monitor and shows the end of the log.
    void AppendMonitor(const std::string& text);
    // The monitor's text with CR LF line ends, as the log reads.
    std::string monitorText() const;

    // What the context menu saves: the log with the date and time before each entry, the
    // monitor's text as it reads, or the frames sent and received (rejected ones too) as CSV
    // or as a pcap of link type 147.
    enum class MonitorExport { Text, Csv, Pcap, Log };
    // Writes the file; a failure is told in a message box and answers false.
    bool exportMonitor(MonitorExport format, const std::string& path);
    // Asks where to save; nothing when the operator cancels. A file dialog unless replaced.
    using SaveFileChooser = std::function<std::optional<std::string>(MonitorExport)>;
    void setSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }
    // The box's standard entries, the log's save and its times, the other saves and the
    // statistics window; extra entries (the window's own) at the end. The caller owns it.
    QMenu* createMonitorMenu(QWidget* parent);
    using MenuExtension = std::function<void(QMenu&)>;
    void setMenuExtension(MenuExtension extend) { extendMenu_ = std::move(extend); }

    // Opens (or raises) the statistics window, kept up to date while it is open.
    void showStatistics();
    frmStatistics* statisticsWindow() const { return statistics_; }
    void refreshStatistics();
    const FrameRecord* frames() const;

private:
    void Command23_Click();
    void saveMonitor(MonitorExport format);
    bool writeLog(const std::string& path, std::string& error) const;

    QWidget& window_;
    MonitorView& txtMonitor_;
    MessageBoxService& messageBox_;
    const TickClock& clock_;
    Session* session_ = nullptr;
    SaveFileChooser chooseSaveFile_;
    MenuExtension extendMenu_;
    // Host time plus this is the wall clock's, for the times shown and saved.
    std::int64_t epochOffsetUs_ = 0;
    // Made at the first opening, a child of the window.
    frmStatistics* statistics_ = nullptr;
};

}  // namespace ktm

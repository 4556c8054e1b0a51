/*
 * Runs the traffic monitor's text box, its menu, its exports and the statistics window. Entries go
 * into the view's log stamped with the host clock in microseconds, and one offset taken at
 * construction turns the stamps into wall-clock time, both on screen and in a saved log. Frames
 * and statistics come from a borrowed session, so attach must follow its creation and detach must
 * precede its destruction.
 */
#include "console/TrafficMonitor.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <fstream>
#include <memory>
#include <utility>

#include "console/MonitorView.h"
#include "console/frmStatistics.h"
#include "link/FrameCsv.h"
#include "link/PcapWriter.h"
#include "link/Session.h"
#include "platform/MessageBoxService.h"

namespace ktm {

namespace {

// The time before an entry on screen, and in a saved log.
constexpr const char* kShownTime = "HH:mm:ss.zzz";
constexpr const char* kSavedTime = "yyyy-MM-dd HH:mm:ss.zzz";

QString wallTime(std::int64_t us, const char* format)
{
    // Qt counts in milliseconds here, so the last three digits of the microseconds are dropped.
    // The text is in local time.
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QString::fromLatin1(format));
}

bool writeFile(const std::string& path, const std::string& content, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails only at that point is still seen by the
    // test below.
    if (out) out.close();
    if (!out) error = path + ": 无法写入";
    return static_cast<bool>(out);
}

}  // namespace

TrafficMonitor::TrafficMonitor(QWidget& window, MonitorView& txtMonitor, QPushButton& Command23,
                               MessageBoxService& messageBox, const TickClock& clock)
    : window_(window),
      txtMonitor_(txtMonitor),
      messageBox_(messageBox),
      clock_(clock),
      epochOffsetUs_(PcapWriter::epochOffsetUs(clock))
{
    txtMonitor_.adoptFormText();
    txtMonitor_.setAccessibleName(QStringLiteral("txtMonitor"));
    // The view keeps a formatter that reads the offset through this object, so it must not format
    // times once the monitor is gone.
    txtMonitor_.setTimeFormatter(
        [this](std::int64_t us) { return wallTime(us + epochOffsetUs_, kShownTime); });
    txtMonitor_.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&txtMonitor_, &QWidget::customContextMenuRequested, &window_,
                     [this](const QPoint& at) {
                         // The menu is a child of the window, yet it is deleted as soon as exec
                         // returns; otherwise one menu would pile up for each right click.
                         std::unique_ptr<QMenu> menu(createMonitorMenu(&window_));
                         menu->exec(txtMonitor_.mapToGlobal(at));
                     });
    QObject::connect(&Command23, &QPushButton::clicked, &window_, [this] { Command23_Click(); });
}

TrafficMonitor::~TrafficMonitor() = default;

void TrafficMonitor::attach(Session& session)
{
    session_ = &session;
    // A visible statistics window follows the link through this signal; refreshStatistics returns
    // at once while none is shown.
    session.Recorded.connect([this] { refreshStatistics(); });
}

void TrafficMonitor::detach()
{
    // The statistics window closes while the session still exists. Afterwards frames() answers
    // null and the frame exports work on an empty record.
    if (statistics_) statistics_->close();
    session_ = nullptr;
}

void TrafficMonitor::AppendMonitor(const std::string& text)
{
    // Only the lines on screen are laid out; the log is never copied.
    txtMonitor_.appendEntry(text + "\r\n", clock_.nowUs());
}

std::string TrafficMonitor::monitorText() const
{
    return txtMonitor_.log().text();
}

void TrafficMonitor::Command23_Click()
{
    txtMonitor_.resetText(" ");
    // The saved frames cover what the monitor shows.
    if (session_) session_->frames().clear();
}

const FrameRecord* TrafficMonitor::frames() const
{
    return session_ ? &session_->frames() : nullptr;
}

QMenu* TrafficMonitor::createMonitorMenu(QWidget* parent)
{
    QMenu* menu = txtMonitor_.createStandardMenu(parent);
    // Setting a parent without flags would reset the window type and embed the menu in the parent
    // as an ordinary widget, so its own flags are passed along.
    menu->setParent(parent, menu->windowFlags());
    menu->addSeparator();
    menu->addAction(QStringLiteral("保存日志..."), &window_,
                    [this] { saveMonitor(MonitorExport::Log); });
    QAction* times = menu->addAction(QStringLiteral("显示时间"));
    times->setCheckable(true);
    times->setChecked(txtMonitor_.showTimes());
    // Connected after setChecked, so that showing the present state in the tick does not itself
    // call setShowTimes.
    QObject::connect(times, &QAction::toggled, &window_,
                     [this](bool on) { txtMonitor_.setShowTimes(on); });
    menu->addSeparator();
    const std::pair<const char*, MonitorExport> saves[] = {{"保存为文本...", MonitorExport::Text},
                                                           {"保存为 CSV...", MonitorExport::Csv},
                                                           {"保存为 pcap...", MonitorExport::Pcap}};
    for (const auto& [label, format] : saves) {
        // The format is copied into the lambda, because the action is triggered after the loop and
        // its array are gone.
        menu->addAction(QString::fromUtf8(label), &window_, [this, f = format] { saveMonitor(f); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("统计..."), &window_, [this] { showStatistics(); });
    if (extendMenu_) extendMenu_(*menu);
    return menu;
}

void TrafficMonitor::saveMonitor(MonitorExport format)
{
    // The default chooser is built at the first save that finds none and is then kept. Its filter
    // depends on the format passed at each call, not on the one saved first.
    if (!chooseSaveFile_) {
        chooseSaveFile_ = [this](MonitorExport f) -> std::optional<std::string> {
            const QString filter = f == MonitorExport::Text ? QStringLiteral("文本文件 (*.txt)")
                                   : f == MonitorExport::Log
                                       ? QStringLiteral("日志文件 (*.log *.txt)")
                                   : f == MonitorExport::Csv ? QStringLiteral("CSV 文件 (*.csv)")
                                                             : QStringLiteral("pcap 文件 (*.pcap)");
            const QString path =
                QFileDialog::getSaveFileName(&window_, QStringLiteral("保存"), QString(), filter);
            // The dialog reports a cancel as an empty name; it becomes nullopt, and saveMonitor
            // then writes nothing.
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    }
    if (const auto path = chooseSaveFile_(format)) exportMonitor(format, *path);
}

bool TrafficMonitor::exportMonitor(MonitorExport format, const std::string& path)
{
    // Stands in for the session's frames when none is attached, so CSV and pcap are still written,
    // without frames. The text and log exports take the view's log and need no session.
    static const FrameRecord kNone;
    const FrameRecord& record = session_ ? session_->frames() : kNone;
    std::string error;
    bool ok = false;
    switch (format) {
        case MonitorExport::Text:
            ok = writeFile(path, monitorText(), error);
            break;
        case MonitorExport::Log:
            ok = writeLog(path, error);
            break;
        case MonitorExport::Csv:
            ok = writeFile(path, FrameCsv::of(record), error);
            break;
        case MonitorExport::Pcap:
            ok = PcapWriter::save(record, path, PcapWriter::epochOffsetUs(clock_), error);
            break;
    }
    if (!ok) messageBox_.show("保存失败: " + error, MessageIcon::Information);
    return ok;
}

// The log line by line, each entry's first line after its date and time and its other lines
// after as many spaces; written as it is read, without a copy of the whole.
bool TrafficMonitor::writeLog(const std::string& path, std::string& error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const LogStore& log = txtMonitor_.log();
    // As wide as a formatted time and the space after it, 23 + 1 = 24 blanks, so that an entry's
    // further lines start under the text of its first.
    const std::string blank(static_cast<std::size_t>(wallTime(0, kSavedTime).size()) + 1, ' ');
    // The stream is tested on each round, so a failed write ends the loop early and is reported
    // below.
    for (std::size_t i = 0; out && i < log.lineCount(); ++i) {
        // The line end goes before each line but the first. A log ending in CR LF has an empty
        // last line: its line end is written here and the loop then stops, so no blanks trail at
        // the end of the file.
        if (i > 0) out << "\r\n";
        const std::string_view line = log.line(i);
        if (i + 1 == log.lineCount() && line.empty()) break;
        if (const auto at = log.entryStartingOn(i)) {
            out << wallTime(*at + epochOffsetUs_, kSavedTime).toStdString() << ' ';
        } else {
            out << blank;
        }
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    if (out) out.close();
    if (!out) error = path + ": 无法写入";
    return static_cast<bool>(out);
}

void TrafficMonitor::showStatistics()
{
    if (statistics_ == nullptr) {
        // The callback looks at session_ when it is called, not when the window is made, so the
        // same window serves later sessions; without a session it only refreshes.
        statistics_ = new frmStatistics(
            [this] {
                if (session_) session_->resetStatistics();
                refreshStatistics();
            },
            &window_);
    }
    statistics_->show();
    statistics_->raise();
    // Has to follow show(), since refreshStatistics skips a window that is not visible.
    refreshStatistics();
}

void TrafficMonitor::refreshStatistics()
{
    if (statistics_ == nullptr || !statistics_->isVisible()) return;
    // Without a session the window gets default statistics instead of keeping the figures of the
    // last one.
    statistics_->refresh(session_ ? session_->statistics() : LinkStatistics{});
}

}  // namespace ktm

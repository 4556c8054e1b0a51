#include "console/TrafficMonitor.h"

#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <fstream>
#include <memory>
#include <utility>

#include "console/frmStatistics.h"
#include "link/FrameCsv.h"
#include "link/PcapWriter.h"
#include "link/Session.h"
#include "platform/MessageBoxService.h"

namespace ktm {

namespace {

bool writeFile(const std::string& path, const std::string& content, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.close();
    if (!out) error = path + ": 无法写入";
    return static_cast<bool>(out);
}

}  // namespace

TrafficMonitor::TrafficMonitor(QWidget& window, QPlainTextEdit& txtMonitor, QPushButton& Command23,
                               MessageBoxService& messageBox, const TickClock& clock)
    : window_(window), txtMonitor_(txtMonitor), messageBox_(messageBox), clock_(clock)
{
    // The monitor grows for the whole run: no undo history behind it.
    txtMonitor_.setUndoRedoEnabled(false);
    txtMonitor_.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&txtMonitor_, &QWidget::customContextMenuRequested, &window_,
                     [this](const QPoint& at) {
                         std::unique_ptr<QMenu> menu(createMonitorMenu(&window_));
                         menu->exec(txtMonitor_.mapToGlobal(at));
                     });
    QObject::connect(&Command23, &QPushButton::clicked, &window_, [this] { Command23_Click(); });
}

TrafficMonitor::~TrafficMonitor() = default;

void TrafficMonitor::attach(Session& session)
{
    session_ = &session;
    session.Recorded.connect([this] { refreshStatistics(); });
}

void TrafficMonitor::detach()
{
    if (statistics_) statistics_->close();
    session_ = nullptr;
}

void TrafficMonitor::AppendMonitor(const std::string& text)
{
    // Only the new entry is laid out; the log is never copied. The box holds CR LF as a
    // line break.
    QString entry = QString::fromStdString(text);
    entry.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    entry += QLatin1Char('\n');
    QTextCursor end(txtMonitor_.document());
    end.movePosition(QTextCursor::End);
    end.insertText(entry);
    txtMonitor_.setTextCursor(end);
    txtMonitor_.ensureCursorVisible();
}

std::string TrafficMonitor::monitorText() const
{
    QString text = txtMonitor_.toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text.toStdString();
}

void TrafficMonitor::Command23_Click()
{
    txtMonitor_.setPlainText(QStringLiteral(" "));
    // The saved frames cover what the monitor shows.
    if (session_) session_->frames().clear();
}

const FrameRecord* TrafficMonitor::frames() const
{
    return session_ ? &session_->frames() : nullptr;
}

QMenu* TrafficMonitor::createMonitorMenu(QWidget* parent)
{
    QMenu* menu = txtMonitor_.createStandardContextMenu();
    menu->setParent(parent, menu->windowFlags());
    menu->addSeparator();
    const std::pair<const char*, MonitorExport> saves[] = {{"保存为文本...", MonitorExport::Text},
                                                           {"保存为 CSV...", MonitorExport::Csv},
                                                           {"保存为 pcap...", MonitorExport::Pcap}};
    for (const auto& [label, format] : saves) {
        menu->addAction(QString::fromUtf8(label), &window_, [this, f = format] { saveMonitor(f); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("统计..."), &window_, [this] { showStatistics(); });
    return menu;
}

void TrafficMonitor::saveMonitor(MonitorExport format)
{
    if (!chooseSaveFile_) {
        chooseSaveFile_ = [this](MonitorExport f) -> std::optional<std::string> {
            const QString filter = f == MonitorExport::Text ? QStringLiteral("文本文件 (*.txt)")
                                   : f == MonitorExport::Csv ? QStringLiteral("CSV 文件 (*.csv)")
                                                             : QStringLiteral("pcap 文件 (*.pcap)");
            const QString path =
                QFileDialog::getSaveFileName(&window_, QStringLiteral("保存"), QString(), filter);
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    }
    if (const auto path = chooseSaveFile_(format)) exportMonitor(format, *path);
}

bool TrafficMonitor::exportMonitor(MonitorExport format, const std::string& path)
{
    static const FrameRecord kNone;
    const FrameRecord& record = session_ ? session_->frames() : kNone;
    std::string error;
    bool ok = false;
    switch (format) {
        case MonitorExport::Text:
            ok = writeFile(path, monitorText(), error);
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

void TrafficMonitor::showStatistics()
{
    if (statistics_ == nullptr) {
        statistics_ = new frmStatistics(
            [this] {
                if (session_) session_->resetStatistics();
                refreshStatistics();
            },
            &window_);
    }
    statistics_->show();
    statistics_->raise();
    refreshStatistics();
}

void TrafficMonitor::refreshStatistics()
{
    if (statistics_ == nullptr || !statistics_->isVisible()) return;
    statistics_->refresh(session_ ? session_->statistics() : LinkStatistics{});
}

}  // namespace ktm

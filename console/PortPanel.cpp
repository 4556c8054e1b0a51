#include "console/PortPanel.h"

#include <QComboBox>
#include <QPushButton>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "console/PortAdvice.h"
#include "link/PortInspector.h"
#include "link/PortMap.h"
#include "link/SerialCatalogue.h"
#include "link/cComm.h"
#include "platform/MessageBoxService.h"
#include "platform/SettingsStore.h"
#include "protocol/NumberText.h"
#include "ui_frmMain.h"

namespace ktm {

namespace {

constexpr std::string_view kConfig = "Config";
constexpr std::string_view kComPortKey = "ComPort";
constexpr std::string_view kComPortNameKey = "ComPortName";
constexpr std::string_view kBaudrateKey = "Baudrate";
constexpr const char* kPortPrefix = "COM";
constexpr const char* kUnusablePorts = "下列串口存在但无法打开，未列入串口列表：";

// Digits only, as an int; nothing for any other text or a number too large.
std::optional<int> wholeNumber(std::string_view text)
{
    const auto n = NumberText::parseWholeNumber(text);
    if (!n || *n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*n);
}

// A stored list position; nothing when none is stored or it is no position.
std::optional<int> position(const std::optional<std::string>& text)
{
    return text ? wholeNumber(*text) : std::nullopt;
}

// The port number of an entry "COM<n>"; nothing for any other text.
std::optional<int> portOfEntry(const QString& entry)
{
    const QLatin1String prefix(kPortPrefix);
    if (!entry.startsWith(prefix)) return std::nullopt;
    return wholeNumber(entry.mid(prefix.size()).toStdString());
}

}  // namespace

PortPanel::PortPanel(QWidget& window, Ui::frmMain& ui, SettingsStore& settings,
                     MessageBoxService& messageBox, const PortMap& portMap,
                     std::function<bool()> closing)
    : ui_(ui),
      settings_(settings),
      messageBox_(messageBox),
      portMap_(portMap),
      closing_(std::move(closing))
{
    QObject::connect(ui_.cmdOpenPort, &QPushButton::clicked, &window,
                     [this] { cmdOpenPort_Click(); });
    QObject::connect(ui_.cmdClosePort, &QPushButton::clicked, &window,
                     [this] { cmdClosePort_Click(); });
}

void PortPanel::selectLineDefaults()
{
    ui_.StopBit->setCurrentIndex(0);
    ui_.Parity->setCurrentIndex(0);
}

void PortPanel::load()
{
    SetButtonState();
    std::vector<std::int32_t> ports;
    const int count = link_->GetComPortList(ports);
    ui_.ComboPort->clear();
    if (count <= 0) {
        messageBox_.show("未发现串口!", MessageIcon::Information, "警告");
    } else {
        fillPortList(ports, count);
    }
    explainUnusablePorts();
    restoreBaudrate();
}

// Ports whose device exists but could not be opened are left out of the list; the operator
// is told which, grouped by reason, for the reasons the operator can remove (a missing group
// membership looks like a missing adapter otherwise).
void PortPanel::explainUnusablePorts()
{
    // Ports with the same remedy are named together: one group to join, one program to close.
    using Key = std::tuple<PortDiagnosis::Kind, std::string, std::string, int, std::string>;
    std::map<Key, std::pair<PortDiagnosis, std::string>> groups;
    for (const auto& [port, why] : link_->ProbeDetails()) {
        const auto path = portMap_.devicePath(port);
        std::string name = kPortPrefix + std::to_string(port);
        if (path) name += " (" + *path + ")";
        const PortDiagnosis d = PortInspector::diagnose(path.value_or(""), why);
        // A device that fails at once is nothing the operator can remove.
        if (d.kind == PortDiagnosis::Kind::None || d.kind == PortDiagnosis::Kind::Vanished) {
            continue;
        }
        auto& [first, names] =
            groups[Key{d.kind, d.group, d.holder.program, d.holder.pid, d.hostAndPort}];
        if (names.empty()) first = d;
        names += (names.empty() ? "" : "、") + name;
    }
    std::string text;
    for (const auto& [key, group] : groups) {
        if (const auto advice = PortAdvice::forDiagnosis(group.first, group.second)) {
            text += "\n" + *advice;
        }
    }
    if (!text.empty()) messageBox_.show(kUnusablePorts + text, MessageIcon::Information, "警告");
}

// The stored position is the one opened last, among the ports found then. Nothing stored, a
// text that is no position, or a position past the list selects nothing. A stored 0 is the
// first entry: the default of 0 applies only when nothing is stored, so opening the first
// port is remembered like any other.
void PortPanel::fillPortList(const std::vector<std::int32_t>& ports, int count)
{
    // Each entry's tooltip: the adapter's stable name and product, where the system knows them.
    const std::vector<SerialDeviceInfo> devices = SerialCatalogue::list();
    for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i) {
        ui_.ComboPort->addItem(QLatin1String(kPortPrefix) + QString::number(ports[i]));
        const auto path = portMap_.devicePath(ports[i]);
        const auto device = path ? SerialCatalogue::find(devices, *path) : std::nullopt;
        if (device && !device->tooltip().empty()) {
            ui_.ComboPort->setItemData(ui_.ComboPort->count() - 1,
                                       QString::fromStdString(device->tooltip()), Qt::ToolTipRole);
        }
    }
    // The list picks its first entry by itself when filled; a restore picks or clears.
    const auto stored = position(settings_.value(kConfig, kComPortKey));
    const bool valid = stored && *stored < ui_.ComboPort->count();
    int at = valid ? *stored : -1;
    // The position counts among the ports found when it was saved: when a port has gone since,
    // it points at another one. The saved name finds the port opened, wherever it stands now.
    const auto name = settings_.value(kConfig, kComPortNameKey);
    if (name && !name->empty() && (at < 0 || ui_.ComboPort->itemText(at).toStdString() != *name)) {
        at = ui_.ComboPort->findText(QString::fromStdString(*name));
    }
    ui_.ComboPort->setCurrentIndex(at);
}

// A first run, or a stored value that is no position of the list, selects "300".
void PortPanel::restoreBaudrate()
{
    const auto stored = position(settings_.value(kConfig, kBaudrateKey));
    const bool valid = stored && *stored < ui_.Combt->count();
    ui_.Combt->setCurrentIndex(valid ? *stored : 0);
}

void PortPanel::SetButtonState()
{
    const bool open = link_ && link_->PortOpen();
    ui_.ComboPort->setEnabled(!open);
    ui_.cmdOpenPort->setEnabled(!open);
    ui_.cmdClosePort->setEnabled(open);
}

void PortPanel::cmdOpenPort_Click()
{
    if (!link_ || ui_.ComboPort->currentText().isEmpty()) return;
    const auto port = portOfEntry(ui_.ComboPort->currentText());
    if (!port) return;
    // A rate that is no number opens nothing (the link refuses rate 0) but is still saved.
    const int rate = wholeNumber(ui_.Combt->currentText().toStdString()).value_or(0);
    const int result =
        link_->OpenComm(*port, rate, ui_.StopBit->currentIndex(), ui_.Parity->currentIndex());
    SetButtonState();
    settings_.setValue(kConfig, kComPortKey, std::to_string(ui_.ComboPort->currentIndex()));
    settings_.setValue(kConfig, kComPortNameKey, ui_.ComboPort->currentText().toStdString());
    settings_.setValue(kConfig, kBaudrateKey, std::to_string(ui_.Combt->currentIndex()));
    if (link_->PortOpen()) {
        ui_.Command1->setEnabled(false);
        ui_.Combt->setEnabled(false);
        ui_.StopBit->setEnabled(false);
        ui_.Parity->setEnabled(false);
    } else if (result == static_cast<int>(cComm::OpenResult::Refused)) {
        explainOpenFailure(*port);
    }
}

// Only reasons the operator can remove are told; other refusals stay silent.
void PortPanel::explainOpenFailure(int port)
{
    const std::string device =
        portMap_.devicePath(port).value_or(kPortPrefix + std::to_string(port));
    const PortDiagnosis d = PortInspector::diagnose(device, link_->lastErrorDetail());
    if (d.kind == PortDiagnosis::Kind::Vanished || closing_()) return;
    if (const auto advice = PortAdvice::forDiagnosis(d, device)) {
        messageBox_.show(*advice, MessageIcon::Information, "警告");
    }
}

void PortPanel::cmdClosePort_Click()
{
    if (!link_) return;
    link_->CloseComm();
    SetButtonState();
    ui_.Command1->setEnabled(true);
    ui_.Combt->setEnabled(true);
    ui_.StopBit->setEnabled(true);
    ui_.Parity->setEnabled(true);
}

// The entry of the port found, wherever it stands in the list (the ports found at load need
// not be COM1, COM2, ... without gaps), and the first entry of the rate found.
void PortPanel::showFound(int port, int rate)
{
    const QString entry = QLatin1String(kPortPrefix) + QString::number(port);
    if (const int at = ui_.ComboPort->findText(entry); at >= 0) ui_.ComboPort->setCurrentIndex(at);
    for (int i = 0; i < ui_.Combt->count(); ++i) {
        if (wholeNumber(ui_.Combt->itemText(i).toStdString()) == rate) {
            ui_.Combt->setCurrentIndex(i);
            break;
        }
    }
}

}  // namespace ktm

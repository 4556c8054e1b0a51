#include "platform/qt/QtSettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ktm {

namespace {
QString toQt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString path(std::string_view section, std::string_view key)
{
    return toQt(section) + QLatin1Char('/') + toQt(key);
}
}  // namespace

QtSettingsStore::QtSettingsStore(const QString& applicationName)
    : settings_(std::make_unique<QSettings>(filePathFor(applicationName), QSettings::IniFormat))
{
}

QtSettingsStore::~QtSettingsStore() = default;

QString QtSettingsStore::defaultApplicationName()
{
    const QString exe = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(exe).completeBaseName();
    return name.isEmpty() ? QStringLiteral("ktm27qx-console") : name;
}

QString QtSettingsStore::filePathFor(const QString& applicationName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(applicationName + QStringLiteral(".ini"));
}

QString QtSettingsStore::fileName() const
{
    return settings_->fileName();
}

std::optional<std::string> QtSettingsStore::value(std::string_view section,
                                                  std::string_view key) const
{
    const QVariant v = settings_->value(path(section, key));
    if (!v.isValid()) return std::nullopt;
    // The INI reader turns an unquoted text with commas into a list; the store holds text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(',')).toStdString();
    return v.toString().toStdString();
}

void QtSettingsStore::setValue(std::string_view section, std::string_view key,
                               std::string_view value)
{
    settings_->setValue(path(section, key), toQt(value));
    settings_->sync();
}

std::vector<std::string> QtSettingsStore::keys(std::string_view section) const
{
    settings_->beginGroup(toQt(section));
    const QStringList names = settings_->childKeys();
    settings_->endGroup();
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& n : names) out.push_back(n.toStdString());
    return out;
}

}  // namespace ktm

#include "platform/qt/QtSettingsStore.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>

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

// A regular file, or nothing yet. Anything else (a FIFO, a device, a socket) would block
// QSettings' open or take our writes, so it is left alone.
bool usableFile(const QString& file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT;
}
}  // namespace

QtSettingsStore::QtSettingsStore(const QString& applicationName)
    : fileName_(filePathFor(applicationName))
{
    if (usableFile(fileName_))
        settings_ = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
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
    return fileName_;
}

std::optional<std::string> QtSettingsStore::value(std::string_view section,
                                                  std::string_view key) const
{
    if (!settings_) return std::nullopt;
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
    // An unchanged value is not written: a write rewrites the whole file, comments and all.
    if (!settings_ || this->value(section, key) == value) return;
    // Checked again: the file may have been replaced since it was read.
    if (!usableFile(fileName_)) return;
    settings_->setValue(path(section, key), toQt(value));
    settings_->sync();
}

std::vector<std::string> QtSettingsStore::keys(std::string_view section) const
{
    if (!settings_) return {};
    settings_->beginGroup(toQt(section));
    const QStringList names = settings_->childKeys();
    settings_->endGroup();
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& n : names) out.push_back(n.toStdString());
    return out;
}

}  // namespace ktm

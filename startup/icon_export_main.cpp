// Writes the program's icon as the desktop installs it: hicolor/scalable/apps/<name>.svg and
// hicolor/<n>x<n>/apps/<name>.png. Run at build time.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "console/AppIcon.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER ICON-NAME\n", argv[0]);
        return 2;
    }
    // Lets the build run without a display, while a platform already chosen in the environment is
    // kept. It must come before QGuiApplication, which reads the variable as it is made.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);

    const QString scalable = QStringLiteral("hicolor/scalable/apps");
    QFile svg(root.filePath(scalable + QLatin1Char('/') + name + QStringLiteral(".svg")));
    // The order matters: open() does not make missing folders, and write() needs the open file.
    // mkpath() also succeeds when the folder is already there, so a repeated run works.
    if (!root.mkpath(scalable) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(ktm::AppIcon::svg().toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // arg() fills both places of %1: 48 gives hicolor/48x48/apps.
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        const QString file =
            root.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        // The first size that fails ends the run with 1; icons written before it stay on disk.
        if (!root.mkpath(folder) || !ktm::AppIcon::image(size).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

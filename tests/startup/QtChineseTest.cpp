// Qt's own texts in Chinese once the program's translation is in: the monitor's context menu
// and a message box's button, read from the widgets themselves.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <memory>

#include "console/frmMain.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "platform/qt/QtMessageBox.h"
#include "startup/QtChinese.h"
#include "tests/console/QtTestSupport.h"

namespace ktm {
namespace {

using test::qs;

QStringList actionTexts(const QMenu& menu)
{
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);
    }
    return out;
}

TEST(QtChinese, MonitorMenuAndMessageBoxSpeakChinese)
{
    const QtChinese chinese;
    ASSERT_TRUE(chinese.loaded()) << "qtbase_zh_CN.qm (qt6-translations-l10n) is missing";

    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    frmMain window(
        ConsoleServices{settings,
                        boxes,
                        keys,
                        time,
                        time,
                        [&time]() -> std::unique_ptr<Timer> { return time.createTimer(); },
                        {}});
    const std::unique_ptr<QMenu> menu(window.createMonitorMenu(&window));
    const QStringList texts = actionTexts(*menu);
    EXPECT_TRUE(texts.contains(qs("复制(&C)"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(qs("全选"))) << texts.join(QLatin1Char('|')).toStdString();

    // The program's own message box, read while it is up and then closed.
    QString okText;
    QTimer::singleShot(0, [&okText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        okText = box->button(QMessageBox::Ok)->text();
        box->accept();
    });
    QtMessageBox(qs("KTM27QX")).show("串口未打开!", MessageIcon::Information);
    EXPECT_EQ(okText, qs("确定"));
}

}  // namespace
}  // namespace ktm

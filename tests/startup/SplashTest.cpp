// The splash on virtual time: one tick every 100 ms, the console at tick 15, gone at tick 20.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "console/ConsoleFont.h"
#include "platform/ShellOpen.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "startup/Module1.h"
#include "startup/frmSplash.h"
#include "tests/console/QtTestSupport.h"

namespace ktm {
namespace {

// Takes the place of the desktop's opener: an address is kept in call order rather than launched,
// and the returned true reports success to the splash.
class RecordingShell : public ShellOpen {
public:
    bool openAddress(const std::string& address) override
    {
        opened.push_back(address);
        return true;
    }
    std::vector<std::string> opened;
};

// Differs from the 0 of a normal quit, so a test can tell a loop the guard had to stop from one
// that ended with its last window.
constexpr int kLoopKeptRunning = 99;
constexpr int kGuardMs = 10000;

bool anyWindowVisible()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) return true;
    }
    return false;
}

// The splash's callback counts its calls, copies the flag as it stands at that moment and then
// runs showConsole if a test has set it. The splash is declared last and so destroyed first, while
// the clock, the shell and the members its callbacks use still exist.
class Splash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is static and outlives a test, so each one starts from a known false.
        Module1::SplashEnabled = false;
        splash = std::make_unique<frmSplash>(
            SplashServices{shell, [this]() -> std::unique_ptr<Timer> { return time.createTimer(); },
                           [this] {
                               ++consoleShown;
                               enabledWhenShown = Module1::SplashEnabled;
                               if (showConsole) showConsole();
                           }});
    }

    // Finds a control by type and object name. A missing one throws, which fails the test with the
    // name instead of dereferencing null.
    template <typename T = QWidget>
    T& child(const char* name)
    {
        auto* w = splash->findChild<T*>(QString::fromUtf8(name));
        if (w == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *w;
    }

    // Moves to an absolute tick, counted from virtual time 0: with the clock at 1000, tick 20
    // advances by 2000 - 1000 = 1000 ms. The tick must not lie in the past, or the difference is
    // negative.
    void advanceToTick(int tick) { time.advance(tick * 100 - time.now()); }

    VirtualScheduler time;
    RecordingShell shell;
    int consoleShown = 0;
    // Starts as true, so a later false can only have been written by the callback.
    bool enabledWhenShown = true;
    std::function<void()> showConsole;
    std::unique_ptr<frmSplash> splash;
};

TEST_F(Splash, ShowsTheConsoleAtTick15AndUnloadsAtTick20)
{
    Module1::Main(*splash);
    EXPECT_TRUE(Module1::SplashEnabled);
    EXPECT_TRUE(splash->isVisible());

    // Stops 1 ms short of tick 15 (15 * 100 = 1500); the next single millisecond has to bring the
    // console.
    time.advance(1499);
    EXPECT_EQ(consoleShown, 0);
    time.advance(1);
    EXPECT_EQ(consoleShown, 1);
    EXPECT_FALSE(enabledWhenShown);
    EXPECT_FALSE(Module1::SplashEnabled);
    EXPECT_TRUE(splash->isVisible());

    // 1500 + 499 = 1999, the last millisecond before tick 20.
    time.advance(499);
    EXPECT_TRUE(splash->isVisible());
    time.advance(1);
    EXPECT_FALSE(splash->isVisible());
    time.advance(5000);
    EXPECT_EQ(consoleShown, 1);
}

// The program's end is Qt's: the event loop returns when the last window closes. The steps
// run inside QApplication::exec(); a guard ends a loop that would otherwise never return.
int runInEventLoop(const std::function<void()>& steps)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // Queued with a zero timeout so that the steps start only once exec() is running; a window
    // closed before that would have no loop to end.
    QTimer::singleShot(0, qApp, steps);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp,
                     [] { QCoreApplication::exit(kLoopKeptRunning); });
    // The guard counts real milliseconds, not virtual ones. It is local, so it is gone on return
    // and cannot fire into a later loop.
    guard.start(kGuardMs);
    return QApplication::exec();
}

TEST_F(Splash, ClickBeforeTick15EndsTheProgramWithNoWindowLeft)
{
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    const int result = runInEventLoop([&] {
        Module1::Main(*splash);
        advanceToTick(10);
        QTest::mouseClick(splash.get(), Qt::LeftButton, {}, QPoint(100, 100));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastClosed.count(), 1);
    // Had the click left the count running from tick 10, this would carry it past tick 15 and
    // consoleShown would rise.
    time.advance(5000);
    EXPECT_EQ(consoleShown, 0);
    EXPECT_FALSE(anyWindowVisible());
}

TEST_F(Splash, ProgramGoesOnWithTheConsoleAfterTheSplashUnloads)
{
    QWidget console;
    showConsole = [&] { console.show(); };
    const int result = runInEventLoop([&] {
        Module1::Main(*splash);
        // One jump passes tick 15 and then tick 20, so the console is already visible when the
        // splash goes and a window is left throughout.
        advanceToTick(20);
        EXPECT_FALSE(splash->isVisible());
        EXPECT_TRUE(console.isVisible());
        // Still running with the console alone; closing it ends the program.
        QTimer::singleShot(0, &console, &QWidget::close);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(Splash, ClicksOnTheCopyrightFrameAndProductLineDoNothing)
{
    Module1::Main(*splash);
    // Positions are relative to the widget clicked; x = 700 lies right of Label1, which ends at 9
    // + 484 = 493. Qt hands an ignored press on to the parent, so these clicks must be stopped
    // before they reach the splash, which closes on one.
    QTest::mouseClick(&child("Frame1"), Qt::LeftButton, {}, QPoint(700, 50));
    QTest::mouseClick(&child("Label1"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(splash->isVisible());
    advanceToTick(15);
    EXPECT_EQ(consoleShown, 1);
}

TEST_F(Splash, ActivatedAgainAfterTheConsoleItStaysUntilClicked)
{
    Module1::Main(*splash);
    // Tick 16 falls between the console's appearance and the unloading at tick 20. The activation
    // sent here must cancel that unloading: the clock goes on to 1600 + 10000 = 11600 and the
    // splash still stands.
    advanceToTick(16);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash.get(), &activate);
    time.advance(10000);
    EXPECT_TRUE(splash->isVisible());
    QTest::mouseClick(splash.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FALSE(splash->isVisible());
}

TEST_F(Splash, ActivationWhileCountingDoesNotRestartTheCount)
{
    Module1::Main(*splash);
    // 1450 + 50 reaches tick 15 exactly; a count restarted by the activation would not get there
    // before 2950.
    time.advance(1450);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash.get(), &activate);
    time.advance(50);
    EXPECT_EQ(consoleShown, 1);
}

TEST_F(Splash, WebAddressOpensInTheBrowserAndLightsUpUnderTheMouse)
{
    Module1::Main(*splash);
    auto& url = child<QLabel>("labURL");
    QTest::mouseMove(&url, QPoint(3, 3));
    EXPECT_EQ(url.palette().color(QPalette::WindowText), QColor(Qt::blue));
    // The colour goes back when the mouse moves over the surrounding frame, so the second move is
    // aimed at the frame, not at the label.
    QTest::mouseMove(&child("Frame1"), QPoint(700, 10));
    EXPECT_EQ(url.palette().color(QPalette::WindowText), QColor(Qt::black));

    QTest::mouseClick(&url, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"http://www.borvane.example"}));
    EXPECT_TRUE(splash->isVisible());
}

TEST_F(Splash, LayoutIsFramelessPictureWithTheCopyrightFrame)
{
    Module1::Main(*splash);
    EXPECT_EQ(splash->size(), QSize(801, 712));
    // Equal limits mean the window cannot be resized.
    EXPECT_EQ(splash->minimumSize(), splash->maximumSize());
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(splash->windowType(), Qt::SplashScreen);
    EXPECT_EQ(splash->windowTitle(), QStringLiteral("Form1"));

    auto& frame = child<QGroupBox>("Frame1");
    // The frame ends at 642 + 67 = 709, 3 pixels above the splash's lower edge, and is one pixel
    // wider than the splash.
    EXPECT_EQ(frame.geometry(), QRect(0, 642, 802, 67));
    EXPECT_EQ(frame.title(), QString::fromUtf8("版权信息"));

    auto& product = child<QLabel>("Label1");
    EXPECT_EQ(product.parentWidget(), &frame);
    EXPECT_EQ(product.geometry(), QRect(9, 18, 484, 19));
    EXPECT_EQ(product.text(), QString::fromUtf8("KTM27QX 温度变送模块调试软件 Borvane V1.1"));

    auto& url = child<QLabel>("labURL");
    EXPECT_EQ(url.parentWidget(), &frame);
    // Relative to the frame, so the label's top is at 642 + 36 = 678 in the splash.
    EXPECT_EQ(url.pos(), QPoint(346, 36));
    EXPECT_EQ(url.size(), url.sizeHint()) << "sized to its text";
    EXPECT_EQ(url.text(), QStringLiteral("www.borvane.example"));
    EXPECT_TRUE(url.alignment().testFlag(Qt::AlignRight));

    // The casts give both entries one type, without which the braced list has no element type to
    // deduce.
    for (QWidget* w : {static_cast<QWidget*>(&product), static_cast<QWidget*>(&url)}) {
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 9);
        EXPECT_EQ(w->font().family(), ConsoleFont::family());
    }
}

}  // namespace
}  // namespace ktm

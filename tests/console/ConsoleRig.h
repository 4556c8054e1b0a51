#pragma once

// A console window on the scripted serial library and virtual time, loaded and with COM1 open
// at 9600 baud unless a test says otherwise.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/frmMain.h"
#include "link/PortMap.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "protocol/FrameCodec.h"
#include "tests/console/QtTestSupport.h"

namespace ktm::test {

// The virtual event pump, with a task a test wants to run inside the next pump (as if it
// had been queued while the console let pending events run).
struct RigPump : EventPump {
    explicit RigPump(VirtualScheduler& time) : time(time) {}
    void processPendingEvents() override
    {
        if (duringNextPump) std::exchange(duringNextPump, nullptr)();
        time.processPendingEvents();
    }
    VirtualScheduler& time;
    std::function<void()> duringNextPump;
};

struct ConsoleRig {
    // Makes the window; `timerFactory` may replace the virtual timers the window gets.
    void load(std::function<std::unique_ptr<Timer>()> timerFactory = {})
    {
        auto makeTimer = timerFactory ? timerFactory : [this]() -> std::unique_ptr<Timer> {
            auto t = time.createTimer();
            timers.push_back(t.get());
            return t;
        };
        window = std::make_unique<frmMain>(
            ConsoleServices{settings, boxes, keys, time, pump, makeTimer,
                            [this](const PortMap&, EventPump&) -> std::unique_ptr<SerialLibrary> {
                                auto lib = std::make_unique<FakeSerialLibrary>();
                                lib->setPorts(ports);
                                fake = lib.get();
                                return lib;
                            }});
        window->show();
    }

    void openPort(const char* entry = "COM1", const char* rate = "9600")
    {
        list("ComboPort").setCurrentIndex(list("ComboPort").findText(qs(entry)));
        list("Combt").setCurrentIndex(list("Combt").findText(qs(rate)));
        button("cmdOpenPort").click();
    }

    template <typename T = QWidget>
    T& control(const char* name)
    {
        return test::child<T>(*window, name);
    }
    QComboBox& list(const char* name) { return control<QComboBox>(name); }
    QPushButton& button(const char* name) { return control<QPushButton>(name); }
    QLineEdit& box(const char* name) { return control<QLineEdit>(name); }
    std::string text(const char* name) { return box(name).text().toStdString(); }

    // The module's answer to the next frame written: the reply bytes, CRC appended.
    void answerWith(const std::string& hexWithoutCrc)
    {
        Bytes reply = *GetByteArrForHexString(hexWithoutCrc);
        AppendCRC(reply);
        answerRaw(reply);
    }
    void answerRaw(Bytes reply)
    {
        fake->onWrite = [this, reply](int port, ByteView) {
            fake->queueRead(port, reply);
            fake->onWrite = nullptr;
        };
    }

    std::vector<FakeSerialLibrary::Call> writes() const
    {
        return fake->callsOf(FakeSerialLibrary::Fn::Write);
    }
    std::string monitor() const { return window->monitorText(); }

    VirtualScheduler time;
    RigPump pump{time};
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    std::set<int> ports{1};
    FakeSerialLibrary* fake = nullptr;
    std::vector<VirtualTimer*> timers;
    std::unique_ptr<frmMain> window;
};

}  // namespace ktm::test

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"
#include "platform/EventPump.h"
#include "platform/Timer.h"
#include "protocol/FrameCodec.h"

namespace ktm {

class cComm;

// Searches for a module whose port and baud rate are not known: ports 1 to 16, on each the
// rates of BaudList, one probe frame an attempt and a wait scaled to the line speed for any
// answer. It borrows the console's link and reply timer while it runs and reports through
// its events. Everything runs on the user-interface thread; the engine lets pending events
// run at two points of an attempt (after closing the link and after sending the probe).
//
// The object must not be destroyed from inside one of its own events: its owner releases it
// after the event has returned.
class cAutoComm {
public:
    static constexpr int kLastPort = 16;
    static constexpr int kSettleMs = 300;
    static constexpr int kNextAttemptMs = 10;
    static constexpr int kMinWaitMs = 100;
    // The link announces a reply only once the line has been quiet for 100 ms, seen at its
    // 50 ms poll: up to 150 ms after the last byte, later than the shortest waits. A wait that
    // runs out while the reply's bytes are still being collected is extended by this much,
    // up to kMaxGraceMs in all, so that the answer is credited to the rate it came at.
    static constexpr int kGraceMs = 200;
    static constexpr int kMaxGraceMs = 2000;

    explicit cAutoComm(EventPump& pump);

    // The probe the console searches with: a broadcast read of the five registers from the
    // temperature on, on the wire 00 03 00 00 00 05 84 18.
    static Bytes ProbeFrame();
    ~cAutoComm();
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    // Closes the link, stops the timer at 300 ms, and from now on receives both one's events.
    void InitComm(cComm& oFrmComm, Timer& oFrmTimer, ByteView arrSendBuff);
    void StartAutoDetect();
    // Lets go of the link and the timer: no more of their events reach this object. Safe
    // from inside the object's own events, so its owner can call it from AllOK and destroy
    // the object later.
    void Detach();

    int ComPort() const { return ComPort_; }
    // The rate of the current attempt; 0 before the first.
    int Baudrate() const;

    // In declaration order: the answer and whether to go on; an attempt begins; an attempt
    // ends (isOK when something answered); the search is over.
    Event<const Bytes&, bool&> RecvData;
    Event<int, int> StartDetect;
    Event<int, int, bool> EndDetect;
    Event<> AllOK;

    // The frame codec, as the object offers it too.
    static void GetCRC(ByteView Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);
    static bool CheckCRC(ByteView Data, std::int16_t Nums);
    static std::string GetHEXString(ByteView bData);
    static std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString,
                                                       std::string_view Delimiter = " ");

    int DetectState() const { return DetectState_; }
    const std::vector<std::int32_t>& BaudList() const { return BaudList_; }
    // The probe's wait at a rate: 10 bits a byte, 4.5 times the frame's time, 100 ms at least.
    int waitFor(int rate) const;

private:
    enum State { Idle = 0, NextAttempt = 1, Waiting = 2, Answered = 3 };

    void oComm_OnComm();
    void oComm_OnSend(ByteView SendBytes);
    void oTimer_Timer();
    void nextAttempt();
    void attemptFailed(bool leavePort);
    void rearm(int intervalMs, State next);

    int DetectState_ = Idle;
    std::vector<std::int32_t> BaudList_;
    int ComPort_ = 0;
    int BaudIndex_ = -1;
    int graceUsedMs_ = 0;
    Bytes arrData_;
    Bytes RxData_;
    bool ContinueFlag_ = false;
    cComm* oComm_ = nullptr;
    Timer* oTimer_ = nullptr;

    EventPump& pump_;
    int commReceiver_ = 0;
    int sendReceiver_ = 0;
    int timerReceiver_ = 0;
};

}  // namespace ktm

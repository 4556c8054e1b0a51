/*
 * Finds a device by sending a probe at each port and rate in turn and waiting for any bytes; their
 * content is not checked here. One timer drives a small state machine: oTimer_Timer() starts the
 * next attempt, gives up a silent one or hands over an answer, and oComm_OnComm() turns a waiting
 * attempt into an answered one. InitComm() must come before StartAutoDetect(), which otherwise
 * does nothing. AllOK is raised after an accepted answer and also when the ports run out.
 */
#include "detect/cAutoComm.h"

#include <charconv>
#include <cmath>

#include "link/cComm.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"

namespace ktm {

namespace {

constexpr std::string_view kBaudText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

// A part that is not a number becomes 0, as value keeps its start; a trailing comma adds no entry.
std::vector<std::int32_t> splitRates(std::string_view text)
{
    std::vector<std::int32_t> rates;
    while (!text.empty()) {
        const auto cut = text.find(',');
        const std::string_view part = text.substr(0, cut);
        std::int32_t value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        rates.push_back(value);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return rates;
}

}  // namespace

Bytes cAutoComm::ProbeFrame()
{
    constexpr std::uint16_t kRegisters = 5;
    return ModbusRequest::read(0, RegisterMap::info(RegisterId::Temperature).address, kRegisters);
}

cAutoComm::cAutoComm(EventPump& pump) : BaudList_(splitRates(kBaudText)), pump_(pump) {}

cAutoComm::~cAutoComm()
{
    Detach();
}

void cAutoComm::Detach()
{
    if (oComm_ != nullptr) {
        oComm_->OnComm.disconnect(commReceiver_);
        oComm_->OnSend.disconnect(sendReceiver_);
        // nextAttempt() checks these pointers after running pending events, so clearing them is
        // what stops an attempt halfway. It also makes a second call harmless.
        oComm_ = nullptr;
    }
    if (oTimer_ != nullptr) {
        oTimer_->disconnect(timerReceiver_);
        oTimer_ = nullptr;
    }
}

void cAutoComm::InitComm(cComm& oFrmComm, Timer& oFrmTimer, ByteView arrSendBuff)
{
    // Drops earlier connections first, or a second call would lose their receiver numbers and
    // leave them connected.
    Detach();
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kSettleMs);
    oComm_ = &oFrmComm;
    oTimer_ = &oFrmTimer;
    commReceiver_ = oFrmComm.OnComm.connect([this] { oComm_OnComm(); });
    sendReceiver_ = oFrmComm.OnSend.connect([this](ByteView b) { oComm_OnSend(b); });
    timerReceiver_ = oFrmTimer.connect([this] { oTimer_Timer(); });
    arrData_.assign(arrSendBuff.begin(), arrSendBuff.end());
    DetectState_ = Idle;
    ComPort_ = 0;
    BaudIndex_ = -1;
}

void cAutoComm::StartAutoDetect()
{
    if (oTimer_ == nullptr) return;
    DetectState_ = NextAttempt;
    // Port 0 makes nextAttempt() step to port 1 and its first rate. The timer keeps the interval
    // from InitComm(), so after that call the first attempt starts 300 ms later.
    ComPort_ = 0;
    BaudIndex_ = -1;
    oTimer_->setEnabled(true);
}

int cAutoComm::Baudrate() const
{
    if (BaudIndex_ < 0 || BaudIndex_ >= static_cast<int>(BaudList_.size())) return 0;
    return BaudList_[static_cast<std::size_t>(BaudIndex_)];
}

int cAutoComm::waitFor(int rate) const
{
    // Before the first attempt Baudrate() is 0, which must not reach the division.
    if (rate <= 0) return kMinWaitMs;
    // 8 bytes: 80 bits / 300 baud * 4.5 = 1200 ms; at 4800 baud 75 ms, so the floor holds.
    const double ms = static_cast<double>(arrData_.size()) * 10.0 / rate * 4.5 * 1000.0;
    const auto wait = static_cast<int>(std::nearbyint(ms));
    return wait < kMinWaitMs ? kMinWaitMs : wait;
}

void cAutoComm::oComm_OnComm()
{
    // Between attempts an announcement can only be a late answer to an attempt already
    // reported; crediting it to the next rate would report a rate the module does not use.
    if (DetectState_ != Waiting && DetectState_ != Answered) return;
    // Each further announcement starts the 300 ms anew, so an answer arriving in pieces is
    // collected whole before it is read.
    oTimer_->setEnabled(false);
    oTimer_->setInterval(kSettleMs);
    oTimer_->setEnabled(true);
    DetectState_ = Answered;
}

void cAutoComm::oComm_OnSend(ByteView) {}

void cAutoComm::rearm(int intervalMs, State next)
{
    oTimer_->setInterval(intervalMs);
    oTimer_->setEnabled(true);
    DetectState_ = next;
}

void cAutoComm::oTimer_Timer()
{
    // Off while the event is handled; the branches that go on arm it again with their own
    // interval.
    oTimer_->setEnabled(false);
    switch (DetectState_) {
        case NextAttempt:
            nextAttempt();
            break;
        case Waiting:
            // Each extension adds 200 ms, so at most ten are given before the attempt counts as
            // failed.
            if (oComm_->DataLen() > 0 && graceUsedMs_ < kMaxGraceMs) {
                graceUsedMs_ += kGraceMs;
                rearm(kGraceMs, Waiting);
                break;
            }
            oComm_->CloseComm();
            if (oComm_->DataLen() > 0) (void)oComm_->GetData();  // what came too late
            // Armed before the event, because a handler that calls Detach() sets oTimer_ to null.
            rearm(kNextAttemptMs, NextAttempt);
            EndDetect.raise(ComPort_, Baudrate(), false);
            break;
        case Answered: {
            RxData_ = oComm_->GetData();
            // The search ends with this answer unless a RecvData handler sets the flag to true.
            ContinueFlag_ = false;
            oComm_->CloseComm();
            RecvData.raise(RxData_, ContinueFlag_);
            EndDetect.raise(ComPort_, Baudrate(), true);
            if (!ContinueFlag_) {
                DetectState_ = Idle;
                AllOK.raise();  // the owner may release this object once the event returns
                return;
            }
            rearm(kNextAttemptMs, NextAttempt);
            break;
        }
        default:
            break;
    }
}

void cAutoComm::nextAttempt()
{
    const int last = static_cast<int>(BaudList_.size()) - 1;
    // Being at the last rate means the port is finished, whether all rates were tried or
    // attemptFailed() jumped there. After port 16 the search ends with ComPort() at 17 and
    // Baudrate() at 0.
    if (BaudIndex_ == last || ComPort_ == 0) {
        BaudIndex_ = -1;
        ++ComPort_;
        if (ComPort_ > kLastPort) {
            DetectState_ = Idle;
            AllOK.raise();
            return;
        }
    }
    ++BaudIndex_;
    graceUsedMs_ = 0;
    const int rate = Baudrate();
    StartDetect.raise(ComPort_, rate);

    // Pending events may detach the engine (the window closes): then it stops at once.
    oComm_->CloseComm();
    pump_.processPendingEvents();
    if (oComm_ == nullptr) return;
    const int opened = oComm_->OpenComm(ComPort_, rate, 0, 0);

    if (oComm_->PortOpen()) {
        oComm_->SendData(arrData_);
        pump_.processPendingEvents();
        if (oTimer_ == nullptr) return;
        DetectState_ = Waiting;
        oTimer_->setInterval(waitFor(rate));
        oTimer_->setEnabled(true);
        return;
    }
    // A rate the link has no code for (56000) says nothing about the port: the next rate on
    // the same port is still worth a try. Only a port that does not open is left at once.
    attemptFailed(opened != 3);
}

void cAutoComm::attemptFailed(bool leavePort)
{
    // Reported before the index moves, since Baudrate() reads it. If port 3 does not open at 300,
    // the event says 300, the index jumps to 10, and the next attempt is port 4 at 300.
    EndDetect.raise(ComPort_, Baudrate(), false);
    if (leavePort) BaudIndex_ = static_cast<int>(BaudList_.size()) - 1;
    rearm(kNextAttemptMs, NextAttempt);
}

void cAutoComm::GetCRC(ByteView Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH)
{
    // The ktm:: here and in the forwards below is needed: the bare name would find the member
    // itself and recurse without end.
    ktm::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(ByteView Data, std::int16_t Nums)
{
    return ktm::CheckCRC(Data, Nums);
}

std::string cAutoComm::GetHEXString(ByteView bData)
{
    return ktm::GetHEXString(bData);
}

std::optional<Bytes> cAutoComm::GetByteArrForHexString(std::string_view inHexString,
                                                       std::string_view Delimiter)
{
    return ktm::GetByteArrForHexString(inHexString, Delimiter);
}

}  // namespace ktm

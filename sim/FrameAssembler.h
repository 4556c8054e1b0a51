#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/FrameCodec.h"

namespace ktm {

// Cuts the received byte stream into request frames.
//
// A frame ends when the line has been silent for the inter-frame time (3.5 characters,
// Modbus over Serial Line V1.02, 2.5.1.1). Two things make it more forgiving than a strict
// RTU receiver, because a pseudo-terminal delivers whatever pieces its writer wrote:
// requests that came back to back without a gap are separated by their fixed length
// (function 03 and 06 requests are 8 bytes), and a start of a request that stops short is
// kept a little longer (the completion grace) for the rest to arrive. Whatever cannot be a
// frame is handed out as one chunk, for the caller to reject and log.
class FrameAssembler {
  public:
    static constexpr std::size_t kMaxBuffered = 256;
    static constexpr int kMinCompletionGraceMs = 20;

    // Bytes arrived at nowMs; silenceMs is the inter-frame time at the current line speed.
    void append(ByteView bytes, std::int64_t nowMs, int silenceMs);
    // Frames and rejected chunks whose end the silence has confirmed by nowMs.
    std::vector<Bytes> take(std::int64_t nowMs);
    // When take() may next have something, or nothing while the buffer is empty.
    std::optional<std::int64_t> deadline() const;

    std::size_t buffered() const { return buffer_.size(); }

  private:
    int graceMs() const;

    Bytes buffer_;
    std::vector<Bytes> ready_;  // cut off before any silence
    std::int64_t lastRxMs_ = 0;
    int silenceMs_ = 2;
    bool waitingForRest_ = false;
};

}  // namespace ktm

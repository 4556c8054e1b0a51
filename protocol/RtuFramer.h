#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/FrameCodec.h"
#include "protocol/RtuTiming.h"

namespace ktm {

// What a received stream carries: the requests a module hears, or the replies a master hears.
enum class FrameSide { Requests, Replies };

// Cuts a received Modbus RTU byte stream into frames, for either side of the line.
//
// Frames of the functions it knows are cut by their length and CRC and handed out as soon as
// their last byte is in: requests 03 and 06 are 8 bytes; a 03 reply is 5 + its byte count, an
// 06 echo 8, an exception 5. Bytes after a whole frame start the next one at once, so frames
// joined without a gap are separated by their lengths. Anything else ends with the line's
// silence (3.5 characters).
//
// Resync: when a sized frame's CRC fails, or the stream starts with a function it cannot size,
// nothing more is cut from that burst; the silence ends it and the whole burst is handed out as
// one piece (Unsized when its CRC holds over all of it, Rejected otherwise). It does not slide
// byte by byte looking for a frame inside noise: on a half-duplex line the next frame comes
// after a silence, and a CRC found inside noise is as likely to be chance.
//
// Pseudo-terminals and TCP device servers deliver a frame in pieces with gaps, so the start of a
// frame that stops short (a sized frame, or a head too short to tell) is kept up to the grace
// after its last byte before it is rejected. On the master's side the request in flight says
// more (expect()): the start of its answer waits for the rest however long the line stays
// quiet, and only the caller's time-out ends it (flush()). A burst longer than the buffer is cut
// into Overflow pieces of that size as it comes, so a flood never grows the buffer. Every byte
// appended comes out in exactly one piece, in order.
//
// Time is in microseconds on any monotonic clock the caller likes.
class RtuFramer {
public:
    // Modbus over Serial Line V1.02, 2.5.1: an RTU frame is at most 256 bytes.
    static constexpr std::size_t kMaxFrameBytes = 256;

    struct Options {
        std::int64_t silenceUs = kFastLineSilenceUs;
        // How long the start of a sized frame waits for the rest after its last byte; never
        // less than twice the silence.
        std::int64_t graceUs = 20'000;
        // Bytes held at most while a burst goes on: 1 to a whole frame.
        std::size_t maxBuffered = kMaxFrameBytes;
    };

    struct Piece {
        enum class Kind {
            Frame,     // a sized frame, CRC good, out as soon as its last byte is in
            Unsized,   // ended by the silence, CRC good over all of it, but not a sized frame
            Rejected,  // no frame: bad CRC, too short, noise; ended by the silence or the grace
            Overflow,  // as many bytes as the buffer holds without a frame or a silence in them:
                       // more than any frame, cut as they come
        };
        Bytes bytes;
        Kind kind = Kind::Rejected;
        bool operator==(const Piece&) const = default;
    };

    explicit RtuFramer(FrameSide side);
    RtuFramer(FrameSide side, Options options);

    // The silence at the current line speed; takes effect from now on.
    void setSilenceUs(std::int64_t silenceUs);

    // Replies: the request in flight (CRC included), whose answer is sized by the request: a
    // read of n registers 5 + 2n bytes, a write's 8-byte echo of the register and value, or
    // the 5-byte exception, each from the station asked. Bytes that start as that answer does
    // wait for its rest without a time limit; everything else is framed as without a request.
    // Empty, a broadcast or a request of another shape: nothing is expected. Requests: no
    // effect.
    void expect(ByteView request);

    // Bytes that arrived at nowUs. What the silence has already ended before them is cut first.
    void append(ByteView bytes, std::int64_t nowUs);
    // Every piece ended by nowUs, in stream order.
    std::vector<Piece> take(std::int64_t nowUs);
    // take(), and what is still held as well, cut as the silence would without waiting any
    // longer: the caller's wait is over.
    std::vector<Piece> flush(std::int64_t nowUs);
    // When take() may next have something; nothing while nothing is held or while the start of
    // the expected answer waits for its rest. Pieces already cut are due at the time of the
    // bytes that ended them.
    std::optional<std::int64_t> deadline() const;

    std::size_t buffered() const { return buffer_.size(); }
    // Drops everything held and cut; the expected answer stays.
    void reset();

    // The length of the frame that starts with head, once head tells it; nothing while head is
    // too short to tell, for a function this side does not size, and for a 03 reply whose byte
    // count claims more than a frame can hold.
    static std::optional<std::size_t> frameLength(FrameSide side, ByteView head);

private:
    // The start of an answer to the request in flight: the bytes it begins with, and its length.
    struct Answer {
        Bytes head;
        std::size_t length = 0;
    };

    std::int64_t graceUs() const;
    // The expected answer that the bytes held start as, if any.
    const Answer* answerHeld() const;
    // The length of the frame held: the expected answer's, otherwise its head's.
    std::optional<std::size_t> lengthHeld() const;
    // The bytes held are the start of the expected answer, still short of it.
    bool holdsStartOfAnswer() const;
    void push(std::uint8_t byte, std::int64_t nowUs);
    void settle(std::int64_t nowUs);
    bool couldGrowIntoFrame() const;
    void cut(Piece::Kind kind, std::int64_t atUs);
    // The kind of what is held once nothing more will join it.
    Piece::Kind finalKind() const;

    FrameSide side_;
    Options options_;
    // The reply to the request in flight and its exception; none without one.
    std::vector<Answer> answers_;
    Bytes buffer_;
    std::vector<Piece> ready_;
    std::int64_t lastRxUs_ = 0;
    std::int64_t readyAtUs_ = 0;
    bool waitingForRest_ = false;  // the silence has passed; the grace is running
};

}  // namespace ktm

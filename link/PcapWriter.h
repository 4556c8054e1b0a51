#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/FrameRecord.h"
#include "platform/TickClock.h"

struct pcap;
struct pcap_dumper;

namespace ktm {

// Frames into a pcap file of link type 147 (DLT_USER0) through libpcap: each packet is the
// frame's bytes exactly as they were on the line, CRC included, rejected frames too. Wireshark
// reads it with its Modbus RTU dissector bound to that link type. Plain pcap has no direction
// and no comment per packet: the dissector tells requests from replies by their length and
// function, a bad CRC shows with its CRC check on, and the CSV of the same record (whose frame
// numbers are the capture's) carries direction and status.
class PcapWriter {
public:
    static constexpr int kLinkType = 147;
    static constexpr int kSnapLength = 65535;

    // Host time plus this is the capture's time stamp: wall-clock time, shifted once, so that
    // intervals stay those of the monotonic host clock.
    static std::int64_t epochOffsetUs(const TickClock& clock);

    // Creates or truncates the file; nothing, and why in error, when it cannot.
    static std::unique_ptr<PcapWriter> open(const std::string& path, std::int64_t epochOffsetUs,
                                            std::string& error);
    // The whole record into a new file.
    static bool save(const FrameRecord& record, const std::string& path, std::int64_t epochOffsetUs,
                     std::string& error);

    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    void write(const CapturedFrame& frame);
    // Hands what was written to the system; false (and why) when the file cannot take it.
    bool flush(std::string& error);
    // Flushes and closes; false (and why) when the last writes failed.
    bool close(std::string& error);

private:
    PcapWriter(pcap* handle, pcap_dumper* dumper, std::int64_t epochOffsetUs);

    pcap* handle_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    std::int64_t epochOffsetUs_ = 0;
};

}  // namespace ktm

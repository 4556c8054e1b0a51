// The frame record as CSV and as a pcap file of link type 147, read back through libpcap.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/FrameCsv.h"
#include "link/PcapWriter.h"

namespace ktm {
namespace {

using D = CapturedFrame::Direction;
using S = CapturedFrame::Status;

// Three frames of 8, 7 and 7 bytes, on which the size check of the stream test relies. Status and
// note are given by hand, and the third note holds both a comma and quotes so that the CSV has
// something to escape.
FrameRecord sampleRecord()
{
    FrameRecord record;
    record.add({1'000'000,
                D::Sent,
                1,
                {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A},
                S::Request,
                "read temperature (0x0000)"});
    record.add({1'050'000,
                D::Received,
                1,
                {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB},
                S::Answer,
                "temperature (0x0000) = 23.4 °C"});
    record.add({2'000'123,
                D::Received,
                1,
                {0x02, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCA},
                S::CrcFailure,
                "bad CRC, \"twice\""});
    return record;
}

// Owns only the name: the code under test creates the file, and the destructor removes it. The
// process id keeps test processes running side by side apart. Declare it before any writer on the
// same path, so that the writer is destroyed first.
class TempFile {
public:
    explicit TempFile(const char* name)
        : path_(std::filesystem::temp_directory_path() /
                ("ktm-" + std::to_string(::getpid()) + "-" + name))
    {
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(FrameCsv, OneRowPerFrameNumberedAsInTheCaptureWithNotesQuotedWhenNeeded)
{
    // Only the third note is quoted, with each inner quote doubled; spaces, parentheses and the
    // degree sign need no quoting. Rows count from 1 and end in CRLF.
    EXPECT_EQ(
        FrameCsv::of(sampleRecord()),
        "frame,host_time_us,direction,port,hex,status,note\r\n"
        "1,1000000,sent,1,01 03 00 00 00 01 84 0A,request,read temperature (0x0000)\r\n"
        "2,1050000,received,1,01 03 02 00 EA 39 CB,answer,temperature (0x0000) = 23.4 °C\r\n"
        "3,2000123,received,1,02 03 02 00 EA 39 CA,crc-failure,\"bad CRC, \"\"twice\"\"\"\r\n");
    EXPECT_EQ(FrameCsv::of(FrameRecord{}), FrameCsv::header());
}

TEST(PcapWriter, WritesTheFramesAsTheyWereWithLinkType147AndShiftedHostTimes)
{
    const TempFile file("capture.pcap");
    const FrameRecord record = sampleRecord();
    std::string error;
    // Added to each frame's host time: the third frame, at 2'000'123, must read back as second
    // 1'767'225'602 and microsecond 123.
    constexpr std::int64_t kOffset = 1'767'225'600'000'000;  // 2026-01-01 00:00:00 UTC
    ASSERT_TRUE(PcapWriter::save(record, file.path(), kOffset, error)) << error;

    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(file.path().c_str(), errbuf);
    ASSERT_NE(in, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(in), 147);
    std::size_t n = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // The end of the file and a read error both end this loop, so the count after it is what
    // catches a file cut short.
    while (pcap_next_ex(in, &header, &data) == 1) {
        ASSERT_LT(n, record.frames().size());
        const CapturedFrame& frame = record.frames()[n++];
        // Compared at once, since libpcap keeps the packet data valid only until the next read.
        EXPECT_EQ(Bytes(data, data + header->caplen), frame.bytes);
        EXPECT_EQ(header->len, frame.bytes.size());
        const std::int64_t us = header->ts.tv_sec * 1'000'000LL + header->ts.tv_usec;
        EXPECT_EQ(us, frame.hostUs + kOffset);
    }
    pcap_close(in);
    EXPECT_EQ(n, 3U);
}

TEST(PcapWriter, StreamsFramesAsTheRecordGetsThemAndSaysWhyAFileCannotBeMade)
{
    std::string error;
    EXPECT_EQ(PcapWriter::open("/nonexistent-dir/x.pcap", 0, error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/x.pcap"), std::string::npos) << error;

    const TempFile file("stream.pcap");
    auto writer = PcapWriter::open(file.path(), 0, error);
    ASSERT_TRUE(writer) << error;
    FrameRecord record;
    record.setLimit(0);  // keeps nothing: the file is the record
    // Connected before the first add, because a record with limit 0 has no frames to hand over
    // later.
    record.Added.connect([&](const CapturedFrame& f) { writer->write(f); });
    const FrameRecord sample = sampleRecord();
    for (const CapturedFrame& f : sample.frames()) record.add(f);
    EXPECT_TRUE(record.frames().empty());
    EXPECT_EQ(record.dropped(), 3U);
    // Flushed before the size is taken, so that no buffered bytes are left out: 24 + 48 + 22 = 94.
    ASSERT_TRUE(writer->flush(error)) << error;
    // 24-byte file header, then 16 bytes of header per packet and its bytes.
    EXPECT_EQ(std::filesystem::file_size(file.path()), 24U + 3 * 16 + 8 + 7 + 7);
    EXPECT_TRUE(writer->close(error));
}

}  // namespace
}  // namespace ktm

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "link/fake/FakeSerialLibrary.h"

namespace ktm {
namespace {

using Fn = FakeSerialLibrary::Fn;

TEST(FakeSerialLibrary, OpensOnlyExistingPortsOnceAndOnlyThoseAnswerOtherCalls)
{
    FakeSerialLibrary fake;
    fake.setPorts({2});
    EXPECT_EQ(fake.sio_open(1), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::NoSuchPort);
    EXPECT_EQ(fake.sio_open(2), 0);
    EXPECT_EQ(fake.sio_open(2), -1);
    EXPECT_EQ(fake.lastError(2), SerialError::Busy);
    EXPECT_EQ(fake.sio_DTR(1, 1), -1);
    EXPECT_EQ(fake.sio_write(1, Bytes{1}), -1);
    EXPECT_EQ(fake.sio_close(2), 0);
    EXPECT_EQ(fake.sio_ioctl(2, 12, 3), -1);
    EXPECT_EQ(fake.lastError(2), SerialError::NoSuchPort);
    EXPECT_EQ(fake.calls.size(), 7u);
}

TEST(FakeSerialLibrary, GetbaudFollowsTheLastBaudCodeUnlessScripted)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    EXPECT_EQ(fake.sio_getbaud(1), 9600);
    EXPECT_EQ(fake.sio_ioctl(1, 5, 3), 0);
    EXPECT_EQ(fake.sio_getbaud(1), 300);
    EXPECT_EQ(fake.sio_ioctl(1, 20, 3), -1);
    EXPECT_EQ(fake.sio_ioctl(1, 12, 16 | 3), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::Unsupported);
    EXPECT_EQ(fake.sio_getbaud(1), 300);
    fake.baudAnswer = 0;
    EXPECT_EQ(fake.sio_getbaud(1), 0);
}

TEST(FakeSerialLibrary, ReadsReturnQueuedChunksCutToTheBuffer)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    fake.queueRead(1, {1, 2, 3, 4, 5});
    fake.queueRead(1, {6});
    std::array<std::uint8_t, 3> buf{};
    EXPECT_EQ(fake.sio_read(1, buf), 3);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(fake.sio_read(1, buf), 2);
    EXPECT_EQ(fake.sio_read(1, buf), 1);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(fake.sio_read(1, buf), 0);
}

TEST(FakeSerialLibrary, ScriptedFailuresCountDownAndWritesReachTheHook)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    fake.failCall(Fn::Write, SerialError::Busy, 1);
    std::vector<Bytes> seen;
    fake.onWrite = [&](int, ByteView b) { seen.emplace_back(b.begin(), b.end()); };
    EXPECT_EQ(fake.sio_write(1, Bytes{1, 2}), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::Busy);
    EXPECT_EQ(fake.sio_write(1, Bytes{3, 4}), 2);
    fake.writeResult = 1;
    EXPECT_EQ(fake.sio_write(1, Bytes{5, 6}), 1);
    EXPECT_EQ(fake.lastError(1), SerialError::Io);
    EXPECT_EQ(seen, (std::vector<Bytes>{{3, 4}, {5, 6}}));
    EXPECT_EQ(fake.callsOf(Fn::Write).size(), 3u);
}

TEST(FakeSerialLibrary, CallsPrintReadably)
{
    std::ostringstream out;
    out << FakeSerialLibrary::Call{Fn::Write, 1, 0, 0, {0x01, 0xAB}};
    EXPECT_EQ(out.str(), "sio_write(1, 0, 0, [01 AB])");
}

}  // namespace
}  // namespace ktm

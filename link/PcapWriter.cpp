/*
 * Writes captured frames to a pcap file through libpcap. open() checks and empties the file, then
 * passes it from descriptor to stream to dumper; write() adds packets, and close() reports
 * failures and releases everything. Since write() returns nothing, an error shows only at flush()
 * or close(). The destructor closes too, but drops the message, so a caller who needs the outcome
 * must call close() first.
 */
#include "link/PcapWriter.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace ktm {

namespace {

std::string systemError(const std::string& what)
{
    // Reads errno, so call it before anything else that may change it.
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::int64_t PcapWriter::epochOffsetUs(const TickClock& clock)
{
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Adding this to a later host time gives wall-clock time: wall 5'000'000 and host 2'000'000
    // give 3'000'000, and host 2'500'000 then becomes 5'500'000.
    return wall.count() - clock.nowUs();
}

std::unique_ptr<PcapWriter> PcapWriter::open(const std::string& path, std::int64_t epochOffsetUs,
                                             std::string& error)
{
    // The file is opened here, not by name in libpcap, which would take "-" for standard output.
    // Only into a regular file: a FIFO would hang the command, a device or socket take the
    // frames away. Looked at before the open, which may already do something to a device, and
    // truncated only once the open file is known to be one.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return nullptr;
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError(path);
        return nullptr;
    }
    // Checked again on the descriptor, since the path may have come to name something else after
    // the first look.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // The message is made before ::close, which could overwrite errno.
        error = systemError(path);
        ::close(fd);
        return nullptr;
    }
    // A handle without a live source; it supplies the link type and snapshot length for the file
    // header.
    pcap_t* handle = pcap_open_dead(kLinkType, kSnapLength);
    if (handle == nullptr) {
        // The stream owns the descriptor by now, so fclose closes both.
        std::fclose(file);
        error = "libpcap could not make a capture of link type 147";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_fopen(handle, file);
    if (dumper == nullptr) {
        error = path + ": " + pcap_geterr(handle);
        std::fclose(file);
        pcap_close(handle);
        return nullptr;
    }
    return std::unique_ptr<PcapWriter>(new PcapWriter(handle, dumper, epochOffsetUs));
}

bool PcapWriter::save(const FrameRecord& record, const std::string& path,
                      std::int64_t epochOffsetUs, std::string& error)
{
    const auto writer = open(path, epochOffsetUs, error);
    if (!writer) return false;
    for (const CapturedFrame& frame : record.frames()) writer->write(frame);
    return writer->close(error);
}

PcapWriter::PcapWriter(pcap* handle, pcap_dumper* dumper, std::int64_t epochOffsetUs)
    : handle_(handle), dumper_(dumper), epochOffsetUs_(epochOffsetUs)
{
}

PcapWriter::~PcapWriter()
{
    std::string ignored;
    close(ignored);
}

void PcapWriter::write(const CapturedFrame& frame)
{
    if (dumper_ == nullptr) return;
    const std::int64_t us = frame.hostUs + epochOffsetUs_;
    pcap_pkthdr header{};
    // Split into seconds and the rest: 12'345'678 us gives 12 s and 345'678 us.
    header.ts.tv_sec = static_cast<time_t>(us / 1'000'000);
    header.ts.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    // At most kSnapLength bytes are stored, while len below keeps the frame's full size.
    const std::size_t size = std::min<std::size_t>(frame.bytes.size(), kSnapLength);
    header.caplen = static_cast<bpf_u_int32>(size);
    header.len = static_cast<bpf_u_int32>(frame.bytes.size());
    // The cast is what pcap_dump asks for: its signature is that of a capture callback, whose user
    // argument is a u_char pointer.
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.bytes.data());
}

bool PcapWriter::flush(std::string& error)
{
    if (dumper_ == nullptr) return true;
    // pcap_dump reports no result, so the stream's error flag is tested as well to catch earlier
    // failed writes.
    if (pcap_dump_flush(dumper_) != 0 || std::ferror(pcap_dump_file(dumper_)) != 0) {
        error = systemError("the capture could not be written");
        return false;
    }
    return true;
}

bool PcapWriter::close(std::string& error)
{
    if (dumper_ == nullptr) return true;
    // A failed flush does not return here: the dumper and handle must still be released below.
    bool ok = flush(error);
    std::FILE* file = pcap_dump_file(dumper_);
    // pcap_dump_close closes the file too; its own failure is seen by fflush first.
    if (ok && std::fflush(file) != 0) {
        error = systemError("the capture could not be written");
        ok = false;
    }
    pcap_dump_close(dumper_);
    pcap_close(handle_);
    // Null marks the writer as closed: a second close(), such as the destructor's, does nothing,
    // and write() ignores further frames.
    dumper_ = nullptr;
    handle_ = nullptr;
    return ok;
}

}  // namespace ktm

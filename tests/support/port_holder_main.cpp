// Holds a port for tests the way the console does, through cComm and the termios backend:
//   ktm27qx-port-holder DEVICE
// opens DEVICE as COM1 at 9600 baud, prints "open" (or "failed: REASON" and exits 1), then
// keeps it until its standard input ends or it is killed.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "link/PosixSerialLibrary.h"
#include "link/SerialError.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    ktm::PortMap map;
    map.set(1, argv[1]);
    ktm::VirtualScheduler time;
    const auto pollTimer = time.createTimer();
    ktm::cComm comm(std::make_unique<ktm::PosixSerialLibrary>(map), time);
    comm.InitObject(*pollTimer);
    if (comm.OpenComm(1, 9600, 0, 0) != 0 || !comm.PortOpen()) {
        std::printf("failed: %s\n", ktm::toString(comm.LastError()));
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char sink[64];
    while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    comm.CloseComm();
    return 0;
}

/*
 * Wires a link to a fake serial library and a virtual clock, and records the time of each
 * announcement and the bytes of each send for tests to inspect.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "link/cComm.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {

// A link on the fake library and virtual time, with its events recorded.
struct LinkRig {
    explicit LinkRig(std::uint32_t startTick = 0)
        : scheduler(startTick), timer(scheduler.createTimer())
    {
        auto library = std::make_unique<FakeSerialLibrary>();
        // Taken before the move: the link owns the library afterwards, so this pointer is valid
        // only while comm lives.
        fake = library.get();
        comm = std::make_unique<cComm>(std::move(library), scheduler);
        comm->InitObject(*timer);
        comm->OnComm.connect([this] { onCommAt.push_back(scheduler.now()); });
        // Copied, because a view does not own its bytes.
        comm->OnSend.connect([this](ByteView b) { sent.emplace_back(b.begin(), b.end()); });
    }

    VirtualScheduler scheduler;
    std::unique_ptr<VirtualTimer> timer;
    FakeSerialLibrary* fake = nullptr;
    std::unique_ptr<cComm> comm;
    std::vector<std::int64_t> onCommAt;
    std::vector<Bytes> sent;
};

}  // namespace ktm

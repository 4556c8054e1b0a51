#pragma once

#include <string>
#include <vector>

#include "sim/ModuleModel.h"

namespace ktm {

// The modules on one line and how a request frame reaches them.
//
// A frame with a wrong CRC, of the wrong length for its function, or sent at line settings
// that no addressed module listens at is ignored. A unicast frame is executed by the module
// with that address. A broadcast (address 0) is executed by every module that hears it, and,
// unlike a plain Modbus slave, the KTM27QX answers it: the first module in line order that
// hears it replies with its own address, the others stay silent so that replies never collide.
class SimBus {
public:
    struct Outcome {
        enum class Kind { Reply, NoReply, Ignored };
        Kind kind = Kind::NoReply;
        Bytes reply;        // whole frame with CRC, for Kind::Reply
        LineSettings line;  // of the replying module, before the request changed it
        int bitsPerCharacter = 10;
        std::string note;  // why there is no reply
    };

    explicit SimBus(std::vector<ModuleModel> modules);

    Outcome handle(ByteView frame, const LineSettings& line);

    std::size_t size() const { return modules_.size(); }
    ModuleModel& module(std::size_t index) { return modules_.at(index); }
    const ModuleModel& module(std::size_t index) const { return modules_.at(index); }

private:
    std::vector<ModuleModel> modules_;
};

}  // namespace ktm

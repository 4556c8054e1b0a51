#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ktm {

// An event with several receivers, delivered synchronously in connection order.
// A receiver may connect or disconnect receivers (itself included) while the event is raised:
// the ones disconnected meanwhile are not called, the ones connected meanwhile wait for the
// next raise.
template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    int connect(Handler handler)
    {
        const int id = ++lastId_;
        handlers_.push_back({id, std::make_shared<Handler>(std::move(handler))});
        return id;
    }

    void disconnect(int id)
    {
        std::erase_if(handlers_, [id](const Slot& s) { return s.id == id; });
    }

    void raise(Args... args) const
    {
        const auto snapshot = handlers_;
        for (const Slot& slot : snapshot) {
            if (isConnected(slot.id)) (*slot.handler)(args...);
        }
    }

    // Every receiver; those not yet called in a raise in progress are skipped.
    void disconnectAll() { handlers_.clear(); }

    bool empty() const { return handlers_.empty(); }

private:
    struct Slot {
        int id;
        std::shared_ptr<Handler> handler;
    };

    bool isConnected(int id) const
    {
        return std::any_of(handlers_.begin(), handlers_.end(),
                           [id](const Slot& s) { return s.id == id; });
    }

    std::vector<Slot> handlers_;
    int lastId_ = 0;
};

}  // namespace ktm

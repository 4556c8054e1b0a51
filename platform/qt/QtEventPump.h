#pragma once

#include "platform/EventPump.h"

namespace ktm {

class QtEventPump : public EventPump {
public:
    void processPendingEvents() override;
};

}  // namespace ktm

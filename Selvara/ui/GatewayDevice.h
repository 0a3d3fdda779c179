#pragma once

#include <string>
#include <vector>

#include "GatewaySettings.h"

/// What the operator's dialog asks of the gateway's device: start it with the
/// settings and the stream addresses, and the two demonstration commands of the camera tree's
/// menu. The program's is DemoGatewayDevice; tests put a fake in. Every call
/// comes from the dialog's thread.
class GatewayDevice {
public:
    virtual ~GatewayDevice() = default;

    /// Starts the device with the settings and one channel per address (in
    /// order). "" when it started (or runs already); otherwise why it refused,
    /// naming the field or port and its value (never the password), with
    /// nothing started.
    virtual std::string start(const GatewaySettings& settings, std::vector<std::string> urls) = 0;
    /// Raises an alarm of a random channel; nothing without channels.
    virtual void sendAlarm() = 0;
    /// Steps the position of a random channel; nothing without channels.
    virtual void updatePosition() = 0;
};

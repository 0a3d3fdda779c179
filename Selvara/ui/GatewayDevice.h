#pragma once

#include <string>
#include <vector>

/// What the operator's dialog asks of the gateway's device: start it with the
/// stream addresses, and the two demonstration commands of the camera tree's
/// menu. The program's is DemoGatewayDevice; tests put a fake in. Every call
/// comes from the dialog's thread.
class GatewayDevice {
public:
    virtual ~GatewayDevice() = default;

    /// Starts the device with one channel per address (in order) and the
    /// settings saved in "DemoDevice.ini". The device's own result (0 when its
    /// agent opened); the dialog does not look at it.
    virtual int start(std::vector<std::string> urls) = 0;
    /// Raises an alarm of a random channel; nothing without channels.
    virtual void sendAlarm() = 0;
    /// Steps the position of a random channel; nothing without channels.
    virtual void updatePosition() = 0;
};

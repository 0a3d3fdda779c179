#pragma once

#include "DemoDevice.h"
#include "GatewayDevice.h"

/// The program's device behind the dialog: the core's demonstration device,
/// idle from construction until start, stopped when this object goes.
/// Dialog thread only (the demonstration device runs its own threads).
class DemoGatewayDevice : public GatewayDevice {
public:
    explicit DemoGatewayDevice(DemoEnvironment environment);

    /// DemoDevice::start with the settings; its refusal, "" otherwise.
    std::string start(const GatewaySettings& settings, std::vector<std::string> urls) override;
    void sendAlarm() override;
    void updatePosition() override;

    const DemoDevice& device() const { return device_; }

private:
    DemoDevice device_;
};

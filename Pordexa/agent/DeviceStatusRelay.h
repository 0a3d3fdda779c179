#pragma once

#include "GbtMediaDeviceHandler.h"

namespace gbt {

/// The handler that the agent gives each media device it holds: a channel's status
/// changes go on to the agent's catalog notifications. A position change is not
/// reported: the position timers and queries read the position the device stores.
///
/// Called on the thread that calls the device's setOnline (a gateway's reader thread),
/// under the device's status lock, so that the device's removal waits for a report
/// in progress; takes no lock itself.
class DeviceStatusRelay : public GbtMediaDeviceHandler {
public:
    /// target hears the status changes; it outlives every device given this relay.
    explicit DeviceStatusRelay(GbtMediaDeviceHandler& target) : m_target(target) {}

    void onDeviceStatusChanged(GbtMediaDevice* device, bool online) override {
        m_target.onDeviceStatusChanged(device, online);
    }

    void onDevicePositionChanged(GbtMediaDevice*, const GBT_MobilePosition*) override {}

private:
    GbtMediaDeviceHandler& m_target;
};

}  // namespace gbt

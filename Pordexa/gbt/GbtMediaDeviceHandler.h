#pragma once

#include "GbtRecords.h"

namespace gbt {

class GbtMediaDevice;

/// Hears a media device's status and position changes. The device agent
/// implements it; a device calls it only once it was registered with setHandler.
/// Called on the thread that changed the device, never under its device lock; a
/// status change under its status lock (detachCallbacks waits for the call), which
/// no application listener runs under: the handler must call no application code.
class GbtMediaDeviceHandler {
public:
    virtual ~GbtMediaDeviceHandler() = default;

    /// setOnline changed the channel's catalog status.
    virtual void onDeviceStatusChanged(GbtMediaDevice* device, bool online) = 0;

    /// updatePosition stored a new position (the record lives for the call).
    virtual void onDevicePositionChanged(GbtMediaDevice* device,
                                         const GBT_MobilePosition* position) = 0;
};

}  // namespace gbt

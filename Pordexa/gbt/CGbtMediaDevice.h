#pragma once

#include "GbtMediaDeviceEx.h"

namespace gbt {

/// The media device the agent creates for each channel. Destroying it stops its
/// thread and forgets the application's listeners before any member goes, so no
/// callback can reach the application from a device being destroyed.
class CGbtMediaDevice final : public GbtMediaDeviceEx {
public:
    CGbtMediaDevice() = default;
    /// close() and detachCallbacks(); not to be run on the device's own thread.
    ~CGbtMediaDevice() override;
};

}  // namespace gbt

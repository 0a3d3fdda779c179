#pragma once

#include "GbtMediaDeviceEx.h"

namespace gbt {

/// The media device the agent creates for each channel. Destroying it stops it and
/// forgets the application's listeners before any member goes, so no callback can
/// reach the application from a device being destroyed.
class CGbtMediaDevice final : public GbtMediaDeviceEx {
public:
    CGbtMediaDevice() = default;
    /// close() and detachCallbacks(); not from a sink's or listener's call.
    ~CGbtMediaDevice() override;
};

}  // namespace gbt

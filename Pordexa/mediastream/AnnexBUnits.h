#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace av {

/// Walks the NAL units of an Annex-B frame as the H.264 and H.265 packers send
/// them. Stateless; any thread.
class AnnexBUnits {
public:
    /// Called per unit with the bytes behind its start code and whether it is the
    /// frame's last unit. A frame without a leading start code is one unit, whole.
    using UnitCallback = std::function<void(const uint8_t* unit, size_t size, bool last)>;

    /// Each unit runs to the next start code searched from 3 bytes into it; units
    /// that hold nothing behind their start code are passed over.
    static void forEach(const uint8_t* data, size_t size, const UnitCallback& callback);
};

}  // namespace av

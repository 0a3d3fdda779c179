#pragma once

#include <cstdint>

namespace av {

/// The process-wide pool of local RTP ports: sockets and channels given port 0
/// take their ports from it. It hands out the even ports of its range in turn
/// (22000 to 30000 at first use; the first port handed out is 22002) and
/// remembers nothing about ports in use: a caller that cannot bind a port asks
/// for the next one, at most count() (+ 1) times.
///
/// Concurrency: every operation may be called from any thread; each takes the
/// pool's own mutex briefly, so two callers never get the same port from one turn.
class RtpPort {
public:
    RtpPort() = delete;

    /// The next even port of the range, after the one handed out last; after the
    /// maximum the range starts again at its minimum. Never 0, never outside the range.
    static uint16_t next();

    /// (maxPort - minPort) / 2: how many tries a caller allows itself.
    static int count();

    /// The range from the smaller to the larger value. The minimum is made even (a
    /// pair of RTP and RTCP needs an even port): rounded up, 65535 down to 65534; a
    /// maximum below it then becomes the minimum. The next port handed out is the
    /// one above the minimum.
    static void setRange(uint16_t a, uint16_t b);
};

}  // namespace av

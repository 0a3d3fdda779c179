/*
 * Decides which received media a socket accepts. The peer IP can be set from any thread, so it is
 * atomic. When no peer IP is known, the first nonzero sender is latched by compare-and-swap. The
 * SSRC state is used only by the receive thread.
 */
#include "RtpSourceFilter.h"

namespace av {

void RtpSourceFilter::setPeerIp(uint32_t ip) { peerIp.store(ip); }

bool RtpSourceFilter::acceptSender(uint32_t ip) {
    const uint32_t known = peerIp.load();
    if (known != 0) {
        return ip == known;
    }
    uint32_t latched = latchedIp.load();
    if (latched == 0 && ip != 0) {
        // If another thread latched a sender first, this exchange fails and the reload below picks
        // up that sender, so every caller agrees on one address.
        latchedIp.compare_exchange_strong(latched, ip);
        latched = latchedIp.load();
    }
    return ip == latched;
}

RtpSourceFilter::Verdict RtpSourceFilter::acceptSsrc(uint32_t ssrc, uint64_t nowMs) {
    if (haveSsrc && ssrc == activeSsrc) {
        lastHeard = nowMs;
        return kSameSource;
    }
    // The unsigned difference decides the switch: with lastHeard 5000, a foreign SSRC at 5999 is
    // refused and one at 6000 takes over.
    if (haveSsrc && nowMs - lastHeard < kSwitchAfterMs) {
        return kRefused;
    }
    haveSsrc = true;
    activeSsrc = ssrc;
    lastHeard = nowMs;
    return kNewSource;
}

void RtpSourceFilter::reset() {
    latchedIp.store(0);
    haveSsrc = false;
    activeSsrc = 0;
    lastHeard = 0;
}

}  // namespace av

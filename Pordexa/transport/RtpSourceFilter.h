#pragma once

#include <atomic>
#include <cstdint>

namespace av {

/// Decides which received media a socket takes: only datagrams or connections from
/// the peer's IP once it is known (set by the channel, or latched from the first
/// sender), and only one SSRC at a time. Another SSRC takes over once the active one
/// has been silent for kSwitchAfterMs (a peer that restarted its stream), so two
/// senders never mix in one ordering and one unpacker.
///
/// Concurrency: setPeerIp may come from any thread; the rest belongs to the one
/// receive thread (reset: while it does not run).
class RtpSourceFilter {
public:
    enum Verdict { kRefused = 0, kSameSource = 1, kNewSource = 2 };
    static constexpr uint64_t kSwitchAfterMs = 1000;

    /// The negotiated peer's IPv4 address in host order; 0 = not known (latch the
    /// first sender).
    void setPeerIp(uint32_t ip);
    /// True when a sender at ip may deliver media.
    bool acceptSender(uint32_t ip);
    /// kSameSource for the active SSRC, kNewSource when ssrc becomes the active one
    /// (the first, or after the active one fell silent), kRefused otherwise. nowMs is
    /// the millisecond clock of the packet's arrival.
    Verdict acceptSsrc(uint32_t ssrc, uint64_t nowMs);
    /// Forgets the latched sender and the active SSRC (not the peer's IP).
    void reset();

private:
    std::atomic<uint32_t> peerIp{0};
    std::atomic<uint32_t> latchedIp{0};
    bool haveSsrc = false;
    uint32_t activeSsrc = 0;
    uint64_t lastHeard = 0;
};

}  // namespace av

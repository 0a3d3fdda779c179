#pragma once

#include "Event.h"
#include "Thread.h"

namespace av {

class MultiRtpMediaChannel;

/// The receive thread of one MultiRtpMediaChannel: it runs the channel's receive
/// loop until stopped; its interrupt wakes the channel's socket. The channel owns it
/// and stops it before it goes; it may be started again after a stop.
class MultiRtpRecvThread : public comn::Thread {
public:
    explicit MultiRtpRecvThread(MultiRtpMediaChannel* channel) : channel(channel) {}
    ~MultiRtpRecvThread() override;

    void interrupt() override;
    /// Waits up to timeoutMs for the interrupt (the loop's pause while the socket is
    /// closed). True when interrupted.
    bool pause(int timeoutMs) { return wakeEvent.waitAndReset(static_cast<uint32_t>(timeoutMs)); }
    bool shouldStop() const { return isStopRequested(); }

protected:
    int run() override;

private:
    MultiRtpMediaChannel* channel;
    comn::Event wakeEvent;
};

}  // namespace av

#include "MultiRtpRecvThread.h"

#include "MultiRtpMediaChannel.h"

namespace av {

MultiRtpRecvThread::~MultiRtpRecvThread() { stop(); }

void MultiRtpRecvThread::interrupt() {
    wakeEvent.set();
    channel->socket->wakeup();
}

int MultiRtpRecvThread::run() {
    try {
        channel->receiveLoop(*this);
    } catch (...) {
        // Only memory can run out here; the thread ends, the channel stays usable.
    }
    return 0;
}

}  // namespace av

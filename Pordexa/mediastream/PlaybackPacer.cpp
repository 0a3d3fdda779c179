#include "PlaybackPacer.h"

namespace av {

int64_t PlaybackPacer::delayMs(bool audio, int64_t pts, int64_t nowUs) {
    // The clock runs at the playback speed; seconds and the rest apart, so the
    // product can't overflow.
    int64_t now = nowUs;
    if (scaleNum != scaleDen) {
        now = nowUs / scaleDen * scaleNum + nowUs % scaleDen * scaleNum / scaleDen;
    }
    Anchor& anchor = anchors[audio ? 1 : 0];
    if (!anchor.set) {
        anchor.set = true;
        anchor.point.set(now, pts);
        return 0;
    }
    const int64_t step = pts - anchor.point.pts;
    if (step < 0 || step > kLargestStep) {
        anchor.set = false;
        return 0;
    }
    const int64_t delay = step - (now - anchor.point.clock);
    anchor.point.set(anchor.point.clock + step, pts);
    // The delay is on the scaled clock; the wait is real time.
    return delay * scaleDen / scaleNum / 1000;
}

void PlaybackPacer::reset() {
    for (Anchor& anchor : anchors) {
        anchor.set = false;
        anchor.point.reset();
    }
}

void PlaybackPacer::setScale(int num, int den) {
    if (num > 0 && den > 0) {
        scaleNum = num;
        scaleDen = den;
    }
    reset();
}

}  // namespace av

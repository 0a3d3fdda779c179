/*
 * Plays a recording as a media source on a command thread. Public calls post commands, and
 * handleCommand runs them on that thread. While playing, onIdle reads a packet from the reader,
 * waits as long as the pacer says and hands the packet to the sink. State and speed are written
 * under lock and the sink is used under sinkLock, so calls from other threads read consistent
 * values.
 */
#include "PsFileStreamSource.h"

#include <chrono>

#include "CLog.h"
#include "Event.h"
#include "MFormatUtil.h"
#include "MediaEventName.h"

namespace av {

namespace {

constexpr int kNoDataYet = -11;
constexpr uint32_t kNoDataWaitMs = 50;
constexpr int kScaleSteps = 16;

int64_t monotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Without a given clock the pacer gets steady_clock microseconds, which are monotonic as it
// requires.
PsFileStreamSource::PsFileStreamSource(Clock given)
    : clock(given ? std::move(given) : Clock(monotonicMicroseconds)) {}

PsFileStreamSource::~PsFileStreamSource() { close(); }

void PsFileStreamSource::openRecords(const PsFileEntry* entries, int count, int64_t begin,
                                     int64_t end) {
    reader.setRecords(entries, count, begin, end);
}

int PsFileStreamSource::open(const char* address, const char* params) {
    url = address != nullptr ? address : "";
    const int result = reader.open(url, params != nullptr ? params : "");
    if (result != 0) {
        return result;
    }
    // The format goes to the sink before the thread starts, so it arrives ahead of any packet.
    reportFormat();
    start();
    return 0;
}

void PsFileStreamSource::close() {
    // Qualified because this class's own stop only posts kStop; the thread that reads in onIdle is
    // halted before the reader closes.
    CommandThread::stop();
    reader.close();
}

bool PsFileStreamSource::isOpen() { return isRunning() && reader.isOpen(); }

const char* PsFileStreamSource::getUrl() { return url.c_str(); }

bool PsFileStreamSource::getFormat(MFormat* out) {
    if (out == nullptr || !reader.isOpen()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(formatLock);
    reader.getFormat(givenFormat);
    MFormatUtil::fromMediaFormat(*out, givenFormat);
    return true;
}

int PsFileStreamSource::play() {
    post(kPlay);
    return 0;
}

int PsFileStreamSource::pause() {
    post(kPause);
    return 0;
}

int PsFileStreamSource::stop() {
    post(kStop);
    return 0;
}

int PsFileStreamSource::getState() { return state; }

void PsFileStreamSource::setSink(MStreamSink* given) {
    std::lock_guard<std::recursive_mutex> guard(sinkLock);
    sink = given;
    // A sink set after open still gets the format at once.
    if (reader.isOpen()) {
        reportFormat();
    }
}

bool PsFileStreamSource::isLive() { return false; }

int PsFileStreamSource::getDuration() { return reader.getDuration(); }

int64_t PsFileStreamSource::getCurrentTime() { return reader.getCurrentTime(); }

bool PsFileStreamSource::isSeekable() { return reader.isSeekable(); }

int PsFileStreamSource::seek(int64_t pts) {
    CLog::debug("PsFileStreamSource::seek. pts: %lld\n", static_cast<long long>(pts));
    post(comn::Command(kSeek, comn::Variant(pts)));
    return 0;
}

int PsFileStreamSource::setScale(double scale) {
    CLog::debug("PsFileStreamSource::setScale. scale: %f\n", scale);
    // Accepts 1/16 to 16 and posts the speed as sixteenths, truncated: 2.0 gives 32/16 and 0.1
    // gives 1/16. Outside the range nothing is posted and 0 is still returned.
    if (scale < 1.0 / kScaleSteps || scale > kScaleSteps) {
        return 0;
    }
    post(comn::Command(kScale, comn::Variant(static_cast<int>(scale * kScaleSteps)),
                       comn::Variant(kScaleSteps)));
    return 0;
}

double PsFileStreamSource::getScale() {
    std::lock_guard<std::mutex> guard(lock);
    return scaleDen == 0 ? 0.0 : static_cast<double>(scaleNum) / scaleDen;
}

// The end of the range is not used.
int PsFileStreamSource::seekRange(int64_t pts, int64_t) { return seek(pts); }

void PsFileStreamSource::handleCommand(const comn::Command& command) {
    switch (command.type()) {
        case kPlay:
            reader.play();
            // Time went by while paused: the schedule starts afresh.
            pacer.reset();
            setState(kPlaying);
            fireMediaEvent(MEVENT_PLAYING);
            break;
        case kPause:
            setState(kPaused);
            reader.pause();
            fireMediaEvent(MEVENT_PAUSED);
            break;
        case kStop: {
            setState(kStopped);
            reader.markPaused();
            // The event tells of a stop that is complete, speed included.
            setSpeed(1, 1);
            fireMediaEvent(MEVENT_STOPPED);
            break;
        }
        case kSeek: {
            fireMediaEvent(MEVENT_SEEKING);
            const int64_t position = command.argCount() > 0 ? command.arg(0).toInt64() : 0;
            // A failed seek is only logged; SEEKED is fired either way.
            if (reader.seek(position) != 0) {
                CLog::warning("failed to seek. offset:%d", static_cast<int>(position));
            }
            // Without this a forward jump of less than 2 s would be paced, and the pacer would
            // hold the next packet for as long as the jump.
            pacer.reset();
            fireMediaEvent(MEVENT_SEEKED);
            break;
        }
        case kScale:
            // setScale always posts two arguments, the first at least 1.
            setSpeed(command.arg(0).toInt(), command.arg(1).toInt());
            fireMediaEvent(MEVENT_SCALE);
            break;
        default:
            break;
    }
}

void PsFileStreamSource::onIdle() {
    if (state != kPlaying) {
        // While not playing, the thread sleeps until the next command.
        waitForCommand(comn::Event::kInfinite);
        return;
    }
    MediaPacket packet;
    const int result = reader.read(packet);
    if (result == kNoDataYet) {
        // No packet yet: the read is tried again after 50 ms or at the next command.
        waitForCommand(kNoDataWaitMs);
        return;
    }
    if (result != 0) {
        // Any other failure ends playback: END is fired and the thread waits for a command.
        fireMediaEvent(MEVENT_END);
        waitForCommand(comn::Event::kInfinite);
        return;
    }
    // The pacer takes the clock's microseconds and gives a real-time wait; at 0 or less the packet
    // is delivered at once.
    const int64_t delay = pacer.delayMs(packet.isAudio(), packet.pts, clock());
    if (delay > 0) {
        waitForCommand(static_cast<uint32_t>(delay));
    }
    deliver(packet);
}

void PsFileStreamSource::setState(int value) {
    std::lock_guard<std::mutex> guard(lock);
    state = value;
}

void PsFileStreamSource::setSpeed(int num, int den) {
    // The pacer also forgets its anchors here.
    pacer.setScale(num, den);
    std::lock_guard<std::mutex> guard(lock);
    scaleNum = num;
    scaleDen = den;
}

void PsFileStreamSource::fireMediaEvent(int event) {
    CLog::debug("fireMediaEvent. event: %d, name: %s\n", event,
                MediaEventName::getName(event).c_str());
    std::lock_guard<std::recursive_mutex> guard(sinkLock);
    if (sink != nullptr) {
        sink->onMediaEvent(event);
    }
}

void PsFileStreamSource::reportFormat() {
    std::lock_guard<std::recursive_mutex> guard(sinkLock);
    if (sink == nullptr) {
        return;
    }
    MediaFormat format;
    reader.getFormat(format);
    MFormat record{};
    MFormatUtil::fromMediaFormat(record, format);
    sink->onMediaFormat(&record);
}

void PsFileStreamSource::deliver(const MediaPacket& packet) {
    std::lock_guard<std::recursive_mutex> guard(sinkLock);
    if (sink == nullptr) {
        return;
    }
    MPacket record{};
    record.type = packet.type;
    record.data = packet.data;
    record.size = packet.size;
    record.pts = packet.pts;
    record.duration = packet.duration;
    record.flags = packet.flags;
    sink->onMediaPacket(&record);
}

}  // namespace av

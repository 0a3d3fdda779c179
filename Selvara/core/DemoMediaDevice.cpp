/*
 * Runs one camera channel: setup names it and builds its catalog entry, attach hands that entry to
 * the kit's device, and open starts the thread whose run drives keepStreaming. keepStreaming opens
 * the reader, updates the online mark and calls stream, which hands over the format and then each
 * packet through handPacket, pacing file sources with pace. When a stream fails, the channel
 * closes the reader, marks itself OFF and waits on the wake event for the next retryDelay. The
 * lock guards catalogItem, device and steps, while the timing fields belong to the reader thread
 * alone.
 */
#include "DemoMediaDevice.h"

#include <algorithm>
#include <cstdio>
#include <exception>

extern "C" {
#include <libavutil/time.h>
}

#include "CLog.h"
#include "DemoRandom.h"
#include "FfmpegUtil.h"
#include "FileUtil.h"
#include "GbtCodes.h"
#include "MediaRecords.h"
#include "RecordField.h"
#include "RtspUrl.h"
#include "StringUtil.h"

namespace {

// stepPosition walks the square from this point, moving kStep per call and kStepsPerSide calls per
// side.
constexpr double kStartLongitude = 114.33;
constexpr double kStartLatitude = 30.35;
constexpr double kStep = 0.005;
constexpr int kStepsPerSide = 10;
// CivilCode takes this many leading characters of the base ID, or fewer when the ID is shorter.
constexpr int kCivilCodeLength = 6;
/// A packet due more than this far ahead is not waited for.
constexpr int64_t kLongestWaitUs = 999999;

bool isG711(int codec) { return codec == MCODEC_PCMA || codec == MCODEC_PCMU; }

// The buffer starts zeroed and make may write at most GBT_ID_SIZE - 1 bytes, so the last byte
// stays a terminator; make's return value is not checked, and setup judges success by whether the
// ID came out empty.
std::string makeId(int (*make)(const char*, int, char*, int), const char* baseId, int index) {
    char id[GBT_ID_SIZE] = {};
    make(baseId, index, id, GBT_ID_SIZE - 1);
    return id;
}

}  // namespace

DemoMediaDevice::DemoMediaDevice(std::string folder, RetryDelay delay, uint32_t silenceLimitMs)
    : talkFolder(std::move(folder)), retryDelay(delay), reader(silenceLimitMs) {}

// The thread is stopped before any member it reads is destroyed.
DemoMediaDevice::~DemoMediaDevice() { stop(); }

bool DemoMediaDevice::setup(const char* baseId, int position, const char* address) {
    index = position;
    const char* base = baseId != nullptr ? baseId : "";
    channelId = makeId(&gbtCodeMakeSubEncoderDevice, base, index);
    talkId = makeId(&gbtCodeMakeSubTalkDevice, base, index);
    name = comn::format("Tormivadevice%d", index + 1);
    url = address != nullptr ? address : "";

    // Only the catalog entry is built under the lock, because stepPosition and getCatalogItem read
    // it from other threads.
    std::lock_guard<std::mutex> guard(lock);
    catalogItem = GBT_CatalogItem();
    copyToField(catalogItem.Name, name);
    copyToField(catalogItem.DeviceID, channelId);
    copyToField(catalogItem.Model, "demo");
    copyToField(catalogItem.Owner, "demo");
    copyToField(catalogItem.Manufacturer, "Nerit");
    copyToField(catalogItem.Address, "demo");
    copyToField(catalogItem.CivilCode, std::string(base).substr(0, kCivilCodeLength));
    copyToField(catalogItem.Block, "demo");
    catalogItem.Status = 1;
    catalogItem.Longitude = kStartLongitude;
    catalogItem.Latitude = kStartLatitude;
    // The catalog entry is filled even when the ID came out empty; only the return value reports
    // that case.
    return !channelId.empty();
}

void DemoMediaDevice::attach(std::shared_ptr<gbt::GbtMediaDevice> kitDevice) {
    if (kitDevice == nullptr) {
        return;
    }
    kitDevice->setSink(this);
    kitDevice->setTalkHandler(this);
    // The entry is copied under the lock, and the kit is called with no lock held.
    const GBT_CatalogItem item = getCatalogItem();
    kitDevice->setCatalogItem(&item, talkId.c_str());
    std::lock_guard<std::mutex> guard(lock);
    // device is stored last, so markOnline and stepPosition reach the kit only after it has its
    // sink, handler and catalog entry.
    device = std::move(kitDevice);
}

bool DemoMediaDevice::open() { return start(); }

void DemoMediaDevice::stop() {
    // Stopping the thread first means the reader is no longer in use when it is closed.
    Thread::stop();
    reader.close();
    // The device is swapped out under the lock and closed outside it; a second stop finds it empty
    // and does nothing.
    std::shared_ptr<gbt::GbtMediaDevice> released;
    {
        std::lock_guard<std::mutex> guard(lock);
        released.swap(device);
    }
    if (released != nullptr) {
        released->close();
    }
}

int DemoMediaDevice::run() {
    // Exceptions are caught so that none escapes the thread function; the channel keeps whatever
    // online state it had.
    try {
        keepStreaming();
    } catch (const std::exception& error) {
        CLog::error("DemoMediaDevice(%d) reader thread failed: %s\n", index, error.what());
    } catch (...) {
        CLog::error("DemoMediaDevice(%d) reader thread failed\n", index);
    }
    return 0;
}

void DemoMediaDevice::interrupt() {
    // Both are needed: the reader's interrupt breaks a blocked open or read, and the event ends
    // the retry wait and pace's wait.
    reader.interrupt();
    wake.set();
}

void DemoMediaDevice::keepStreaming() {
    const std::string shownUrl = RtspUrl::masked(url);
    bool wasOn = false;  // whether the stream was open before
    while (!isStopRequested()) {
        std::string trouble;
        if (reader.open(url, std::string()) != 0) {
            trouble = "cannot open " + shownUrl + ": " + reader.getLastError();
        } else {
            // online starts true, so the first open changes nothing and logs nothing; an open
            // after an OFF logs "ON again".
            if (markOnline(true)) {
                CLog::info("DemoMediaDevice(%d) channel %s is %s: %s\n", index, channelId.c_str(),
                           wasOn ? "ON again" : "ON", shownUrl.c_str());
            }
            wasOn = true;
            size_t handed = 0;
            const int rc = stream(handed);
            // A file source stops after one play, while a live source that ended goes on to the
            // retry below.
            if (isStopRequested() || !reader.isLive()) {
                // A local file plays once; the channel keeps its last state.
                CLog::debug("DemoMediaDevice(%d) the stream ended. rc:%d\n", index, rc);
                return;
            }
            // The backoff starts over only after an open that delivered packets; an open that
            // connects but reads nothing keeps the wait growing.
            if (handed > 0) {
                retryDelay.reset();
            }
            trouble = "lost its stream " + shownUrl + ": " +
                      (rc == av::CMediaReader::kEnd ? std::string("end of stream")
                                                    : ffmpeg::Util::errorText(rc));
        }
        reader.close();
        if (isStopRequested()) {
            return;
        }
        markOnline(false);
        const uint32_t waitMs = retryDelay.next();
        CLog::warning("DemoMediaDevice(%d) channel %s is OFF, it %s; next try in %u s\n", index,
                      channelId.c_str(), trouble.c_str(), waitMs / 1000);
        // interrupt sets wake and ends this wait early; the loop condition then sees the stop
        // request.
        wake.waitAndReset(waitMs);
    }
}

bool DemoMediaDevice::markOnline(bool value) {
    // Repeating the current state does nothing, so the kit hears only changes.
    if (online == value) {
        return false;
    }
    online = value;
    // Without an attached device, only the local flag changes.
    if (const std::shared_ptr<gbt::GbtMediaDevice> target = currentDevice()) {
        target->setOnline(value);
    }
    return true;
}

int DemoMediaDevice::stream(size_t& handed) {
    // Each open starts with a fresh pacing anchor and lastPts; if packets went out before, the
    // clock shift is fixed again at this open's first handed packet.
    anchored = false;
    lastPts = 0;
    resuming = handedBefore;
    const std::shared_ptr<gbt::GbtMediaDevice> target = currentDevice();
    av::MediaFormat format;
    reader.getFormat(format);
    carriesAudio = isG711(format.audioCodec);
    if (target != nullptr) {
        handFormat(*target, format);
    }
    // If allocation fails, the loop is skipped and 0 is returned.
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          &ffmpeg::Util::freePacket);
    int rc = 0;
    while (packet != nullptr && !isStopRequested()) {
        rc = reader.readPacket(*packet);
        // Skipped reads are neither counted nor handed.
        if (rc == av::CMediaReader::kSkipped) {
            continue;
        }
        if (rc != 0) {
            break;
        }
        ++handed;
        // Stream 0 is handed as video and the others only for G.711 sources, yet handed counts
        // every packet read.
        if (target != nullptr && (packet->stream_index == 0 || carriesAudio)) {
            handPacket(*target, *packet);
        }
        if (!reader.isLive()) {
            pace(*packet);
        }
        // Unreferencing lets the same packet be reused by the next read.
        av_packet_unref(packet.get());
    }
    return rc;
}

void DemoMediaDevice::handFormat(gbt::GbtMediaDevice& target, const av::MediaFormat& format) {
    MFormat out{};
    out.codec = format.codec;
    out.width = format.width;
    out.height = format.height;
    out.framerate = format.framerate;
    out.bitrate = format.bitrate;
    out.clockRate = format.clockRate;
    out.audioClockRate = format.audioClockRate;
    // prop points into format's own buffer, which lives in stream's frame until after
    // setMediaFormat returns.
    out.prop = reinterpret_cast<uint8_t*>(const_cast<char*>(format.prop.data()));
    out.propSize = static_cast<int32_t>(format.prop.size());
    // The kit carries G.711 only: a source with other audio is published as video alone.
    if (isG711(format.audioCodec)) {
        out.audioCodec = format.audioCodec;
        out.channels = format.channels;
        out.sampleRate = format.sampleRate;
    }
    target.setMediaFormat(&out);
}

void DemoMediaDevice::handPacket(gbt::GbtMediaDevice& target, const AVPacket& packet) {
    // The delivery time is taken before inputPacket and saved afterwards as the base that
    // resumeClock uses on the next open.
    const int64_t deliveredAt = reader.getDeliveryTime();
    if (resuming) {
        resumeClock(packet, reader.getStreamStartTime());
    }
    MPacket out{};
    const bool video = packet.stream_index == 0;
    out.type = video ? MPACKET_VIDEO : MPACKET_AUDIO;
    out.data = packet.data;
    out.size = packet.size;
    // A frame without a time of its own is shown with the last known one.
    out.pts = packet.pts != AV_NOPTS_VALUE   ? packet.pts + clockShift
              : packet.dts != AV_NOPTS_VALUE ? packet.dts + clockShift
                                             : lastPts;
    lastPts = out.pts;
    out.duration = static_cast<int32_t>(packet.duration);
    out.flags = (packet.flags & AV_PKT_FLAG_KEY) != 0 ? MPACKET_FLAG_KEY : 0;
    // A decoding time after the frame's own time would be no valid one.
    if (video && packet.dts != AV_NOPTS_VALUE && packet.dts + clockShift <= out.pts) {
        out.flags |= MPACKET_FLAG_DTS;
        out.dts = packet.dts + clockShift;
    }
    target.inputPacket(&out);
    handedBefore = true;
    // latestTime keeps the maximum because the pts of reordered frames can go backwards.
    latestTime = std::max(latestTime, out.pts);
    lastDeliveredAt = deliveredAt;
}

void DemoMediaDevice::resumeClock(const AVPacket& packet, int64_t streamStart) {
    // A B-frame stream decodes a frame before it shows it: its dts is the earlier time.
    int64_t earliest = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (packet.dts != AV_NOPTS_VALUE) {
        earliest = std::min(earliest, packet.dts);
    }
    // For example, with latestTime 10000000, lastDeliveredAt 50000000 and streamStart 53000000,
    // resumeAt is 13000000; an earliest time of 0 then gives a clockShift of 13000000.
    const int64_t resumeAt = latestTime + (streamStart - lastDeliveredAt);
    // A packet with neither time is counted as starting at 0.
    clockShift = resumeAt - (earliest != AV_NOPTS_VALUE ? earliest : 0);
    // A first packet without times is shown at resumeAt.
    lastPts = resumeAt;
    resuming = false;
}

void DemoMediaDevice::pace(const AVPacket& packet) {
    const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (time == AV_NOPTS_VALUE) {
        return;
    }
    const int64_t now = av_gettime_relative();
    if (!anchored) {
        // The first timed packet only sets the anchor and is sent without waiting.
        anchor.set(now, time);
        anchored = true;
        return;
    }
    // ahead is positive when the packet falls due after now on the anchored clock.
    const int64_t ahead = -anchor.getOffset(now, time);
    // Packets already due, or due more than kLongestWaitUs ahead, go out at once; for example,
    // 1500 µs ahead rounds up to a 2 ms wait.
    if (ahead >= 1 && ahead <= kLongestWaitUs) {
        // Waiting on wake lets interrupt end the wait.
        wake.waitAndReset(static_cast<uint32_t>((ahead + 999) / 1000));
    }
}

std::shared_ptr<gbt::GbtMediaDevice> DemoMediaDevice::currentDevice() const {
    // The pointer is copied under the lock so the caller can use the device after the lock is
    // released.
    std::lock_guard<std::mutex> guard(lock);
    return device;
}

void DemoMediaDevice::stepPosition() {
    GBT_MobilePosition position{};
    {
        std::lock_guard<std::mutex> guard(lock);
        ++steps;
        // Steps 1 to 9 raise longitude, 10 to 19 raise latitude, 20 to 29 lower longitude, 30 to
        // 39 lower latitude, and 40 starts over.
        switch ((steps / kStepsPerSide) % 4) {
            case 0:
                catalogItem.Longitude += kStep;
                break;
            case 1:
                catalogItem.Latitude += kStep;
                break;
            case 2:
                catalogItem.Longitude -= kStep;
                break;
            default:
                catalogItem.Latitude -= kStep;
                break;
        }
        position.Longitude = catalogItem.Longitude;
        position.Latitude = catalogItem.Latitude;
    }
    // The random values are drawn outside the lock.
    position.Speed = DemoRandom::between(1, 300);
    position.Direction = DemoRandom::between(0, 360);
    position.Altitude = DemoRandom::between(1, 10);
    const std::shared_ptr<gbt::GbtMediaDevice> target = currentDevice();
    if (target != nullptr) {
        target->updatePosition(&position);
    }
}

GBT_CatalogItem DemoMediaDevice::getCatalogItem() const {
    std::lock_guard<std::mutex> guard(lock);
    return catalogItem;
}

std::string DemoMediaDevice::getTalkFile() const {
    return comn::joinPath(talkFolder, comn::format("talk_%d.pcma", index));
}

void DemoMediaDevice::onBeginTalk(const MAudioFormat*) {
    CLog::info("---- onBeginTalk. \n");
    // Deleting the file makes the appends of onTalkData start a new file.
    comn::deleteFile(getTalkFile().c_str());
}

void DemoMediaDevice::onTalkData(const MPacket* packet) {
    if (packet == nullptr || packet->data == nullptr || packet->size <= 0) {
        return;
    }
    // Each packet opens and closes the file in append mode, so onTalkData keeps no handle between
    // calls.
    FILE* file = std::fopen(getTalkFile().c_str(), "ab");
    if (file == nullptr) {
        return;
    }
    std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file);
    std::fclose(file);
}

void DemoMediaDevice::onEndTalk() { CLog::info("---- onEndTalk. \n"); }

void DemoMediaDevice::onBeginPlay(gbt::GbtMediaDevice*, const char* peer) {
    CLog::info("---- onBeginPlay. peer: %s\n", peer != nullptr ? peer : "");
}

void DemoMediaDevice::onEndPlay(gbt::GbtMediaDevice*, const char* peer) {
    CLog::info("---- onEndPlay. peer: %s\n", peer != nullptr ? peer : "");
}

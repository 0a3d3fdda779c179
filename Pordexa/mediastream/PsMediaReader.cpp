/*
 * Reads a list of PS record files as one stream for one caller thread. open tries the files in
 * order until the parser knows a video codec. It then sums the durations of the remaining entries,
 * rewinds the file and resets the parser so the probed frames are read again, and jumps to the
 * begin offset that setRecords set. read feeds the open file to the parser, flushes the parser at
 * each file's end and opens the next file. seek uses locate to pick the file and positionInFile to
 * pick a byte from the time share.
 */
#include "PsMediaReader.h"

#include <cstring>

#include "CLog.h"
#include "FileUtil.h"
#include "PsFileStream.h"

namespace av {

namespace {

constexpr size_t kReadSize = 1024;
constexpr int kOpenFailed = 2;
constexpr int kNoCodec = 9;
constexpr int64_t kTail = 131072;
constexpr int kTailAttempts = 4;
constexpr int kMicrosecondClock = 1000000;

// 90 kHz ticks to microseconds: 90000 ticks give 9,000,000 / 9 = 1,000,000.
int64_t toMicroseconds(int64_t ticks90k) { return ticks90k * 100 / 9; }

/// The PTS of the first video PES of a file, in microseconds.
bool firstVideoTime(const char* path, int64_t& us) {
    PsFileStream stream;
    int64_t pts = 0;
    if (!stream.open(path) || !stream.findFirstVideoPts(pts)) {
        return false;
    }
    us = toMicroseconds(pts);
    return true;
}

/// The media time a file spans, from its first video PES to one in its tail (the
/// tail doubled up to four times while none is found there); 0 when unknown.
int64_t measureSpanMs(const char* path, int64_t size) {
    PsFileStream stream;
    int64_t first = 0;
    if (!stream.open(path) || !stream.findFirstVideoPts(first)) {
        return 0;
    }
    int64_t tail = kTail;
    // The tail grows from 128 KB to 256 KB, 512 KB and 1 MB, but only while it stays below the
    // file size; the division by 90 turns ticks into milliseconds.
    for (int attempt = 0; attempt < kTailAttempts && tail < size; ++attempt, tail *= 2) {
        int64_t last = 0;
        if (stream.seek(size - tail) && stream.findLastVideoPts(last)) {
            return (last - first) / 90;
        }
    }
    return 0;
}

}  // namespace

PsMediaReader::PsMediaReader(const PsFileEntry* list, int count, int64_t begin, int64_t end) {
    setRecords(list, count, begin, end);
}

PsMediaReader::~PsMediaReader() { closeFile(); }

void PsMediaReader::setRecords(const PsFileEntry* list, int count, int64_t begin, int64_t end) {
    if (list == nullptr || count < 1) {
        return;
    }
    entries.assign(list, list + count);
    beginOffset = 0;
    endPts = 0;
    // beginOffset is in milliseconds into the list: a begin 90 s after the first entry's start
    // gives 90000.
    if (begin > 0 && begin >= entries.front().startTime) {
        beginOffset = (begin - entries.front().startTime) * 1000;
    }
    const PsFileEntry& last = entries.back();
    int64_t firstUs = 0;
    if (end > 0 && end > begin && end >= last.startTime && PsFileEntry::hasValidPath(last) &&
        firstVideoTime(last.path, firstUs)) {
        // endPts is on the last file's own microsecond clock: an end 30 s after its start, with
        // its first video PES at 5 s, gives 35,000,000.
        endPts = (end - last.startTime) * kMicrosecondClock + firstUs;
    }
}

int PsMediaReader::open(const std::string&, const std::string&) {
    if (entries.empty()) {
        return kOpenFailed;
    }
    closeFile();
    // Setting index to -1 makes openNextFile start at the first entry.
    index = -1;
    if (!openNextFile()) {
        return kOpenFailed;
    }
    // A file whose bytes run out before a codec is known is closed and the next one is tried; when
    // no file is left, the loop ends with none open.
    while (!probeVideoCodec()) {
        closeFile();
        if (!openNextFile()) {
            break;
        }
    }
    format = parser.getFormat();
    if (!format.isKnown()) {
        return kNoCodec;
    }
    int64_t seconds = 0;
    // Only the entries from the one that gave the codec onward are counted, in seconds, then
    // turned into milliseconds.
    for (size_t i = index < 0 ? 0 : static_cast<size_t>(index); i < entries.size(); ++i) {
        seconds += entries[i].duration;
    }
    format.duration = static_cast<int>(seconds * 1000);
    format.clockRate = kMicrosecondClock;
    format.audioClockRate = kMicrosecondClock;
    duration = format.duration;
    known = true;
    // The probe consumed this file's bytes, so rewinding and resetting the parser makes read start
    // again from its first byte.
    if (file != nullptr) {
        std::rewind(file);
    }
    parser.reset();
    if (beginOffset > 0) {
        int entry = 0;
        int64_t offset = 0;
        locate(beginOffset, entry, offset);
        seekFile(entry, offset);
    }
    return 0;
}

void PsMediaReader::close() { closeFile(); }

bool PsMediaReader::isOpen() { return known; }

bool PsMediaReader::getFormat(MediaFormat& out) {
    out = format;
    return true;
}

int PsMediaReader::getDuration() { return duration; }

int PsMediaReader::play() { return 0; }

int PsMediaReader::pause() { return 0; }

void PsMediaReader::markPaused() {}

int PsMediaReader::getState() { return 2; }

bool PsMediaReader::isSeekable() { return true; }

int PsMediaReader::seek(int64_t ms) {
    int entry = 0;
    int64_t offset = 0;
    // ms counts from the requested begin, while locate works from the list's start, so beginOffset
    // is added.
    locate(beginOffset + ms, entry, offset);
    seekFile(entry, offset);
    return 0;
}

int64_t PsMediaReader::getCurrentTime() { return lastPts; }

int PsMediaReader::getFrameInterval(int) { return 40; }

double PsMediaReader::getScale() { return 1.0; }

int PsMediaReader::read(MediaPacket& out) {
    PsPacket packet;
    // Frames the parser holds already go first; bytes are read only when it needs more.
    if (parser.parse(nullptr, 0, packet)) {
        return deliver(packet, out);
    }
    uint8_t chunk[kReadSize];
    while (file != nullptr) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n > 0) {
            if (parser.parse(chunk, n, packet)) {
                return deliver(packet, out);
            }
            continue;
        }
        // The file's last frames, which no following unit completes, before the
        // next file (its stamps start afresh) or the end.
        if (parser.flush(packet)) {
            return deliver(packet, out);
        }
        // flush has already emptied the parser's input, so the next file's bytes are searched for
        // a start code from scratch.
        if (!openNextFile()) {
            break;
        }
        CLog::info("switch to file: %s\n", getCurrentPath().c_str());
    }
    return kEnd;
}

void PsMediaReader::interrupt() {}

bool PsMediaReader::isLive() { return false; }

std::string PsMediaReader::getCurrentPath() const {
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
        return "";
    }
    return entries[static_cast<size_t>(index)].path;
}

PsFileEntry PsMediaReader::getCurrentEntry() const {
    PsFileEntry entry{};
    if (index >= 0 && static_cast<size_t>(index) < entries.size()) {
        entry = entries[static_cast<size_t>(index)];
    }
    return entry;
}

bool PsMediaReader::openNextFile() {
    closeFile();
    for (size_t next = static_cast<size_t>(index + 1); next < entries.size(); ++next) {
        index = static_cast<int>(next);
        if (openFile(entries[next])) {
            return true;
        }
    }
    // When no entry opens, index lands one past the last, so getCurrentPath returns "".
    index = static_cast<int>(entries.size());
    return false;
}

bool PsMediaReader::openFile(const PsFileEntry& entry) {
    if (!PsFileEntry::hasValidPath(entry)) {
        CLog::warning("failed to open file: %.*s\n", PsFileEntry::kPathSize, entry.path);
        return false;
    }
    file = std::fopen(entry.path, "rb");
    if (file == nullptr) {
        CLog::warning("failed to open file: %s\n", entry.path);
        return false;
    }
    return true;
}

void PsMediaReader::closeFile() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

bool PsMediaReader::probeVideoCodec() {
    uint8_t chunk[kReadSize];
    PsPacket packet;
    while (parser.getFormat().codec == 0) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n == 0) {
            return false;
        }
        // The probe only wants the map; frames completed meanwhile are dropped.
        for (bool got = parser.parse(chunk, n, packet); got;
             got = parser.parse(nullptr, 0, packet)) {
        }
    }
    return true;
}

void PsMediaReader::locate(int64_t ms, int& entry, int64_t& offset) const {
    entry = 0;
    offset = 0;
    if (ms <= 0 || entries.empty()) {
        return;
    }
    const int64_t first = entries.front().startTime;
    const int64_t target = first + ms / 1000;
    // The last entry that starts no later than the target wins: with starts 1000, 1060 and 1120
    // and ms 75000, the target is 1075, the entry is 1 and the offset is 75000 - 60000 = 15000.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].startTime <= target) {
            entry = static_cast<int>(i);
        }
    }
    offset = ms - (entries[static_cast<size_t>(entry)].startTime - first) * 1000;
}

void PsMediaReader::seekFile(int entry, int64_t offsetMs) {
    closeFile();
    // With index at entry - 1, openNextFile opens this entry; if that fails, a later entry opens
    // at its first byte and no position is sought.
    index = entry - 1;
    if (openNextFile() && index == entry) {
        positionInFile(entries[static_cast<size_t>(entry)], offsetMs);
    }
    // The reset keeps bytes from the old position out of the new one; the parser then finds the
    // next start code itself.
    parser.reset();
    lastPts = 0;
}

// The byte at the share of the file that the offset is of its time: from the
// entry's duration when it has one, else from the media time the file spans.
void PsMediaReader::positionInFile(const PsFileEntry& entry, int64_t offsetMs) {
    if (offsetMs <= 0) {
        return;
    }
    const int64_t size = static_cast<int64_t>(comn::getFileSize(entry.path));
    int64_t spanMs = 0;
    if (entry.duration >= 1) {
        spanMs = int64_t{entry.duration} * 1000;
    } else if (size > kTail) {
        spanMs = measureSpanMs(entry.path, size);
    }
    // When no span is known, the file is read from its first byte.
    if (spanMs <= 0) {
        return;
    }
    const long double share = static_cast<long double>(offsetMs) / spanMs;
    // A 60 s entry of 120,000,000 bytes sought at 15000 ms gives a share of 0.25 and byte
    // 30,000,000; a share of 1 or more lands at the end, so the next read moves on to the
    // following file.
    const int64_t position = share >= 1 ? size : static_cast<int64_t>(share * size);
    fseeko(file, static_cast<off_t>(position), SEEK_SET);
}

int PsMediaReader::deliver(const PsPacket& packet, MediaPacket& out) {
    out.setData(packet.data, static_cast<size_t>(packet.size));
    out.setType(packet.type);
    out.setFlags(packet.flags);
    out.setDuration(0);
    out.setPts(toMicroseconds(packet.pts));
    lastPts = out.pts;
    // The end time is on the last file's clock; earlier files may stamp higher.
    const bool inLastFile = index >= static_cast<int>(entries.size()) - 1;
    // With kPastEnd, out is still filled and lastPts updated; what happens next is up to the
    // caller.
    return endPts > 0 && inLastFile && out.pts > endPts ? kPastEnd : 0;
}

}  // namespace av

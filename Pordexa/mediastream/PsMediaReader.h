#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MediaReader.h"
#include "PsFileEntry.h"
#include "PsParser.h"

namespace av {

/// Reads a list of PS record files as one stream: opens them one after the other,
/// delivers their frames through the PS parser with time stamps in microseconds,
/// can start at a wall-clock time inside the list, seek by milliseconds and stop at a
/// wall-clock end time. Frames already in the parser are taken before more bytes
/// are read, and at the end of every file the parser is flushed, so each file's
/// last frames are read (with the file they belong to) before the next file or the
/// end.
///
/// The paths come from the application's record list: a path without its NUL in
/// the record is refused (the file counts as one that can't be opened), never cut.
///
/// Concurrency: one thread (the playback source's) calls everything except
/// getCurrentTime, getDuration, isSeekable, isOpen and getFormat, which any thread
/// may call once open has returned.
class PsMediaReader : public MediaReader {
public:
    /// Result of read past the last file, and past the end time.
    static constexpr int kEnd = 5;
    static constexpr int kPastEnd = 120;

    PsMediaReader() = default;
    PsMediaReader(const PsFileEntry* entries, int count, int64_t begin, int64_t end);
    PsMediaReader(const PsMediaReader&) = delete;
    PsMediaReader& operator=(const PsMediaReader&) = delete;
    ~PsMediaReader() override;

    /// Replaces the list (nothing for null or count < 1); begin and end are seconds
    /// on the entries' clock (0: none). The end is measured from the first video
    /// PES of the last file and applies to that file's frames (every file has
    /// stamps of its own); when that file can't be read there is no end.
    void setRecords(const PsFileEntry* entries, int count, int64_t begin, int64_t end);

    /// Opens the first file that holds a video codec (the arguments are not used).
    /// 0; 2 when no file can be opened; 9 when no codec is known.
    int open(const std::string& url, const std::string& params) override;
    void close() override;
    /// Whether a codec is known (stays true after close).
    bool isOpen() override;
    bool getFormat(MediaFormat& out) override;
    int getDuration() override;
    int play() override;
    int pause() override;
    void markPaused() override;
    int getState() override;
    bool isSeekable() override;
    /// Moves to ms from the requested begin (or the list's start): the file that
    /// holds that time, at the byte its share of the file's time suggests. 0.
    int seek(int64_t ms) override;
    int64_t getCurrentTime() override;
    int getFrameInterval(int frames) override;
    double getScale() override;
    /// One frame: 0; kEnd after the last file (also when no file is open);
    /// kPastEnd for a frame past the end time (out still filled).
    int read(MediaPacket& out) override;
    void interrupt() override;
    bool isLive() override;

    /// The open entry's path, or "" when none is open.
    std::string getCurrentPath() const;
    /// A copy of the open entry, all zero when none is open.
    PsFileEntry getCurrentEntry() const;

private:
    bool openNextFile();
    bool openFile(const PsFileEntry& entry);
    void closeFile();
    /// Feeds the open file to the parser until it knows a video codec.
    bool probeVideoCodec();
    void locate(int64_t ms, int& entry, int64_t& offset) const;
    void seekFile(int entry, int64_t offsetMs);
    void positionInFile(const PsFileEntry& entry, int64_t offsetMs);
    int deliver(const PsPacket& packet, MediaPacket& out);

    std::vector<PsFileEntry> entries;
    int index = -1;
    PsParser parser;
    FILE* file = nullptr;
    MediaFormat format;
    std::atomic<int64_t> lastPts{0};
    std::atomic<int> duration{0};
    std::atomic<bool> known{false};
    int64_t beginOffset = 0;
    int64_t endPts = 0;
};

}  // namespace av

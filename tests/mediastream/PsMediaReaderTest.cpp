#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsMediaReader.h"
#include "RecordFiles.h"

namespace {

using records::Bytes;

struct Read {
    int result = 0;
    int number = -1;
    int type = -1;
    int64_t pts = 0;
    bool key = false;
};

Read readOne(av::PsMediaReader& reader) {
    av::MediaPacket packet;
    Read r;
    r.result = reader.read(packet);
    if (r.result == 0 || r.result == av::PsMediaReader::kPastEnd) {
        r.type = packet.type;
        r.pts = packet.pts;
        r.key = packet.isKeyFrame();
        r.number = packet.isVideo() ? records::frameNumber(packet.data, packet.size) : -1;
    }
    return r;
}

/// Every video frame up to the end (at most `limit` reads), and the last result.
std::vector<Read> readVideo(av::PsMediaReader& reader, int* last = nullptr, int limit = 10000) {
    std::vector<Read> frames;
    for (int i = 0; i < limit; ++i) {
        const Read r = readOne(reader);
        if (r.result != 0) {
            if (last != nullptr) {
                *last = r.result;
            }
            break;
        }
        if (r.type == 0) {
            frames.push_back(r);
        }
    }
    return frames;
}

class PsMediaReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    /// Record files of 50 frames (2 s) each, numbered on through the list, every
    /// file's stamps from 1 s; entries start 2 s apart from 1000.
    std::vector<av::PsFileEntry> makeList(int files, int32_t duration = 2, size_t filler = 100,
                                          bool audio = false) {
        std::vector<av::PsFileEntry> list;
        for (int f = 0; f < files; ++f) {
            const std::string path = dir.file("rec" + std::to_string(f) + ".ps");
            EXPECT_TRUE(testsupport::writeBytes(
                path, records::makeRecord(f * 50, 50, 90000, 25, filler, audio)));
            list.push_back(records::entry(path, 1000 + 2 * f, duration));
        }
        return list;
    }

    testsupport::ScratchFolder dir;
};

// The last frames of the last file come before the end, and the end stays.
TEST_F(PsMediaReaderTest, ReadsEveryFrameOfEveryFileInOrderThenTheEnd) {
    const auto list = makeList(3, 2, 100, true);
    av::PsMediaReader reader(list.data(), 3, 0, 0);
    EXPECT_FALSE(reader.isOpen());
    ASSERT_EQ(0, reader.open("", ""));
    EXPECT_TRUE(reader.isOpen());
    av::MediaFormat format;
    ASSERT_TRUE(reader.getFormat(format));
    EXPECT_EQ(av::kCodecH264, format.codec);
    EXPECT_EQ(av::kCodecPcmAlaw, format.audioCodec);
    EXPECT_EQ(1000000, format.clockRate);
    EXPECT_EQ(1000000, format.audioClockRate);
    EXPECT_EQ(6000, reader.getDuration());

    int last = 0;
    const auto frames = readVideo(reader, &last);
    EXPECT_EQ(av::PsMediaReader::kEnd, last);
    ASSERT_EQ(150u, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(i), frames[i].number);
        EXPECT_EQ(1000000 + static_cast<int64_t>(i % 50) * records::kFrameUs, frames[i].pts);
        EXPECT_EQ(i % 25 == 0, frames[i].key);
    }
    EXPECT_EQ(2980000, reader.getCurrentTime());  // the last audio unit
    EXPECT_EQ(av::PsMediaReader::kEnd, readOne(reader).result);
    reader.close();
    EXPECT_TRUE(reader.isOpen());  // the format stays known
}

TEST_F(PsMediaReaderTest, FilesThatCannotBeOpenedAreSkipped) {
    auto list = makeList(2);
    list.insert(list.begin(), records::entry(dir.file("missing.ps"), 998, 2));
    // A path that fills its field without an end is refused, not cut short.
    av::PsFileEntry unterminated = records::entry(list[1].path, 999, 2);
    std::memset(unterminated.path, 'a', sizeof(unterminated.path));
    list.insert(list.begin() + 1, unterminated);
    av::PsMediaReader reader(list.data(), static_cast<int>(list.size()), 0, 0);
    ASSERT_EQ(0, reader.open("", ""));
    EXPECT_EQ(1000, reader.getCurrentEntry().startTime);
    EXPECT_EQ(100u, readVideo(reader).size());

    const av::PsFileEntry gone[] = {records::entry(dir.file("a.ps"), 1, 1)};
    av::PsMediaReader none(gone, 1, 0, 0);
    EXPECT_EQ(2, none.open("", ""));
    EXPECT_EQ(av::PsMediaReader::kEnd, readOne(none).result);
    av::PsMediaReader empty;
    EXPECT_EQ(2, empty.open("", ""));
}

TEST(PsFileEntry, APathThatDoesNotFitIsRefusedNeverCut) {
    av::PsFileEntry e{};
    EXPECT_TRUE(av::PsFileEntry::setPath(e, std::string(259, 'p').c_str()));
    EXPECT_EQ(std::string(259, 'p'), e.path);
    EXPECT_FALSE(av::PsFileEntry::setPath(e, std::string(260, 'q').c_str()));
    EXPECT_STREQ("", e.path);
    EXPECT_FALSE(av::PsFileEntry::setPath(e, nullptr));
    EXPECT_TRUE(av::PsFileEntry::hasValidPath(e));
    std::memset(e.path, 'x', sizeof(e.path));
    EXPECT_FALSE(av::PsFileEntry::hasValidPath(e));
}

// Seeking finds the file that holds the time and the byte its share of the file's
// time suggests: from the entry's duration, or from the media span the file shows
// (measured from its PES stamps when the entry gives no duration).
TEST_F(PsMediaReaderTest, SeekFindsTheFileAndThePlaceInIt) {
    struct Case {
        const char* name;
        int32_t duration;
        size_t filler;  // large frames make files over 128 KB, whose span is measured
        int64_t ms;
        int64_t entryStart;
        int expectedNumber;
    };
    const Case cases[] = {
        {"start of the list", 2, 100, 0, 1000, 0},
        {"second file, its middle", 2, 100, 3000, 1002, 75},
        {"third file, measured span", 0, 4000, 5000, 1004, 125},
        {"negative is the start", 2, 100, -1, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = makeList(3, c.duration, c.filler);
        av::PsMediaReader reader(list.data(), 3, 0, 0);
        ASSERT_EQ(0, reader.open("", ""));
        EXPECT_EQ(0, reader.seek(c.ms));
        EXPECT_EQ(c.entryStart, reader.getCurrentEntry().startTime);
        EXPECT_EQ(0, reader.getCurrentTime());
        const auto frames = readVideo(reader, nullptr, 3);
        ASSERT_FALSE(frames.empty());
        // The parser starts again at the next unit: within two frames of the target.
        EXPECT_NEAR(c.expectedNumber, frames.front().number, 2);
    }
}

// A begin inside the list is a seek at open; the end is measured from the first
// video PES of the last file, and a frame of that file past it gives 120 (an
// earlier file's higher stamps do not end the playback).
TEST_F(PsMediaReaderTest, BeginAndEndTimesBoundTheRecording) {
    const auto list = makeList(3);
    av::PsMediaReader reader(list.data(), 3, 1003, 1005);
    ASSERT_EQ(0, reader.open("", ""));
    EXPECT_EQ(1002, reader.getCurrentEntry().startTime);
    int last = 0;
    const auto frames = readVideo(reader, &last);
    EXPECT_EQ(av::PsMediaReader::kPastEnd, last);
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(75, frames.front().number, 2);
    // 1 s into the last file, whose first stamp is 1 s: the frame at 2 s is the last.
    EXPECT_EQ(125, frames.back().number);
    EXPECT_EQ(2000000, frames.back().pts);
}

}  // namespace

/*
 * Gives tests video data they can reason about. It splits Annex-B H.264 or HEVC streams into
 * access units, and it can rewrite their start codes to the four-byte form. It uses ffmpeg and
 * ffprobe to make a clip whose frames carry their own pts, dts and key flags. It counts the
 * pictures GStreamer decodes from a program stream, and it parses ffprobe's compact
 * "key=value|key=value" output into one field map per line.
 */
#include <cstdlib>
#include <sstream>

#include "TestSupport.h"

namespace testsupport {

namespace {

struct NalSpan {
    size_t begin;   // first byte of its start code
    size_t header;  // its NAL unit header
};

/// Every NAL unit of an Annex-B clip, found by its 00 00 01 or 00 00 00 01 start code.
std::vector<NalSpan> findNalUnits(const Bytes& clip) {
    std::vector<NalSpan> units;
    // Stopping three bytes before the end ensures a header byte follows each start code that is
    // found. For 00 00 00 01 65, the match is at i=1, begin is 0 and header is 4.
    for (size_t i = 0; i + 3 < clip.size(); ++i) {
        if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 1) {
            units.push_back({i > 0 && clip[i - 1] == 0 ? i - 1 : i, i + 3});
            // Together with ++i, this skips past the "00 00 01" so the search goes on after it.
            i += 2;
        }
    }
    return units;
}

}  // namespace

std::vector<AccessUnit> splitAccessUnits(const Bytes& clip, bool hevc) {
    std::vector<AccessUnit> units;
    const std::vector<NalSpan> nals = findNalUnits(clip);
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t end = n + 1 < nals.size() ? nals[n + 1].begin : clip.size();
        const uint8_t header = clip[nals[n].header];
        // H.264 keeps the type in the low five bits, HEVC in bits 1 to 6. For example, H.264 0x65
        // gives type 5 (an IDR slice, a key unit), HEVC 0x46 gives 35 (a delimiter) and 0x26 gives
        // 19 (an IRAP picture, a key unit).
        const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
        const bool delimiter = hevc ? type == 35 : type == 9;
        // An access unit delimiter opens a new unit. Units found before the first delimiter form a
        // unit of their own, so no data is dropped.
        if (delimiter || units.empty()) {
            units.emplace_back();
        }
        units.back().key |= hevc ? (type >= 16 && type <= 21) : type == 5;
        // Each unit's bytes run from its start code to the next one's begin, so a four-byte start
        // code stays whole with the unit it opens.
        units.back().bytes.insert(units.back().bytes.end(), clip.begin() + nals[n].begin,
                                  clip.begin() + end);
    }
    return units;
}

Bytes withFourByteStartCodes(const Bytes& annexB) {
    Bytes out;
    // In the worst case every third byte starts a code, so reserving size/3 extra avoids regrowth.
    out.reserve(annexB.size() + annexB.size() / 3);
    for (size_t i = 0; i < annexB.size(); ++i) {
        // Only start codes not already preceded by a zero get one more zero in front, so 00 00 01
        // becomes 00 00 00 01, and a stream that is already four-byte passes through unchanged.
        if (i + 2 < annexB.size() && annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1 &&
            (i == 0 || annexB[i - 1] != 0)) {
            out.push_back(0);
        }
        out.push_back(annexB[i]);
    }
    return out;
}

namespace {

int64_t fieldNumber(const StreamFields& fields, const char* name) {
    const auto it = fields.find(name);
    // A missing field, or a value such as "N/A", gives 0.
    return it == fields.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

}  // namespace

std::vector<TimedFrame> makeTimedClip(const std::string& folder, const std::string& source,
                                      int frames, const std::string& encoder,
                                      const std::string& format, std::string* log) {
    const std::string ts = folder + "/timed.ts";
    const std::string es = folder + "/timed.es";
    std::string text;
    std::string packets;
    // The transport stream holds the timing, the copied elementary stream holds the bytes, and
    // ffprobe lists the packets in stream order, so each packet's size marks where its bytes lie
    // in the elementary stream.
    if (run("ffmpeg -nostdin -v error -f lavfi -i " + source + " -frames:v " +
                std::to_string(frames) + " " + encoder + " -f mpegts -y '" + ts + "'",
            &text) != 0 ||
        run("ffmpeg -nostdin -v error -i '" + ts + "' -map 0:v -c copy -f " + format + " -y '" +
                es + "'",
            &text) != 0 ||
        run("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,size,flags "
            "-of compact=p=0 '" +
                ts + "'",
            &packets) != 0) {
        if (log != nullptr) {
            *log = text + packets;
        }
        return {};
    }
    const Bytes stream = readBytes(es);
    std::vector<TimedFrame> clip;
    size_t pos = 0;
    for (const auto& fields : parseStreams(packets)) {
        const size_t size = static_cast<size_t>(fieldNumber(fields, "size"));
        if (size == 0 || pos + size > stream.size()) {
            break;
        }
        TimedFrame frame;
        frame.bytes.assign(stream.begin() + pos, stream.begin() + pos + size);
        frame.key = fields.count("flags") != 0 && fields.at("flags").find('K') != std::string::npos;
        frame.pts = fieldNumber(fields, "pts");
        frame.dts = fieldNumber(fields, "dts");
        clip.push_back(std::move(frame));
        pos += size;
    }
    // Every byte must belong to some packet; a short or overlong reading makes the clip empty.
    if (pos != stream.size() || clip.empty()) {
        if (log != nullptr) {
            *log = "the packet sizes do not add up to the elementary stream\n" + packets;
        }
        return {};
    }
    // Times are shifted so the first frame decodes at 0. For example, dts 126000 and pts 129600
    // become 0 and 3600.
    const int64_t first = clip.front().dts;
    for (auto& frame : clip) {
        frame.pts -= first;
        frame.dts -= first;
    }
    return clip;
}

bool haveGstreamerDecoders() {
    return run("gst-inspect-1.0 mpegpsdemux && gst-inspect-1.0 h264parse && "
               "gst-inspect-1.0 h265parse && gst-inspect-1.0 avdec_h264 && "
               "gst-inspect-1.0 avdec_h265") == 0;
}

long gstreamerPictures(const std::string& ps, const std::string& folder, bool hevc, int width,
                       int height, std::string* log) {
    const std::string raw = folder + "/gst.yuv";
    const std::string codec = hevc ? "h265parse ! avdec_h265" : "h264parse ! avdec_h264";
    if (run("gst-launch-1.0 -q filesrc location='" + ps + "' ! queue ! mpegpsdemux ! " + codec +
                " ! videoconvert ! video/x-raw,format=I420 ! filesink location='" + raw + "'",
            log, 60000) != 0) {
        return -1;
    }
    // An I420 picture takes 1.5 bytes per pixel, e.g. 320x240 gives 115200 bytes, so a
    // 1152000-byte output counts as 10 pictures. A pipeline that fails returns -1.
    const long picture = static_cast<long>(width) * height * 3 / 2;
    return static_cast<long>(readBytes(raw).size()) / picture;
}

std::vector<StreamFields> probeStreams(const std::string& file, const std::string& entries,
                                       std::string* text) {
    std::string output;
    const int status = run("ffprobe -v error -count_frames -show_entries stream=" + entries +
                               " -of compact=p=0 '" + file + "'",
                           &output);
    if (text != nullptr) {
        *text = output;
    }
    // The raw text is given back even when ffprobe fails. When a key repeats in a line, the later
    // value wins.
    return status == 0 ? parseStreams(output) : std::vector<StreamFields>();
}

std::vector<StreamFields> parseStreams(const std::string& text) {
    std::vector<StreamFields> streams;
    // writerEnded is true here, so a last line with no newline is still parsed. Lines with no '='
    // field are dropped.
    for (const std::string& line : wholeLines(text, true)) {
        StreamFields fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            if (eq != std::string::npos) {
                fields[part.substr(0, eq)] = part.substr(eq + 1);
            }
        }
        if (!fields.empty()) {
            streams.push_back(fields);
        }
    }
    return streams;
}

const StreamFields* findStream(const std::vector<StreamFields>& streams, const std::string& type) {
    for (const auto& stream : streams) {
        const auto found = stream.find("codec_type");
        if (found != stream.end() && found->second == type) {
            // The pointer is into streams and is only valid while that vector is.
            return &stream;
        }
    }
    return nullptr;
}

}  // namespace testsupport

#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NaluUtil.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

/// Runs a shell command; its standard output and error go to `output`. Returns
/// the exit status, -1 when it could not run.
inline int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        text.append(chunk, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool haveFfmpeg() { return run("command -v ffmpeg && command -v ffprobe") == 0; }

/// gst-launch-1.0 with the program-stream demuxer and H.264 and HEVC decoders.
inline bool haveGstreamer() {
    return run("gst-inspect-1.0 mpegpsdemux && gst-inspect-1.0 h264parse && "
               "gst-inspect-1.0 h265parse && gst-inspect-1.0 avdec_h264 && "
               "gst-inspect-1.0 avdec_h265") == 0;
}

/// A fresh folder under the temporary folder, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pordexa-e2e-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            path = name.data();
        }
    }
    ~TempDir() {
        if (!path.empty()) {
            run("rm -rf '" + path + "'");
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline Bytes readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

/// Decodes the video of a program-stream file with GStreamer (mpegpsdemux, the
/// codec's parser and FFmpeg's decoder) into raw I420 pictures; the number of
/// pictures, or -1 when the pipeline failed or took longer than a minute. The
/// demuxer reads the file as a pushed stream, as a receiver of RTP does (reading
/// it as a file, it clips the stream to the times it finds by scanning). What
/// GStreamer printed goes to `log`.
inline long gstreamerPictures(const std::string& ps, const std::string& folder, bool hevc,
                              int width, int height, std::string* log) {
    const std::string raw = folder + "/gst.yuv";
    const std::string codec = hevc ? "h265parse ! avdec_h265" : "h264parse ! avdec_h264";
    if (run("timeout 60 gst-launch-1.0 -q filesrc location='" + ps + "' ! queue ! mpegpsdemux ! " +
                codec + " ! videoconvert ! video/x-raw,format=I420 ! filesink location='" + raw +
                "'",
            log) != 0) {
        return -1;
    }
    const long picture = static_cast<long>(width) * height * 3 / 2;
    return static_cast<long>(readFile(raw).size()) / picture;
}

/// One access unit of an Annex-B clip.
struct AccessUnit {
    Bytes bytes;
    bool key = false;
};

/// Cuts an Annex-B clip into access units at its access unit delimiters (H.264
/// type 9, HEVC type 35); a unit with an IDR (H.264) or IRAP picture (HEVC) is key.
inline std::vector<AccessUnit> splitAccessUnits(const Bytes& clip, bool hevc) {
    std::vector<AccessUnit> units;
    size_t pos = 0;
    while (pos < clip.size()) {
        const int next = av::NaluUtil::findStartCode(clip.data(), clip.size(), pos + 3);
        const size_t end = next < 0 ? clip.size() : static_cast<size_t>(next);
        av::NalUnit nal;
        if (av::NaluUtil::parseNalu(clip.data() + pos, end - pos, nal)) {
            const int type = hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
            const bool delimiter = hevc ? type == 35 : type == 9;
            if (delimiter || units.empty()) {
                units.emplace_back();
            }
            units.back().key |= hevc ? (type >= 16 && type <= 21) : type == 5;
            units.back().bytes.insert(units.back().bytes.end(), clip.begin() + pos,
                                      clip.begin() + end);
        }
        pos = end;
    }
    return units;
}

/// One stream of ffprobe's compact output: its key=value fields.
using StreamFields = std::map<std::string, std::string>;

/// ffprobe's compact output: one line per stream of key=value fields split by '|'.
inline std::vector<StreamFields> parseStreams(const std::string& text) {
    std::vector<StreamFields> streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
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

/// One coded picture of a clip, in decoding order, with its 90 kHz time stamps.
struct TimedFrame {
    Bytes bytes;
    bool key = false;
    int64_t pts = 0;
    int64_t dts = 0;
};

inline int64_t fieldNumber(const StreamFields& fields, const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

/// Encodes `frames` pictures of the lavfi source with the ffmpeg video arguments
/// `encoder` into MPEG-TS (Annex B with in-band parameter sets, 90 kHz stamps),
/// reads every packet's size, stamps and key flag with ffprobe and cuts the
/// elementary stream that ffmpeg copies out of it by those sizes. Stamps start at
/// a decoding time of 0. Empty on failure, with the programs' output in `log`.
inline std::vector<TimedFrame> makeTimedClip(const std::string& folder, const std::string& source,
                                             int frames, const std::string& encoder,
                                             const char* format, std::string* log) {
    const std::string ts = folder + "/timed.ts";
    const std::string es = folder + "/timed.es";
    std::string text;
    if (run("ffmpeg -nostdin -v error -f lavfi -i " + source + " -frames:v " +
                std::to_string(frames) + " " + encoder + " -f mpegts -y '" + ts + "'",
            &text) != 0 ||
        run("ffmpeg -nostdin -v error -i '" + ts + "' -map 0:v -c copy -f " + format + " -y '" +
                es + "'",
            &text) != 0) {
        if (log != nullptr) {
            *log = text;
        }
        return {};
    }
    std::string packets;
    if (run("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,size,flags "
            "-of compact=p=0 '" +
                ts + "'",
            &packets) != 0) {
        if (log != nullptr) {
            *log = packets;
        }
        return {};
    }
    const Bytes stream = readFile(es);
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
    if (pos != stream.size() || clip.empty()) {
        if (log != nullptr) {
            *log = "the packet sizes do not add up to the elementary stream\n" + packets;
        }
        return {};
    }
    const int64_t first = clip.front().dts;
    for (auto& frame : clip) {
        frame.pts -= first;
        frame.dts -= first;
    }
    return clip;
}

/// The first stream of that codec_type ("video", "audio"), or null.
inline const StreamFields* findStream(const std::vector<StreamFields>& streams, const char* type) {
    for (const auto& s : streams) {
        if (s.count("codec_type") != 0 && s.at("codec_type") == type) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace e2e

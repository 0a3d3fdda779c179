#include "GatewayClips.h"

#include <cstdio>
#include <mutex>

#include "TestSupport.h"

namespace gateway_test {

namespace {

const char kVideo[] = "-f lavfi -i testsrc=size=320x240:rate=25";
const char kTone[] = "-f lavfi -i sine=frequency=1000:sample_rate=8000";
const char kH264[] = "-c:v libx264 -preset veryfast -g 25 -sc_threshold 0 -pix_fmt yuv420p";
const char kALaw[] = "-c:a pcm_alaw -ac 1";

struct Clip {
    const char* name;
    std::string inputs;
    std::string codecs;
    const char* seconds;
};

/// The ffmpeg arguments of a clip; empty for a name that is not one.
std::string argumentsOf(const std::string& name) {
    const std::string video = kVideo;
    const std::string both = video + " " + kTone;
    const std::string alaw = std::string(kH264) + " " + kALaw;
    const Clip clips[] = {
        {"h264_aac.mp4", both, std::string(kH264) + " -c:a aac -ac 1", "2"},
        {"h264_pcma.mkv", both, alaw, "2"},
        {"h264_pcma.flv", both, alaw, "2"},
        {"h264_data.ts", both, alaw, "2"},
        {"h264_late_audio.mkv", video + " -itsoffset 0.5 " + kTone, alaw, "2"},
        {"h264_raw.h264", video, kH264, "2"},
        {"h264_long.ts", video, kH264, "10"},
        {"h264_pcma_cif_long.mkv", "-f lavfi -i testsrc=size=352x288:rate=25 " + std::string(kTone),
         alaw, "30"},
    };
    for (const Clip& clip : clips) {
        if (name == clip.name) {
            return clip.inputs + " -t " + clip.seconds + " " + clip.codecs;
        }
    }
    return std::string();
}

struct Made {
    std::mutex mutex;
    testsupport::ScratchFolder folder;
    std::string log;
};

Made& made() {
    static Made clips;
    return clips;
}

}  // namespace

std::string GatewayClips::path(const std::string& name) {
    Made& clips = made();
    std::lock_guard<std::mutex> lock(clips.mutex);
    const std::string file = clips.folder.file(name);
    if (testsupport::ScratchFolder::exists(file)) {
        return file;
    }
    const std::string arguments = argumentsOf(name);
    if (!clips.folder.valid() || arguments.empty() || !testsupport::havePrograms({"ffmpeg"})) {
        clips.log += "no clip " + name + " (is ffmpeg installed?)\n";
        return std::string();
    }
    std::string output;
    const int rc =
        testsupport::run("ffmpeg -nostdin -v error -y " + arguments + " " + file, &output);
    clips.log += output;
    if (rc != 0) {
        std::remove(file.c_str());  // no half-made clip for the next test
    }
    return rc == 0 ? file : std::string();
}

std::string GatewayClips::log() {
    Made& clips = made();
    std::lock_guard<std::mutex> lock(clips.mutex);
    return clips.log;
}

std::vector<int> nalTypes(const uint8_t* bytes, size_t size) {
    std::vector<int> types;
    const bool startCode = size >= 4 && bytes[0] == 0 && bytes[1] == 0 &&
                           (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1));
    if (!startCode) {
        return types;
    }
    for (size_t i = 0; i + 3 < size; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            types.push_back(bytes[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

std::vector<int> nalTypes(const std::string& frame) {
    return nalTypes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
}

}  // namespace gateway_test

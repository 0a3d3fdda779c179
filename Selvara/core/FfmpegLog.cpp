#include "FfmpegLog.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>

#include "CLog.h"
#include "RtspUrl.h"

namespace ffmpeg {

namespace {

/// The levels of the process log.
constexpr int kDebug = 1;
constexpr int kInfo = 2;
constexpr int kWarning = 3;
constexpr int kError = 4;
constexpr int kFatal = 5;

/// FFmpeg's level without the colour it may ask for in the bits above.
constexpr int kLevelBits = 0xFF;

constexpr size_t kLineBytes = Log::kLongestLine + 1;
constexpr char kCutMark[] = "...";

/// What FFmpeg has given of the current line on one thread so far.
struct PendingLine {
    char text[kLineBytes];
    size_t length = 0;
    /// The most severe level of its pieces; 0 before the first.
    int level = 0;
    /// More of the line came than fits: what follows is dropped until its end.
    bool cut = false;
    /// FFmpeg's flag: the next piece begins a line, so it gets "[name @ 0x...] ".
    int printPrefix = 1;
};

thread_local PendingLine pending;

AVClassCategory categoryOf(void* object) {
    const AVClass* objectClass = object != nullptr ? *static_cast<AVClass**>(object) : nullptr;
    if (objectClass == nullptr) {
        return AV_CLASS_CATEGORY_NA;
    }
    return objectClass->get_category != nullptr ? objectClass->get_category(object)
                                                : objectClass->category;
}

/// A line cut short loses its last word too, so that no address is left cut
/// before its '@', where masking could not tell its credentials.
std::string withoutCutWord(std::string line) {
    const size_t blank = line.find_last_of(" \t");
    line.erase(blank == std::string::npos ? 0 : blank + 1);
    return line + kCutMark;
}

/// Every control character but the tab (the escape of a colour code, a bell, a
/// backspace) becomes '?', as FFmpeg's own output has most of them.
std::string withoutControls(const char* text, size_t length) {
    std::string line(text, length);
    for (char& c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            c = '?';
        }
    }
    return line;
}

void writePending() {
    if (pending.length > 0 || pending.cut) {
        std::string line = withoutControls(pending.text, pending.length);
        line = RtspUrl::maskedWithin(pending.cut ? withoutCutWord(line) : line);
        CLog::log(pending.level, "%s\n", line.c_str());
    }
    pending.length = 0;
    pending.level = 0;
    pending.cut = false;
}

/// Adds a piece to the pending line; each line end in it writes the line.
/// cutShort: FFmpeg's piece was longer than what it holds.
void addPiece(const char* piece, size_t length, int level, bool cutShort) {
    for (size_t i = 0; i < length; ++i) {
        if (piece[i] == '\n' || piece[i] == '\r') {
            writePending();
            continue;
        }
        pending.level = std::max(pending.level, level);
        if (pending.length < Log::kLongestLine) {
            pending.text[pending.length++] = piece[i];
        } else {
            pending.cut = true;
        }
    }
    if (cutShort) {
        pending.level = std::max(pending.level, level);
        pending.cut = true;
    }
}

void onMessage(void* object, int level, const char* format, va_list args) {
    // FFmpeg hands every message to the callback; its level filter is the
    // callback's to apply, as FFmpeg's own callback does.
    if ((level & kLevelBits) > av_log_get_level()) {
        return;
    }
    char piece[kLineBytes];
    const int length = av_log_format_line2(object, level, format, args, piece, sizeof(piece),
                                           &pending.printPrefix);
    if (length < 0) {
        return;
    }
    const size_t kept = std::min(static_cast<size_t>(length), sizeof(piece) - 1);
    addPiece(piece, kept, Log::levelOf(level, categoryOf(object)),
             kept < static_cast<size_t>(length));
    // A piece cut short may have lost its line end; FFmpeg's flag still tells it.
    if (pending.printPrefix != 0) {
        writePending();
    }
}

}  // namespace

void Log::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // FFmpeg's filter stays at its own default, INFO, on purpose: up to there
        // FFmpeg says what happened to a stream (a refused connection or login,
        // lost packets). Beyond it come the camera's SDP at every open (VERBOSE),
        // every RTSP request with its Authorization header, a secret that masking
        // addresses cannot catch, and notes on every packet (DEBUG, TRACE): the
        // log, which shows every level unless its settings say otherwise, would
        // drown in them. FFmpeg also skips work that only those levels need.
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(&onMessage);
    });
}

int Log::levelOf(int ffmpegLevel, AVClassCategory category) {
    const int level = ffmpegLevel & kLevelBits;
    // FFmpeg aborts the process after a panic (a failed assertion).
    if (level <= AV_LOG_PANIC) {
        return kFatal;
    }
    // The gateway hands on the camera's compressed stream as it comes: it neither
    // decodes nor encodes. A decoder runs only in FFmpeg's probe at open, to tell
    // the stream's parameters, and a stream that begins between key frames (as
    // every camera joined while it streams does) makes it conceal errors and
    // complain of missing references until the next key frame. None of that
    // touches what the platform gets; a probe that cannot tell the stream is
    // reported by the demuxer. A codec context without its codec counts as an
    // encoder in FFmpeg.
    if (category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_ENCODER) {
        return kDebug;
    }
    // FATAL ends one stream's operation (a header that cannot be read), not the
    // gateway: the other cameras go on. ERROR is what an operator acts on, a
    // camera that refuses or a stream that cannot be read.
    if (level <= AV_LOG_ERROR) {
        return kError;
    }
    if (level <= AV_LOG_WARNING) {
        return kWarning;
    }
    if (level <= AV_LOG_INFO) {
        return kInfo;
    }
    return kDebug;  // VERBOSE, DEBUG and TRACE
}

}  // namespace ffmpeg

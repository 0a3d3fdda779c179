#include "FfmpegLog.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>

#include "CLog.h"
#include "RtspUrl.h"
#include "StringUtil.h"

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
/// A piece as FFmpeg formats it: room for the longest line, its line end (CR LF
/// at most) and the terminating zero, so that a line of the longest length given
/// in one piece is not taken for one cut short.
constexpr size_t kPieceBytes = Log::kLongestLine + 3;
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

/// The length of the UTF-8 character that begins at text[at]; 0 where none does.
size_t characterLength(const std::string& text, size_t at) {
    return comn::utf8CharacterLength(std::string_view(text).substr(at));
}

/// Whether the character of length bytes at text[at] (0: a byte outside UTF-8)
/// is a control character: C0 but the tab, DEL, and C1 (U+0080 to U+009F), both
/// as a character and as a bare byte, which a terminal of eight-bit characters
/// takes for one (0x9B begins an escape sequence like ESC '[').
bool isControl(const std::string& text, size_t at, size_t length) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    switch (length) {
        case 0:
            return byte >= 0x80 && byte <= 0x9F;
        case 1:
            return (byte < 0x20 && byte != '\t') || byte == 0x7F;
        case 2:
            return byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        default:
            return false;
    }
}

/// Every control character (the escape of a colour code, a bell, a backspace)
/// becomes '?', as FFmpeg's own output has most of them; the rest, valid UTF-8
/// or not, stays as it is.
std::string withoutControls(const std::string& text) {
    std::string line;
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text, at);
        const size_t taken = std::max<size_t>(length, 1);
        if (isControl(text, at, length)) {
            line += '?';
        } else {
            line.append(text, at, taken);
        }
        at += taken;
    }
    return line;
}

/// text without the UTF-8 character that its end cuts short, if any.
std::string withoutCutCharacter(std::string text) {
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4) {
        --lead;
        if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) {
            break;  // not a continuation byte
        }
    }
    if (lead < text.size() && characterLength(text, lead) == 0) {
        text.erase(lead);
    }
    return text;
}

/// line, cut between two characters, with "..." in kLongestLine bytes. Safe
/// behind masking: what follows the "***" of a masked address is no secret.
std::string withCutMark(const std::string& line) {
    constexpr size_t kKept = Log::kLongestLine - (sizeof(kCutMark) - 1);
    return withoutCutCharacter(line.substr(0, kKept)) + kCutMark;
}

/// The line as the log gets it: with the credentials of its addresses masked;
/// when it was cut (the end FFmpeg gave is lost) or masking made it longer than
/// kLongestLine, cut with "..."; an address that the end of a cut line falls
/// into is left out whole. Its control characters go last: that never makes it
/// longer.
std::string lineOf(const std::string& text, bool cut) {
    const std::string line = RtspUrl::maskedWithin(cut ? RtspUrl::withoutCutAddress(text) : text);
    return withoutControls(cut || line.size() > Log::kLongestLine ? withCutMark(line) : line);
}

void writePending() {
    if (pending.length > 0 || pending.cut) {
        const std::string line = lineOf(std::string(pending.text, pending.length), pending.cut);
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
    char piece[kPieceBytes];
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

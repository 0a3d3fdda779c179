#pragma once

extern "C" {
#include <libavutil/log.h>
}

namespace ffmpeg {

/// FFmpeg's messages in the process log (CLog), instead of FFmpeg writing them
/// to standard error on its own: each line once, at a level of the log, with
/// the log's prefix, like every other line of the gateway. A line keeps
/// FFmpeg's "[name @ 0x...] " in front, says which of FFmpeg's objects wrote
/// it, carries no control characters (no colour codes, no C1 controls, nothing
/// a camera's text could steer a terminal with; UTF-8 text stays as it is) and
/// has the credentials of every address in it masked; a line longer than
/// kLongestLine once masked is cut to end with "..." within kLongestLine,
/// between two characters, and an address that a cut of FFmpeg's text falls
/// into is left out from its scheme on. FFmpeg may give a line in pieces: they
/// are joined, per thread, into one line, which is written once its end comes.
///
/// Concurrency: FFmpeg calls the callback from any thread; each thread joins
/// its own pieces, and the log's lock orders the whole lines.
class Log {
public:
    /// The longest line written, in bytes, without its line end.
    static constexpr int kLongestLine = 1023;

    /// Makes FFmpeg hand its messages to the log from now on, and sets which of
    /// them it hands on (its level filter). The first call does it, later ones
    /// nothing. Call it before FFmpeg runs on other threads.
    static void install();

    /// The log's level (CLog's 1 debug to 5 fatal) of a message of FFmpeg's
    /// level (AV_LOG_PANIC to AV_LOG_TRACE, with or without the colour FFmpeg
    /// may add in the bits above) from an object of category.
    static int levelOf(int ffmpegLevel, AVClassCategory category);
};

}  // namespace ffmpeg

#pragma once

#include <string>

/// The demonstration record that every playback plays: the video (H.264 or
/// HEVC) and G.711 audio of a media file, muxed by the kit's own program stream
/// muxer into a PS record file, as the kit's devices send their streams, so
/// that the kit's playback source reads it. Stateless; any thread.
class DemoRecord {
public:
    /// Makes output from input, written whole under another name and then put in
    /// place, so that no half record is ever seen at output. 0; the reader's
    /// result when input cannot be read; 22 when it holds no video the muxer
    /// carries; 5 when output cannot be written. Logs why it failed.
    static int make(const std::string& input, const std::string& output);
};

#pragma once

// The plain records through which media crosses the kit's boundary: the format
// of a stream (MFormat), one frame or audio unit (MPacket) and the audio format
// of talk and broadcast (MAudioFormat), with the numbers they carry.

#include <stdint.h>

/// Codec ids of the kit. The numbers are fixed forever (they are those of an
/// older FFmpeg release; a newer FFmpeg numbers some codecs differently, so
/// translate its ids by name). The last four are four-character tags read as
/// little-endian 32-bit words.
enum MCodec : int {
    MCODEC_NONE = 0,
    MCODEC_MPEG2VIDEO = 2,
    MCODEC_MPEG4 = 13,
    MCODEC_H264 = 28,
    MCODEC_HEVC = 174,
    MCODEC_PCMU = 0x10006,  ///< G.711 mu-law, 65542
    MCODEC_PCMA = 0x10007,  ///< G.711 A-law, 65543
    MCODEC_G722 = 0x1101C,  ///< 69660
    MCODEC_MP3 = 0x15001,
    MCODEC_AAC = 0x15002,  ///< 86018
    MCODEC_AC3 = 0x15003,
    MCODEC_G723_1 = 0x15035,
    MCODEC_G729 = 0x15036,
    MCODEC_RAW = 0x10101010,
    MCODEC_HK = 0x484B4D49,  ///< bytes I, M, K, H
    MCODEC_DH = 0x56414844,  ///< bytes D, H, A, V
    MCODEC_PS = 0x5032504D   ///< bytes M, P, 2, P
};

/// Media event codes, as a playback source reports them to its sink.
enum MEvent : int {
    MEVENT_OPENING = 256,
    MEVENT_FAILED = 257,
    MEVENT_OPENED = 258,
    MEVENT_CLOSED = 259,
    MEVENT_END = 260,
    MEVENT_FORMAT_READY = 261,
    MEVENT_SEEKING = 262,
    MEVENT_SEEKED = 263,
    MEVENT_FULLSCREEN = 264,
    MEVENT_VOLUME = 265,
    MEVENT_MUTE = 266,
    MEVENT_SCALE = 267,
    MEVENT_PLAYING = 268,
    MEVENT_PAUSED = 269,
    MEVENT_STOPPED = 270
};

/// MPacket::type values and MPacket::flags bits.
enum {
    MPACKET_VIDEO = 0,
    MPACKET_AUDIO = 1,
    MPACKET_FLAG_KEY = 0x01,  ///< a key frame (an IDR picture for video)
    MPACKET_FLAG_DTS = 0x02   ///< MPacket::dts holds the frame's decoding time
};

/// The format of a stream. The order and widths of the fields are fixed. The two
/// byte blocks are borrowed or owned depending on who filled the record: the
/// application's own memory for the duration of a call, or a copy the kit made.
struct MFormat {
    int32_t codec;  ///< video codec id (MCodec), 0 for no video
    int32_t width;
    int32_t height;
    int32_t framerate;   ///< frames per second
    int32_t profile;     ///< video profile
    int32_t clockRate;   ///< clock of the video time stamps in Hz
    int32_t audioCodec;  ///< audio codec id (MCodec), 0 for no audio
    int32_t channels;
    int32_t sampleRate;  ///< audio samples per second
    int32_t audioProfile;
    int32_t audioClockRate;  ///< clock of the audio time stamps in Hz
    int32_t propSize;        ///< length of prop
    uint8_t* prop;           ///< video configuration (H.264: parameter sets, Annex B)
    int32_t configSize;      ///< length of config
    uint8_t* config;         ///< audio configuration (AAC: AudioSpecificConfig)
    int32_t bitrate;         ///< video bit rate
    int32_t audioBitrate;    ///< carried through unchanged
};

/// One video frame or audio unit. The record never owns its bytes: they are valid
/// only during the call that passes it.
struct MPacket {
    int32_t type;         ///< MPACKET_VIDEO or MPACKET_AUDIO
    const uint8_t* data;  ///< a complete frame or audio unit
    int32_t size;         ///< bytes at data
    int64_t pts;          ///< presentation time; microseconds on a media device's input
    int32_t duration;     ///< in the clock of pts, 0 when not given
    int32_t flags;        ///< MPACKET_FLAG_KEY, MPACKET_FLAG_DTS
    /// Decoding time in the clock of pts, read only with MPACKET_FLAG_DTS: video
    /// with B-frames is decoded before it is shown. Without it pts is the only time.
    int64_t dts;
};

/// The audio format of talk and broadcast. A media device starts with G.711
/// A-law, 1 channel, 8000 Hz.
struct MAudioFormat {
    int32_t codec;  ///< codec id (MCodec)
    int32_t channels;
    int32_t sampleRate;  ///< Hz
};

#pragma once

// The SDP f= field of GB/T 28181 and the slash-separated option lists of the
// ConfigDownload parameters. Plain functions without state: any thread may call
// them. Numbers are written and read independently of the process locale.
//
// The f= text holds a video part "v/" with five slots (codec, resolution code,
// frame rate, bit-rate type, bit rate in kbit/s) and an audio part "a/" with
// three (codec, bit-rate code, sample-rate code), slots separated by '/', as in
// "v/2/4/25/2/500/a/1/8/1". Every slot keeps its place; a value of 0 or less is
// an empty slot ("v/2//25/2/500/a///").

#include "GbtRecords.h"
#include "PordexaExport.h"

extern "C" {

/// The defaults: H.264, 4CIF (code 4), 25 frames/s, variable bit rate,
/// 500 kbit/s, G.711, 64 kbit/s (code 8), 8 kHz (code 1).
PORDEXA_API void gbtFeatureInit(GBT_Feature* feature);

/// 1 and the picture size of resolution codes 1 to 6 (written through non-null
/// pointers); 0, outputs untouched, for any other code.
PORDEXA_API int gbtFeatureGetResolution(int code, int* width, int* height);

/// The resolution code of exactly that size; 0 for any other size.
PORDEXA_API int gbtFeatureToResolution(int width, int height);

/// 1 and the rate in Hz of sample-rate codes 1 to 4 (8000, 14000, 16000,
/// 32000); 0, rate untouched, for any other code.
PORDEXA_API int gbtFeatureGetSampleRate(int code, int* rate);

/// The sample-rate code of exactly that rate in Hz; 0 for any other rate.
PORDEXA_API int gbtFeatureToSampleRate(int rate);

/// The first audio bit-rate code whose rate is at least bitsPerSecond; 8 above
/// 64000 bit/s.
PORDEXA_API int gbtFeatureGetAudioBitrate(int bitsPerSecond);

/// The bit/s of an audio bit-rate code; 64000 for an unknown code.
PORDEXA_API int gbtFeatureToAudioBitrate(int code);

/// The usual bit-rate code of an f= audio codec: G.711 8, G.723.1 4, G.729 3,
/// G.722.1 6, any other 8.
PORDEXA_API int gbtFeatureGuessAudioBitrate(int audioCodec);

/// Writes the f= text of feature, cut to size - 1 characters, and a NUL.
/// 0 once written; -1 (nothing written) when an argument is null or size < 1.
PORDEXA_API int gbtFeatureToString(const GBT_Feature* feature, char* text, int size);

/// Writes the f= text of an audio-only stream, "v/////a/" then codec, bit-rate
/// code (from bitsPerSecond when it is 1 or more, else guessed from the codec)
/// and sample-rate code of sampleRate in Hz. An audioCodec of 0 or less leaves
/// all three audio slots empty. At most size bytes with the NUL, as snprintf:
/// returns the length of the whole text, also when size cut it.
PORDEXA_API int gbtFeatureAudioToString(char* text, int size, int audioCodec, int bitsPerSecond,
                                        int sampleRate);

/// Reads the first length characters of an f= text (stopping at a NUL) into
/// feature, with or without a '/' before the "a" ("v/2/4/25/2/500a/1/8/1" and
/// "v/2/4/25/2/500/a/1/8/1" read alike). A slot reads the
/// digits at its start (empty: 0). 1 when all eight slots were present; 0 when
/// the text ends before, the slots read until then keep their new values.
PORDEXA_API int gbtFeatureParse(GBT_Feature* feature, const char* text, int length);

/// Reads the first length characters of text (stopping at a NUL), split at '/',
/// as decimal numbers into values, at most maxCount. Returns how many it stored;
/// 0 for null arguments or length 0.
PORDEXA_API int gbtParamOptParse(const char* text, int length, int* values, int maxCount);

/// Writes the count values in decimal joined by '/', cut to size - 1 characters,
/// and a NUL (nothing when text is null or size < 1). Returns the length of the
/// whole text, also when size cut it.
PORDEXA_API int gbtParamOptToString(const int* values, int count, char* text, int size);

/// gbtParamOptToString of the one value.
PORDEXA_API int gbtParamOptToString1(int value, char* text, int size);

}  // extern "C"

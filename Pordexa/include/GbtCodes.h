#pragma once

// GB/T 28181 device codes and code tables, PTZ instructions, SSRC, Subject and
// time texts: small stateless helpers (apart from the two sequence counters,
// which are atomic), callable from any thread, taking no lock.
//
// A code is 20 digits (8 centre, 2 trade, 3 type, 7 network and sequence) or,
// in the older scheme, 16 digits (8 centre, 2 trade, 2 type, 4 sequence);
// positions count from 0. Code lengths are passed explicitly, so the functions
// work on codes inside longer buffers. Nothing is read past a given length and
// nothing is written past a given size.
//
// The code-table family (gbtFind..., gbtList..., gbtParse..., gbtTypeParse,
// gbtTypeIs..., gbtGetCategory, gbtIs...) has C++ linkage, so its exported names
// carry the parameter types; every other function has C linkage.

#include <stdint.h>

#include "GbtRecords.h"
#include "PordexaExport.h"

/// One row of a code table. A table is sorted by ascending code; a range of
/// codes with one meaning is two rows (first and last code) with the same texts.
struct GbtPartCode {
    int32_t code;
    char text[12];         ///< the code as text
    const char* category;  ///< static UTF-8 text
    const char* name;      ///< static UTF-8 text
};

// ---- Code tables (C++ linkage) ----

/// The row for the number that text holds (a text of 1 to length digits, ending
/// at length or at a NUL), or of the range holding it; null when the text is not
/// all digits or the number lies outside the table.
PORDEXA_API const GbtPartCode* gbtFindPartCode(const GbtPartCode* table, int count,
                                               const char* text, int length);
/// The row whose code equals code, else the row starting the range that holds
/// it; null below the first row, above the last row or for a count below 1.
PORDEXA_API const GbtPartCode* gbtFindPartCodeInt(const GbtPartCode* table, int count, int code);
/// gbtFindPartCode on the trade-code table (positions 8-9 of a code).
PORDEXA_API const GbtPartCode* gbtFindTradeCode(const char* text, int length);
/// gbtFindPartCode on type table A (positions 10-12 of a 20-digit code).
PORDEXA_API const GbtPartCode* gbtFindTypeCodeA(const char* text, int length);
/// gbtFindPartCode on type table B (positions 10-11 of a 16-digit code).
PORDEXA_API const GbtPartCode* gbtFindTypeCodeB(const char* text, int length);
/// *table := the trade-code table; its row count (36), 0 for a null argument.
PORDEXA_API int gbtListTradeCode(GbtPartCode** table);
/// *table := type table A; its row count (47), 0 for a null argument.
PORDEXA_API int gbtListTypeCodeA(GbtPartCode** table);
/// *table := type table B; its row count (31), 0 for a null argument.
PORDEXA_API int gbtListTypeCodeB(GbtPartCode** table);

/// 1 for a 20-digit code, 2 for a 16-digit code, else 0 (also for null).
PORDEXA_API int gbtGetCategory(const char* code, int length);
/// 1 when code is not null and length is 16 or 20, else 0.
PORDEXA_API int gbtIsValidLength(const char* code, int length);
/// 1 when the length is valid and all length characters are decimal digits.
PORDEXA_API int gbtIsUnicode(const char* code, int length);

// The part readers copy characters of a valid code into out, at most outSize,
// and write no NUL; they return the count copied, 0 when code or out is null,
// the length is not 16 or 20 or outSize is below 1.
/// Centre code: up to 8 characters from position 0.
PORDEXA_API int gbtParseCenter(const char* code, int length, char* out, int outSize);
/// Trade code: up to 2 characters from position 8.
PORDEXA_API int gbtParseTrade(const char* code, int length, char* out, int outSize);
/// Type code: up to 3 (20 digits) or 2 (16 digits) characters from position 10.
PORDEXA_API int gbtParseType(const char* code, int length, char* out, int outSize);
/// Sequence: up to 7 characters from position 13 (20 digits) or 4 from 12 (16).
PORDEXA_API int gbtParseSeq(const char* code, int length, char* out, int outSize);
/// Reads the decimal digits at the start of text, at most length; when there is
/// at least one, *value := the number (INT_MAX when it is larger). Returns the
/// count of digits, 0 for a null argument.
PORDEXA_API int gbtParseInt(const char* text, int length, int* value);
/// The type part of a 20- (positions 10-12) or 16-digit (10-11) code as a
/// number; 0 when a type character is not a digit or the length is neither.
PORDEXA_API int gbtTypeParse(const char* code, int length);

/// 1 when the first min(length, strlen(expected)) characters of type equal
/// expected's, else 0 (also for a null argument or a length below 1).
PORDEXA_API int gbtTypeIs(const char* type, int length, const char* expected);
/// gbtTypeIs with first or with second.
PORDEXA_API int gbtTypeIsOr(const char* type, int length, const char* first, const char* second);
/// 1 when type, compared bytewise over the characters of each bound (and never
/// past length), is neither below low nor above high.
PORDEXA_API int gbtTypeIsIn(const char* type, int length, const char* low, const char* high);

// Type predicates: type points at the type digits of a code (position 10) and
// codeLength is the length of the whole code (strlen(type) when 0 or less).
// Result 1 yes, 0 no (also for a null type), -1 when the length gives no answer.
/// 20 digits: "137"; 17 to 19: "62".."74"; shorter: -1.
PORDEXA_API int gbtTypeIsAudioOut(const char* type, int codeLength);
/// 20 digits: "111".."199"; 16 to 19: "00".."19"; shorter: -1.
PORDEXA_API int gbtTypeIsFrontDevice(const char* type, int codeLength);
/// 20 digits: "209"; 16 to 19: "24"; shorter: -1.
PORDEXA_API int gbtTypeIsGate(const char* type, int codeLength);
/// 20 digits: "215".."216"; 17 to 19: "35".."36"; shorter: -1.
PORDEXA_API int gbtTypeIsGroup(const char* type, int codeLength);
/// 20 digits: "200"; 16 to 19: "20"; shorter: -1.
PORDEXA_API int gbtTypeIsPlatform(const char* type, int codeLength);
/// 20 digits: "200".."299"; 16 to 19: "20".."39"; shorter: -1.
PORDEXA_API int gbtTypeIsPlatformDevice(const char* type, int codeLength);
/// 20 digits: "210"; 16 to 19: "23"; shorter: -1.
PORDEXA_API int gbtTypeIsRecordServer(const char* type, int codeLength);
/// 20 digits: "202"; 16 to 19: "21"; shorter: -1.
PORDEXA_API int gbtTypeIsRelayServer(const char* type, int codeLength);
/// 20 digits: "300".."499"; 16 to 19: "90".."99"; shorter: -1.
PORDEXA_API int gbtTypeIsUser(const char* type, int codeLength);

extern "C" {

// ---- Sub-device codes ----

/// Copies baseLength characters of baseCode to out (no NUL), puts the first
/// three characters of type at positions 10-12 and index as two digits at
/// 14-15. Returns baseLength; 0 when an argument is null, the base code is
/// shorter than 16 characters or than baseLength, outSize is below baseLength or
/// index is outside 0 to 99.
PORDEXA_API int gbtCodeMakeSubDevice(const char* baseCode, int baseLength, const char* type,
                                     int index, char* out, int outSize);
/// The channel (camera, type "131") code of a device code; as gbtCodeMakeSubDevice.
PORDEXA_API int gbtCodeMakeSubEncoderDevice(const char* baseCode, int index, char* out,
                                            int outSize);
/// The talk output (type "137") code of a device code; as gbtCodeMakeSubDevice.
PORDEXA_API int gbtCodeMakeSubTalkDevice(const char* baseCode, int index, char* out, int outSize);
/// The alarm input (type "134") code of a device code; as gbtCodeMakeSubDevice.
PORDEXA_API int gbtCodeMakeSubAlarmDevice(const char* baseCode, int index, char* out, int outSize);
/// Device class of the type part n: 100 (n < 100, every 16-digit code and every
/// invalid one), 137, 110 (< 200), 200 (< 300), 300 (< 500), 500 (< 600) or 600.
PORDEXA_API int gbtCodeParseDeviceType(const char* code, int length);

// ---- PTZ instructions ----
// A GBT_PtzCode is the 8-byte front-end control instruction: 0xA5, combination
// code, address (low 8 bits), command, data 1, data 2, zoom speed (high nibble)
// with the address's high 4 bits (low nibble), checksum (sum of bytes 0 to 6
// modulo 256). Commands: 0 stop; 1, 2 pan; 4, 8 tilt; 16, 32 zoom; 64 focus/iris
// stop; 65, 66 focus; 68, 72 iris; 129 to 131 presets; 132 to 138 cruise and
// scan; 140, 141 aux switch. No function checks an input's checksum; a null
// instruction is left alone (result 0).

/// All bytes 0, byte 0 := 0xA5, checksum.
PORDEXA_API void gbtPtzInit(GBT_PtzCode* code);
/// Byte 7 := the checksum of bytes 0 to 6; returns it.
PORDEXA_API uint8_t gbtPtzCountCrc(GBT_PtzCode* code);
/// Sets the command and its values in the bytes the command uses, then the
/// checksum. Returns 1.
PORDEXA_API int gbtPtzSet(GBT_PtzCode* code, int command, uint8_t value1, uint8_t value2);
/// Pan, tilt, zoom, focus or iris command with its speed; checksum.
PORDEXA_API void gbtPtzSetPtz(GBT_PtzCode* code, int command, uint8_t speed);
/// Command, data and zoom speed := 0 (the address stays); checksum.
PORDEXA_API void gbtPtzSetStop(GBT_PtzCode* code);
/// Focus/iris stop (64) with data and zoom speed 0; checksum.
PORDEXA_API void gbtPtzSetFiStop(GBT_PtzCode* code);
/// Preset command 129, 130 or 131 with its preset number; another command
/// changes nothing. Checksum in every case.
PORDEXA_API void gbtPtzSetPreset(GBT_PtzCode* code, int command, uint8_t preset);
/// Aux switch command 140 or 141 with its switch number; another command
/// changes nothing. Checksum in every case.
PORDEXA_API void gbtPtzSetAux(GBT_PtzCode* code, int command, uint8_t aux);
/// Reads the command and the values it uses through the non-null pointers.
/// Returns 1.
PORDEXA_API int gbtPtzGet(const GBT_PtzCode* code, int* command, uint8_t* value1, uint8_t* value2);
/// The 8 bytes as 16 uppercase hex digits and a NUL. Returns 16; 0 and nothing
/// written when size is below 17.
PORDEXA_API int gbtPtzMake(const GBT_PtzCode* code, char* text, int size);
/// Reads 16 hex digits (either case) into the 8 bytes; a pair that is not two
/// hex digits leaves its byte alone. Returns 1; 0 and nothing changed when
/// length is below 16.
PORDEXA_API int gbtPtzParse(GBT_PtzCode* code, const char* text, int length);

// ---- SSRC and Subject texts ----
// The size-bounded formatters write at most size bytes, NUL included, and return
// the length of the whole text even when size cut it (-1 when formatting fails),
// as snprintf does; a null text counts as size 0 unless said otherwise. The
// stream sequence (1000 to 9998, then 1000 again) and the subject sequence (1 to
// 1048577, then 1 again) are process-wide atomic counters.

/// "%d%09d" of type and number: the SDP y= field.
PORDEXA_API int gbtSsrcFormat(int type, int number, char* text, int size);
/// type := 0 for streamOperation 1 (Play), else 1; domain := characters 3 to 7
/// of domainCode (fewer when it is shorter); seq := the next stream sequence.
/// Returns 1; 0 for a null record.
PORDEXA_API int gbtSsrcMake(GBT_Ssrc* ssrc, int streamOperation, const char* domainCode);
/// The next stream sequence.
PORDEXA_API int gbtSsrcMakeStreamID();
/// type := 1 when the text begins with '1', else 0; domain := characters 1 to
/// 5; seq := the number at characters 6 to length (0 when none). Reads no
/// further than length or a NUL. Returns 1; 0 for a null record.
PORDEXA_API int gbtSsrcParse(GBT_Ssrc* ssrc, const char* text, int length);
/// "%d%s%04d" of type, domain and seq; 0 for a null text or record.
PORDEXA_API int gbtSsrcToString(const GBT_Ssrc* ssrc, char* text, int size);
/// 1 when text is not null, length is at least 1 and text begins with '1'.
PORDEXA_API int gbtSsrcGetType(const char* text, int length);
/// The same test as gbtSsrcGetType.
PORDEXA_API int gbtSubjectGetType(const char* text, int length);
/// type := 1 for streamOperation 1 (Play), else 0; the IDs (20 characters at
/// most, empty for null); sseq and rseq made by the two functions below.
/// Returns 1; 0 for a null record.
PORDEXA_API int gbtSubjectMake(GBT_Subject* subject, int streamOperation, const char* senderId,
                               const char* receiverId);
/// "%ds_%d_%d" of type, a random percent and the next subject sequence.
PORDEXA_API int gbtSubjectMakeSseq(char* text, int size, int type);
/// "r_%d_%d" of a random percent and the next subject sequence.
PORDEXA_API int gbtSubjectMakeRseq(char* text, int size);
/// The next subject sequence.
PORDEXA_API int gbtSubjectMakeSeq();
/// Splits "sender:sseq,receiver:rseq" (up to length or a NUL) at its first ','
/// and each half at its first ':' (a part without ':' has an empty sequence);
/// each part is cut to 20 characters; type is left alone. Returns 1; 0 without
/// a ',' or for a null argument, the record then unchanged.
PORDEXA_API int gbtSubjectParse(GBT_Subject* subject, const char* text, int length);
/// "%s:%s,%s:%s" of senderId, sseq, receiverId, rseq; 0 for a null text or
/// record.
PORDEXA_API int gbtSubjectToString(const GBT_Subject* subject, char* text, int size);

// ---- Time texts ----
// Times are seconds since 1970 UTC, shown as local time "%Y-%m-%dT%H:%M:%S";
// the C library decides daylight saving in both directions, so a time formatted
// and parsed again is the same time (but for the hour that a change of clocks
// repeats). The parsers read at most length characters, stopping at a NUL.

/// The current time in seconds since 1970.
PORDEXA_API int64_t gbtTimeNow();
/// Local time as "%Y-%m-%dT%H:%M:%S". Returns the characters written, 0 (and an
/// empty text when size is at least 1) when size is too small or the year lies
/// outside 0 to 9999 (no text is written that the parsers would refuse).
PORDEXA_API int gbtTimeFormat(int64_t time, char* text, int size);
/// As gbtTimeFormat, but a time of 0 or less gives an empty text and 0.
PORDEXA_API int gbtTimeFormatValid(int64_t time, char* text, int size);
/// "%s.%03d" of the gbtTimeFormat text and milliseconds into text, which holds
/// 24 bytes; nothing is written past them. Returns the characters written; 0
/// and an empty text when gbtTimeFormat writes none.
PORDEXA_API int gbtTimeFormatDate(int64_t time, int milliseconds, char* text);
/// Reads "%d-%d-%dT%d:%d:%d" as local time. 0 (absent) when the text is empty,
/// lacks a field or names no representable time (its year, once fields out of
/// range are carried over, outside 0 to 9999).
PORDEXA_API int64_t gbtTimeParse(const char* text, int length);
/// Reads "%d-%d-%dT%d:%d:%d" and an optional fraction of a second (".5" is 500
/// ms, digits after the third are dropped). Milliseconds since 1970; 0 as for
/// gbtTimeParse.
PORDEXA_API int64_t gbtTimeParseDate(const char* text, int length);

}  // extern "C"

#pragma once

// MANSCDP words and the numbers the kit keeps for them (name tables), the
// command header record, and the digit texts of alarm methods. Plain functions
// without state: any thread may call them.

#include "GbtRecords.h"
#include "PordexaExport.h"

extern "C" {

// --- Name tables -----------------------------------------------------------
// Names compare exactly and case-sensitively. A type not in the table gives
// ""; a name not in the table gives the caller's default.

/// The name of the first row with this type in the CommandType, DutyStatus,
/// GuardCmd, OnOff, Online, RecordCmd, RecordType, Result or Status table; "" when
/// there is none.
PORDEXA_API const char* gbtNameGetCommandType(int type);
PORDEXA_API const char* gbtNameGetDutyStatus(int type);
PORDEXA_API const char* gbtNameGetGuardCmd(int type);
PORDEXA_API const char* gbtNameGetOnOff(int type);
PORDEXA_API const char* gbtNameGetOnline(int type);
PORDEXA_API const char* gbtNameGetRecordCmd(int type);
PORDEXA_API const char* gbtNameGetRecordType(int type);
PORDEXA_API const char* gbtNameGetResult(int type);
PORDEXA_API const char* gbtNameGetStatus(int type);

/// The type of name in that table; defaultType when the name is not there or is null.
PORDEXA_API int gbtTypeGetCommandType(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetDutyStatus(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetGuardCmd(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetOnOff(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetOnline(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetRecordCmd(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetRecordType(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetResult(const char* name, int defaultType);
PORDEXA_API int gbtTypeGetStatus(const char* name, int defaultType);

/// The name of the first of count rows with this type; "" when there is none.
PORDEXA_API const char* gbtTypeGetName(const GBT_TypeName* table, int count, int type);

/// gbtTypeGetTypeEx with the whole of the NUL-terminated name.
PORDEXA_API int gbtTypeGetType(const GBT_TypeName* table, int count, const char* name,
                               int defaultType);

/// The type of the first row whose name is exactly the first length characters
/// of name; defaultType when there is none, or name is null, or length < 0.
PORDEXA_API int gbtTypeGetTypeEx(const GBT_TypeName* table, int count, const char* name, int length,
                                 int defaultType);

/// gbtTypeParseNameEx with the whole of the NUL-terminated name.
PORDEXA_API int gbtTypeParseName(const GBT_TypeName* table, int count, const char* name, int* type);

/// As gbtTypeGetTypeEx: found gives *type := the row's type and 1; otherwise 0
/// with *type unchanged.
PORDEXA_API int gbtTypeParseNameEx(const GBT_TypeName* table, int count, const char* name,
                                   int length, int* type);

/// The CommandType table ("", "Control", "Query", "Notify", "Response");
/// *count := its 5 rows when count is not null.
PORDEXA_API const GBT_TypeName* gbtTypeListCommandType(int* count);

/// The StreamOperation table ("", "Play", "Playback", "Download", "Talk");
/// *count := its 5 rows when count is not null.
PORDEXA_API const GBT_TypeName* gbtTypeListStreamOperation(int* count);

// --- Command records -------------------------------------------------------

/// Fills the head of cmd: type, sn, cmdType and deviceId (cut to their fields;
/// null gives ""), bodyElement all zero. body and bodyLength are not touched.
PORDEXA_API void gbtCmdInit(GBT_Cmd* cmd, int type, int sn, const char* cmdType,
                            const char* deviceId);

/// 1 when cmd->cmdType equals cmdType exactly, else 0 (also for null arguments).
PORDEXA_API int gbtCmdIsCmdType(const GBT_Cmd* cmd, const char* cmdType);

/// response := request as a Response (type 4) with an empty static body.
PORDEXA_API void gbtCmdMakeResponse(const GBT_Cmd* request, GBT_Cmd* response);

/// response := request as a Response (type 4) and the MANSCDP body of that
/// Response with Result "ERROR" is made. When the body is shorter than size it
/// is copied into buffer (no NUL added), body := buffer, bodyLength := its
/// length, and the length is returned; otherwise 0, with body and bodyLength
/// those of the request (also for a null buffer; a null request or response
/// gives 0 and changes nothing).
PORDEXA_API int gbtCmdMakeErrorResult(const GBT_Cmd* request, GBT_Cmd* response, char* buffer,
                                      int size);

// --- Alarm methods ---------------------------------------------------------
// An alarm-method text holds at most 10 digits, one per method ('1' to '9');
// the single '0' means all methods, which lists of methods hold as 48.

/// The digit of one method: 48 gives '0', 0 gives NUL, any other m gives '0' + m.
PORDEXA_API char gbtAlarmMethodGet(int method);

/// Appends the digit of method to the NUL-terminated text (method 0 appends
/// nothing). Returns the former length plus one; 0 when text is null.
PORDEXA_API int gbtAlarmMethodAdd(int method, char* text);

/// Writes the text of up to count methods (10 at most; text holds 11 bytes): a
/// method 48 writes "0" and ends the text, a method 0 ends it. Returns its length.
PORDEXA_API int gbtAlarmMethodMake(const int* methods, char* text, int count);

/// Reads up to 10 characters of text (stopping at a NUL): '0' stores 48 in
/// methods[0] and ends; '1' to '9' store 1 to 9 in the next element (methods
/// holds 10); other characters are skipped. Returns 1 (also for length 0); 0
/// when methods is null, or text is null with a length above 0.
PORDEXA_API int gbtAlarmMethodParse(int* methods, const char* text, int length);

/// The alarm type in decimal with a NUL (text holds 12 bytes); the number of
/// characters written.
PORDEXA_API int gbtAlarmTypeMake(int type, char* text);

}  // extern "C"

/*
 * Tests the name tables that turn integer codes into words and back, with a caller's default for
 * words not found, plus lookups in caller-supplied GBT_TypeName tables and the list accessors. It
 * also covers the GBT_Cmd record helpers (init, command-type match, making a response), and the
 * alarm helpers that keep alarm methods as a string of digits and write an alarm type in decimal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "GbtNames.h"

namespace {

using NameFunction = const char* (*)(int);
using TypeFunction = int (*)(const char*, int);

// Pairing each table's two lookup functions in one row lets kRows drive every built-in table
// through a single loop.
struct NameCase {
    const char* table;
    NameFunction nameOf;
    TypeFunction typeOf;
    int type;
    const char* name;
};

// Every row of every built-in table, both ways.
const NameCase kRows[] = {
    {"CommandType", gbtNameGetCommandType, gbtTypeGetCommandType, 1, "Control"},
    {"CommandType", gbtNameGetCommandType, gbtTypeGetCommandType, 2, "Query"},
    {"CommandType", gbtNameGetCommandType, gbtTypeGetCommandType, 3, "Notify"},
    {"CommandType", gbtNameGetCommandType, gbtTypeGetCommandType, 4, "Response"},
    {"Status", gbtNameGetStatus, gbtTypeGetStatus, 1, "ON"},
    {"Status", gbtNameGetStatus, gbtTypeGetStatus, 0, "OFF"},
    {"Online", gbtNameGetOnline, gbtTypeGetOnline, 1, "ONLINE"},
    {"Online", gbtNameGetOnline, gbtTypeGetOnline, 0, "OFFLINE"},
    {"OnOff", gbtNameGetOnOff, gbtTypeGetOnOff, 1, "ON"},
    {"OnOff", gbtNameGetOnOff, gbtTypeGetOnOff, 0, "OFF"},
    {"DutyStatus", gbtNameGetDutyStatus, gbtTypeGetDutyStatus, 1, "ONDUTY"},
    {"DutyStatus", gbtNameGetDutyStatus, gbtTypeGetDutyStatus, 0, "OFFDUTY"},
    {"Result", gbtNameGetResult, gbtTypeGetResult, 1, "OK"},
    {"Result", gbtNameGetResult, gbtTypeGetResult, 0, "ERROR"},
    {"RecordCmd", gbtNameGetRecordCmd, gbtTypeGetRecordCmd, 0, "StopRecord"},
    {"RecordCmd", gbtNameGetRecordCmd, gbtTypeGetRecordCmd, 1, "Record"},
    {"GuardCmd", gbtNameGetGuardCmd, gbtTypeGetGuardCmd, 0, "SetGuard"},
    {"GuardCmd", gbtNameGetGuardCmd, gbtTypeGetGuardCmd, 1, "ResetGuard"},
    {"RecordType", gbtNameGetRecordType, gbtTypeGetRecordType, 255, "all"},
    {"RecordType", gbtNameGetRecordType, gbtTypeGetRecordType, 2, "alarm"},
    {"RecordType", gbtNameGetRecordType, gbtTypeGetRecordType, 4, "manual"},
    {"RecordType", gbtNameGetRecordType, gbtTypeGetRecordType, 1, "time"},
};

// The default -7 appears in no table, so a word that fails to match shows up as -7 rather than as
// a plausible type.
TEST(NameTables, EveryRowConvertsBetweenItsNumberAndItsWordBothWays) {
    for (const NameCase& row : kRows) {
        EXPECT_STREQ(row.nameOf(row.type), row.name) << row.table << " " << row.type;
        EXPECT_EQ(row.typeOf(row.name, -7), row.type) << row.table << " " << row.name;
    }
}

struct MissCase {
    const char* what;
    NameFunction nameOf;
    int type;
};

// A miss returns a non-null empty string rather than null, and the test asserts this first so the
// string compare never gets null.
TEST(NameTables, ANumberNotInTheTableGivesAnEmptyName) {
    const MissCase cases[] = {
        {"RecordType 3", gbtNameGetRecordType, 3},
        {"Result 2", gbtNameGetResult, 2},
        {"Status -1", gbtNameGetStatus, -1},
        {"CommandType 5", gbtNameGetCommandType, 5},
    };
    for (const MissCase& c : cases) {
        const char* name = c.nameOf(c.type);
        ASSERT_NE(name, nullptr) << c.what;
        EXPECT_STREQ(name, "") << c.what;
    }
}

struct DefaultCase {
    const char* what;
    TypeFunction typeOf;
    const char* name;
    int defaultType;
    int expected;
};

// Words match whole and case-sensitively, so "on", "ALL", a longer word and a prefix all get the
// default, as do empty and null words. CommandType is the exception for "": its type-0 row has an
// empty name, so "" matches that row and gives 0.
TEST(NameTables, WordsCompareExactlyAndCaseSensitivelyElseTheDefault) {
    const DefaultCase cases[] = {
        {"lower-case on", gbtTypeGetStatus, "on", 1, 1},
        {"OFF", gbtTypeGetStatus, "OFF", 1, 0},
        {"all", gbtTypeGetRecordType, "all", 0, 255},
        {"ALL", gbtTypeGetRecordType, "ALL", 9, 9},
        {"word with a tail", gbtTypeGetOnline, "ONLINEX", 5, 5},
        {"prefix of a word", gbtTypeGetOnline, "ONLIN", 5, 5},
        {"empty word", gbtTypeGetResult, "", 5, 5},
        {"null word", gbtTypeGetResult, nullptr, 5, 5},
        // The empty first row of CommandType is a word of its own.
        {"empty CommandType", gbtTypeGetCommandType, "", 9, 0},
    };
    for (const DefaultCase& c : cases) {
        EXPECT_EQ(c.typeOf(c.name, c.defaultType), c.expected) << c.what;
    }
}

// Two rows share "alpha" to test which one wins, and type 10 has a null name to test the name
// lookup on a row without one.
const GBT_TypeName kTable[] = {{7, "alpha"}, {8, "beta"}, {9, "alpha"}, {10, nullptr}};

// With the Ex form, only the given number of characters of the word count, and a row matches only
// if its name has exactly that length. So "betamax" with length 4 finds "beta", but with length 5
// it finds nothing. Only the first count rows are searched, and the first matching row wins (7,
// not 9). A negative length or a null table gives the default. The name lookup returns "" for a
// null-name row, a count of 0 or a null table.
TEST(NameTables, ACallersTableIsSearchedForTheFirstExactRowOfTheGivenLength) {
    EXPECT_EQ(gbtTypeGetTypeEx(kTable, 4, "betamax", 4, -1), 8);
    EXPECT_EQ(gbtTypeGetTypeEx(kTable, 4, "betamax", 5, -1), -1);
    EXPECT_EQ(gbtTypeGetTypeEx(kTable, 4, "alpha", 5, -1), 7);  // the first of two
    EXPECT_EQ(gbtTypeGetTypeEx(kTable, 1, "beta", 4, -1), -1);  // beyond count
    EXPECT_EQ(gbtTypeGetTypeEx(kTable, 4, "beta", -1, -1), -1);
    EXPECT_EQ(gbtTypeGetTypeEx(nullptr, 4, "beta", 4, -1), -1);
    EXPECT_EQ(gbtTypeGetType(kTable, 4, "beta", -1), 8);
    EXPECT_STREQ(gbtTypeGetName(kTable, 4, 9), "alpha");
    EXPECT_STREQ(gbtTypeGetName(kTable, 4, 10), "");  // a row without a name
    EXPECT_STREQ(gbtTypeGetName(kTable, 0, 7), "");
    EXPECT_STREQ(gbtTypeGetName(nullptr, 4, 7), "");
}

// The type is written only on success, so it keeps 42 after a miss. With the Ex form, "alphabet"
// cut to 5 characters matches the first "alpha" row (7), while 6 characters ("alphab") match
// nothing. A null name or a null output gives 0.
TEST(NameTables, ParsingANameReportsWhetherItWasFoundAndOnlyThenSetsTheType) {
    int type = 42;
    EXPECT_EQ(gbtTypeParseName(kTable, 4, "beta", &type), 1);
    EXPECT_EQ(type, 8);
    type = 42;
    EXPECT_EQ(gbtTypeParseName(kTable, 4, "gamma", &type), 0);
    EXPECT_EQ(type, 42);
    EXPECT_EQ(gbtTypeParseNameEx(kTable, 4, "alphabet", 5, &type), 1);
    EXPECT_EQ(type, 7);
    type = 42;
    EXPECT_EQ(gbtTypeParseNameEx(kTable, 4, "alphabet", 6, &type), 0);
    EXPECT_EQ(type, 42);
    EXPECT_EQ(gbtTypeParseName(kTable, 4, nullptr, &type), 0);
    EXPECT_EQ(gbtTypeParseName(kTable, 4, "beta", nullptr), 0);
}

// Each list accessor returns five rows whose type equals their index, starting with an empty-named
// row 0. It writes the count when given somewhere to write it, and a null count pointer still
// returns the same table.
TEST(NameTables, TheListedTablesHoldTheirFiveRowsInOrder) {
    const char* const commandTypes[] = {"", "Control", "Query", "Notify", "Response"};
    const char* const operations[] = {"", "Play", "Playback", "Download", "Talk"};
    struct {
        const GBT_TypeName* (*list)(int*);
        const char* const* names;
    } tables[] = {{gbtTypeListCommandType, commandTypes}, {gbtTypeListStreamOperation, operations}};
    for (const auto& table : tables) {
        int count = 0;
        const GBT_TypeName* rows = table.list(&count);
        ASSERT_EQ(count, 5);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(rows[i].type, i);
            EXPECT_STREQ(rows[i].name, table.names[i]);
        }
        EXPECT_EQ(table.list(nullptr), rows);
    }
}

// Filling the record with 'x' first shows which fields gbtCmdInit writes. It sets type and sn,
// copies cmdType cut to 127 characters and deviceId to 20, and zero-fills bodyElement. body and
// bodyLength keep what the caller set. Null strings become empty fields.
TEST(CommandRecords, InitFillsTheHeadCutToItsFieldsAndLeavesTheBodyAlone) {
    GBT_Cmd cmd;
    std::memset(&cmd, 'x', sizeof(cmd));
    const char* body = "<Query/>";
    cmd.body = body;
    cmd.bodyLength = 8;
    std::string longType(200, 'C');
    std::string longId = "340200000013200000019999";
    gbtCmdInit(&cmd, 2, 17, longType.c_str(), longId.c_str());
    EXPECT_EQ(cmd.type, 2);
    EXPECT_EQ(cmd.sn, 17);
    EXPECT_EQ(std::string(cmd.cmdType), longType.substr(0, 127));
    EXPECT_EQ(std::string(cmd.deviceId), longId.substr(0, 20));
    for (char c : cmd.bodyElement) {
        ASSERT_EQ(c, '\0');
    }
    EXPECT_EQ(cmd.body, body);
    EXPECT_EQ(cmd.bodyLength, 8);

    gbtCmdInit(&cmd, 1, 0, nullptr, nullptr);
    EXPECT_STREQ(cmd.cmdType, "");
    EXPECT_STREQ(cmd.deviceId, "");
}

// Only the exact text matches: a case change, a shorter text or a longer text all give 0, and a
// null on either side gives 0.
TEST(CommandRecords, CmdTypeMatchesOnlyTheExactText) {
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, 2, 1, "Catalog", "34020000001320000001");
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, "Catalog"), 1);
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, "catalog"), 0);
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, "Catalo"), 0);
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, "Catalogs"), 0);
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, nullptr), 0);
    EXPECT_EQ(gbtCmdIsCmdType(nullptr, "Catalog"), 0);

    // A record filled by the application without a NUL is not read past its field.
    std::memset(cmd.cmdType, 'C', sizeof(cmd.cmdType));
    // The comparison is bounded by the field, so a field full of 'C' with no NUL never matches,
    // not even against 127 'C's.
    EXPECT_EQ(gbtCmdIsCmdType(&cmd, std::string(127, 'C').c_str()), 0);
}

// The response copies the request's head fields and bodyElement and sets type 4, the Response row
// of the CommandType table. body points to an empty string rather than null, and bodyLength is 0.
TEST(CommandRecords, AResponseCopiesTheRequestWithTypeResponseAndAnEmptyBody) {
    GBT_Cmd request{};
    gbtCmdInit(&request, 2, 99, "DeviceInfo", "34020000001320000001");
    std::strcpy(request.bodyElement, "Info");
    request.body = "<Query>...</Query>";
    request.bodyLength = 18;
    GBT_Cmd response;
    std::memset(&response, 'x', sizeof(response));
    gbtCmdMakeResponse(&request, &response);
    EXPECT_EQ(response.type, 4);
    EXPECT_EQ(response.sn, 99);
    EXPECT_STREQ(response.cmdType, "DeviceInfo");
    EXPECT_STREQ(response.deviceId, "34020000001320000001");
    EXPECT_STREQ(response.bodyElement, "Info");
    ASSERT_NE(response.body, nullptr);
    EXPECT_STREQ(response.body, "");
    EXPECT_EQ(response.bodyLength, 0);
}

// Method 48 stands for all methods and is written as '0'. Method 0 gives a NUL, and methods 1 to 9
// give their own digit.
TEST(AlarmMethods, EachMethodHasItsDigitAndAllMethodsIsZero) {
    EXPECT_EQ(gbtAlarmMethodGet(48), '0');
    EXPECT_EQ(gbtAlarmMethodGet(0), '\0');
    EXPECT_EQ(gbtAlarmMethodGet(1), '1');
    EXPECT_EQ(gbtAlarmMethodGet(9), '9');
}

// The return value is the former length plus one even when nothing is appended: method 0 leaves
// "125" as it is but still returns 4. A null text gives 0.
TEST(AlarmMethods, AddingAppendsTheDigitAndReportsTheFormerLengthPlusOne) {
    char text[16] = "12";
    EXPECT_EQ(gbtAlarmMethodAdd(5, text), 3);
    EXPECT_STREQ(text, "125");
    EXPECT_EQ(gbtAlarmMethodAdd(0, text), 4);
    EXPECT_STREQ(text, "125");
    EXPECT_EQ(gbtAlarmMethodAdd(48, text), 4);
    EXPECT_STREQ(text, "1250");
    EXPECT_EQ(gbtAlarmMethodAdd(1, nullptr), 0);
}

struct MakeCase {
    const char* what;
    int methods[12];
    int count;
    const char* text;
};

// One digit is written per method. The list stops at the first 0 (writing nothing for it) or at
// the first 48 (writing '0' and then stopping), at count, or after ten digits. The output
// therefore never goes past 11 bytes, ten digits plus NUL, which the check on text[11] confirms.
TEST(AlarmMethods, MakingWritesOneDigitPerMethodUpToTenAndStopsAtZeroOrAll) {
    const MakeCase cases[] = {
        {"three methods", {1, 5, 2}, 3, "152"},
        {"all methods", {48}, 1, "0"},
        {"zero ends the list", {2, 0, 4}, 3, "2"},
        {"all ends the list", {1, 48, 3}, 3, "10"},
        {"count cuts the list", {1, 2, 3}, 2, "12"},
        {"no methods", {1}, 0, ""},
        {"at most ten", {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5}, 12, "1234567123"},
    };
    for (const MakeCase& c : cases) {
        char text[16];
        std::memset(text, '#', sizeof(text));
        int length = gbtAlarmMethodMake(c.methods, text, c.count);
        EXPECT_STREQ(text, c.text) << c.what;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.what;
        EXPECT_EQ(text[11], '#') << c.what << ": written past 11 bytes";
    }
}

struct NameParseCase {
    const char* what;
    const char* text;
    int length;
    int expected[4];  // -1: element left unchanged
};

// Digits 1 to 9 are stored in order, and other characters are skipped. A '0' stores 48 in element
// 0 and ends the parse, so "30" leaves only 48 there. The length or a NUL ends the text. Elements
// after the last one stored are not written. The result is 1 even for an empty text, and 0 only
// for a null array.
TEST(AlarmMethods, ParsingStoresTheDigitsInOrderAndAllAsFortyEight) {
    const NameParseCase cases[] = {
        {"three methods", "152", 3, {1, 5, 2, -1}},
        {"all", "0", 1, {48, -1, -1, -1}},
        {"other characters are skipped", "1/x4", 4, {1, 4, -1, -1}},
        {"length cuts the text", "152", 2, {1, 5, -1, -1}},
        {"a NUL ends the text",
         "15\0"
         "2",
         4,
         {1, 5, -1, -1}},
        {"all after methods", "30", 2, {48, -1, -1, -1}},
        {"empty", "", 0, {-1, -1, -1, -1}},
    };
    for (const NameParseCase& c : cases) {
        int methods[10];
        std::fill(std::begin(methods), std::end(methods), -1);
        EXPECT_EQ(gbtAlarmMethodParse(methods, c.text, c.length), 1) << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(methods[i], c.expected[i]) << c.what << " element " << i;
        }
    }
    EXPECT_EQ(gbtAlarmMethodParse(nullptr, "1", 1), 0);
}

// Only ten characters are read: element 9 gets the tenth digit, and element 10 keeps -1.
TEST(AlarmMethods, ParsingReadsAtMostTenCharacters) {
    int methods[12];
    std::fill(std::begin(methods), std::end(methods), -1);
    EXPECT_EQ(gbtAlarmMethodParse(methods, "123456789123", 12), 1);
    EXPECT_EQ(methods[9], 1);
    EXPECT_EQ(methods[10], -1);
}

// The type is written in decimal and the length is returned. The longest value, "-2147483648",
// takes 11 characters plus NUL, so byte 12 must stay '#'. The minimum int is written as
// -2147483647 - 1 because 2147483648 on its own does not fit in an int.
TEST(AlarmTypes, TheTypeIsWrittenInDecimalWithinTwelveBytes) {
    struct {
        int type;
        const char* text;
    } cases[] = {{5, "5"},
                 {0, "0"},
                 {-12, "-12"},
                 {2147483647, "2147483647"},
                 {-2147483647 - 1, "-2147483648"}};
    for (const auto& c : cases) {
        char text[13];
        std::memset(text, '#', sizeof(text));
        EXPECT_EQ(gbtAlarmTypeMake(c.type, text), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[12], '#');
    }
}

}  // namespace

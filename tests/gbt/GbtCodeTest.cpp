/*
 * Tests helpers for 20- and 16-digit device codes. These cover lookup tables for a trade part and
 * two type parts, part readers, an integer reader, type predicates and builders that derive a
 * sub-device code from a base. Parameterized suites feed case tables to one test body each. The
 * expected values fix the layout: centre at 0 to 7, trade at 8 and 9, then the type as three
 * digits at 10 in a 20-digit code or two in a 16-digit one. Nulls, short lengths and non-digit
 * text are checked throughout to show where the helpers give 0, -1 or null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "GbtCodes.h"

namespace {

// A 20-digit device code with the given three type digits.
std::string longCode(const char* type) { return std::string("3402000000") + type + "0000001"; }

using FindFunction = const GbtPartCode* (*)(const char*, int);
using ListFunction = int (*)(GbtPartCode**);

// One lookup: the table function, the text and how many of its characters count, and the code and
// name of the row expected.
struct FindCase {
    const char* table;
    FindFunction find;
    const char* text;
    int length;
    int expectedCode;  // -1: no row
    const char* expectedName;
};

class CodeTableLookup : public testing::TestWithParam<FindCase> {};

TEST_P(CodeTableLookup, FindsTheRowOrTheRangeHoldingTheCodeAndNothingForNonDigits) {
    const FindCase& c = GetParam();
    // A code between two rows is expected on the row below it. In the A table "150" gives 140, and
    // in the trade table "20" gives 12 and "85" gives 80. Below the first row or past the table's
    // end there is no row.
    const GbtPartCode* row = c.find(c.text, c.length);
    if (c.expectedCode < 0) {
        EXPECT_EQ(row, nullptr) << c.table << " '" << (c.text ? c.text : "(null)") << "'";
        return;
    }
    // ASSERT stops the case before a null row is dereferenced.
    ASSERT_NE(row, nullptr) << c.table << " '" << c.text << "'";
    EXPECT_EQ(row->code, c.expectedCode);
    EXPECT_STREQ(row->name, c.expectedName);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CodeTableLookup,
    testing::Values(FindCase{"A", gbtFindTypeCodeA, "137", 3, 137, "语音输出设备"},
                    FindCase{"A", gbtFindTypeCodeA, "150", 3, 140, "扩展的前端外围设备类型"},
                    FindCase{"A", gbtFindTypeCodeA, "118", 3, 118, "网络视频录像机(NVR)编码"},
                    FindCase{"A", gbtFindTypeCodeA, "599", 3, 599, "扩展类型"},
                    FindCase{"A", gbtFindTypeCodeA, "100", 3, -1, nullptr},
                    FindCase{"A", gbtFindTypeCodeA, "600", 3, -1, nullptr},
                    // A type read from inside a longer code: only length characters count.
                    FindCase{"A", gbtFindTypeCodeA, "2090000001", 3, 209, "接入网关编码"},
                    FindCase{"trade", gbtFindTradeCode, "20", 2, 12, "预留"},
                    FindCase{"trade", gbtFindTradeCode, "39", 2, 39, "预留"},
                    FindCase{"trade", gbtFindTradeCode, "00", 2, 0, "社会治安路面接入"},
                    FindCase{"trade", gbtFindTradeCode, "85", 2, 80, "居民自建"},
                    FindCase{"trade", gbtFindTradeCode, "20", 8, 12, "预留"},  // ends at its NUL
                    FindCase{"B", gbtFindTypeCodeB, "70", 2, 62, "预留4(模拟视音频设备)"},
                    FindCase{"B", gbtFindTypeCodeB, "97", 2, 96, "预留"},
                    FindCase{"B", gbtFindTypeCodeB, "99", 2, -1, nullptr},
                    // Texts that are not all digits name no code, least of all code 0.
                    FindCase{"trade", gbtFindTradeCode, "ab", 2, -1, nullptr},
                    FindCase{"trade", gbtFindTradeCode, "", 0, -1, nullptr},
                    FindCase{"trade", gbtFindTradeCode, "0x", 2, -1, nullptr},
                    FindCase{"trade", gbtFindTradeCode, " 1", 2, -1, nullptr},
                    FindCase{"trade", gbtFindTradeCode, nullptr, 2, -1, nullptr},
                    FindCase{"A", gbtFindTypeCodeA, "13a", 3, -1, nullptr},
                    FindCase{"B", gbtFindTypeCodeB, "-1", 2, -1, nullptr},
                    // A number too large for an int must not wrap round into the table
                    // (4294967433 is 137 modulo 2^32).
                    FindCase{"A", gbtFindTypeCodeA, "4294967433", 10, -1, nullptr}));

// rows is the count the list function must return for that table.
struct TableCase {
    const char* table;
    ListFunction list;
    int rows;
};

class CodeTableContents : public testing::TestWithParam<TableCase> {};

TEST_P(CodeTableContents, TablesAreSortedAndEveryRowTextNamesItsCode) {
    const TableCase& c = GetParam();
    GbtPartCode* rows = nullptr;
    // The list function hands out the table through its output pointer and returns the row count.
    // With a null output it returns 0, as checked after the loop.
    ASSERT_EQ(c.list(&rows), c.rows);
    ASSERT_NE(rows, nullptr);
    // Codes must rise strictly, so no two rows share a code.
    for (int i = 0; i < c.rows; ++i) {
        if (i > 0) {
            EXPECT_LT(rows[i - 1].code, rows[i].code) << c.table << " row " << i;
        }
        int code = -1;
        // The integer reader stops at the first non-digit, so a range text such as "62～74" must
        // begin with the row's own code.
        gbtParseInt(rows[i].text, static_cast<int>(sizeof(rows[i].text)), &code);
        EXPECT_EQ(code, rows[i].code) << c.table << " row " << i;
        EXPECT_NE(rows[i].category, nullptr);
        EXPECT_NE(rows[i].name, nullptr);
    }
    EXPECT_EQ(c.list(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, CodeTableContents,
                         testing::Values(TableCase{"trade", gbtListTradeCode, 36},
                                         TableCase{"A", gbtListTypeCodeA, 47},
                                         TableCase{"B", gbtListTypeCodeB, 31}));

TEST(CodeTables, RowTextsAndCategoriesAreKeptExactly) {
    const GbtPartCode* camera = gbtFindTypeCodeA("131", 3);
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(camera->category, "前端外围设备 ");  // with its one trailing blank
    const GbtPartCode* extended = gbtFindTypeCodeA("130", 3);
    ASSERT_NE(extended, nullptr);
    EXPECT_STREQ(extended->category, "前端主设备");
    const GbtPartCode* analog = gbtFindTypeCodeB("62", 2);
    ASSERT_NE(analog, nullptr);
    EXPECT_STREQ(analog->text, "62～74");
    const GbtPartCode* enterprise = gbtFindTradeCode("40", 2);
    ASSERT_NE(enterprise, nullptr);
    EXPECT_STREQ(enterprise->category, "企业/事业单位");
}

TEST(CodeTables, IntegerLookUpHandlesEmptyTablesAndTheEnds) {
    GbtPartCode* rows = nullptr;
    int count = gbtListTypeCodeA(&rows);
    // A count of 0 or a null table gives no row for any code.
    EXPECT_EQ(gbtFindPartCodeInt(rows, 0, 137), nullptr);
    EXPECT_EQ(gbtFindPartCodeInt(nullptr, count, 137), nullptr);
    // 111 is the first A row and 599 the last, so 110 and 600 fall just outside and both ends are
    // exact.
    EXPECT_EQ(gbtFindPartCodeInt(rows, count, 110), nullptr);
    EXPECT_EQ(gbtFindPartCodeInt(rows, count, 111), &rows[0]);
    EXPECT_EQ(gbtFindPartCodeInt(rows, count, 598), &rows[count - 2]);
    EXPECT_EQ(gbtFindPartCodeInt(rows, count, 599), &rows[count - 1]);
    EXPECT_EQ(gbtFindPartCodeInt(rows, count, 600), nullptr);
    // The generic look-up reads the same table by text.
    EXPECT_EQ(gbtFindPartCode(rows, count, "598", 3), &rows[count - 2]);
}

// category is expected as 1 for a 20-character code, 2 for 16 and 0 otherwise. validLength checks
// the length alone, while unicode also needs every character to be a digit, as the cases with "A"
// and a blank show.
struct LengthCase {
    const char* code;
    int length;
    int category;
    int validLength;
    int unicode;
};

TEST(Codes, CategoryLengthAndDigitChecks) {
    const LengthCase cases[] = {
        {"34020000001320000001", 20, 1, 1, 1}, {"3402000000130001", 16, 2, 1, 1},
        {"340200000013200000", 18, 0, 0, 0},   {"3402000000132000000A", 20, 1, 1, 0},
        {"3402000000 30001", 16, 2, 1, 0},     {nullptr, 20, 0, 0, 0},
        {"34020000001320000001", 0, 0, 0, 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "(null)");
        EXPECT_EQ(gbtGetCategory(c.code, c.length), c.category);
        EXPECT_EQ(gbtIsValidLength(c.code, c.length), c.validLength);
        EXPECT_EQ(gbtIsUnicode(c.code, c.length), c.unicode);
    }
}

using PartFunction = int (*)(const char*, int, char*, int);

// outSize is the room given to the reader. expected is what it must copy, cut short when outSize
// is smaller than the part.
struct PartCase {
    const char* name;
    PartFunction parse;
    const char* code;
    int length;
    int outSize;
    const char* expected;  // the characters copied
};

TEST(Codes, PartReadersCopyOnlyThePartAndNeverPastTheBuffer) {
    const char* code20 = "12345678901234567890";
    const char* code16 = "1234567890123456";
    // seq with room 3 copies only "456", and centre with room 1 copies only "1". A reader fills at
    // most the room given and adds no terminator. An 18-character code, zero room or a null code
    // copy nothing.
    const PartCase cases[] = {
        {"center", gbtParseCenter, code20, 20, 16, "12345678"},
        {"trade", gbtParseTrade, code20, 20, 16, "90"},
        {"type", gbtParseType, code20, 20, 16, "123"},
        {"seq", gbtParseSeq, code20, 20, 16, "4567890"},
        {"seq", gbtParseSeq, code20, 20, 3, "456"},
        {"center", gbtParseCenter, code20, 20, 1, "1"},
        {"center", gbtParseCenter, code16, 16, 16, "12345678"},
        {"trade", gbtParseTrade, code16, 16, 16, "90"},
        {"type", gbtParseType, code16, 16, 16, "12"},
        {"seq", gbtParseSeq, code16, 16, 16, "3456"},
        {"type", gbtParseType, code20, 18, 16, ""},
        {"type", gbtParseType, code20, 20, 0, ""},
        {"type", gbtParseType, nullptr, 20, 16, ""},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.outSize));
        // Prefilled with '#' so that any byte written past the copied part shows.
        char out[17];
        std::memset(out, '#', sizeof(out));
        int copied = c.parse(c.code, c.length, out, c.outSize);
        ASSERT_EQ(copied, static_cast<int>(std::strlen(c.expected)));
        EXPECT_EQ(std::string(out, copied), c.expected);
        EXPECT_EQ(out[copied], '#') << "a reader wrote past the part it copied";
    }
    char out[4] = {'#', '#', '#', '#'};
    // A null buffer or a negative size copies nothing and leaves out untouched.
    EXPECT_EQ(gbtParseType(code20, 20, nullptr, 4), 0);
    EXPECT_EQ(gbtParseType(code20, 20, out, -1), 0);
    EXPECT_EQ(out[0], '#');
}

struct IntCase {
    const char* text;
    int length;
    // The return value: how many leading characters were read as digits.
    int digits;
    int value;  // expected value; 77 means "left unchanged"
};

TEST(Codes, IntegerReaderStopsAtLengthAndAtTheFirstNonDigitAndNeverOverflows) {
    // Overflow is clamped. Twenty nines give INT_MAX, yet all 20 characters count as read. No
    // leading digit, or a length of zero or less, reads 0 digits and leaves the output as it was.
    const IntCase cases[] = {
        {"123", 3, 3, 123},
        {"123", 2, 2, 12},
        {"12a4", 4, 2, 12},
        {"007", 3, 3, 7},
        {"abc", 3, 0, 77},
        {"", 0, 0, 77},
        {"123", 0, 0, 77},
        {"123", -5, 0, 77},
        {"2147483647", 10, 10, INT_MAX},
        {"99999999999999999999", 20, 20, INT_MAX},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.length));
        int value = 77;
        EXPECT_EQ(gbtParseInt(c.text, c.length, &value), c.digits);
        EXPECT_EQ(value, c.value);
    }
    // A null output or a null text reads nothing and gives 0.
    EXPECT_EQ(gbtParseInt("123", 3, nullptr), 0);
    int value = 77;
    EXPECT_EQ(gbtParseInt(nullptr, 3, &value), 0);
}

TEST(Codes, TypePartAsNumberNeedsAValidLengthAndDigits) {
    // The type digits come back as a number: 137, 7 from "007", and 62 from the two type digits of
    // a 16-digit code. A non-digit type, an 18-character length or a null code give 0.
    EXPECT_EQ(gbtTypeParse(longCode("137").c_str(), 20), 137);
    EXPECT_EQ(gbtTypeParse(longCode("007").c_str(), 20), 7);
    EXPECT_EQ(gbtTypeParse("3402000000620001", 16), 62);
    EXPECT_EQ(gbtTypeParse(longCode("1a7").c_str(), 20), 0);
    EXPECT_EQ(gbtTypeParse(longCode("137").c_str(), 18), 0);
    EXPECT_EQ(gbtTypeParse(nullptr, 20), 0);
}

using Predicate = int (*)(const char*, int);

// type points at the type digits alone. codeLength is the length of the whole code, and it decides
// how many of those digits are compared.
struct PredicateCase {
    const char* name;
    Predicate predicate;
    const char* type;
    int codeLength;
    int expected;
};

class TypePredicate : public testing::TestWithParam<PredicateCase> {};

// The cases show that length 20 compares three type digits and 17 to 19 compare two. Length 16
// compares two for most predicates but gives -1 for audio out and group. Below 16 gives -1, and a
// null type gives 0. A length of 0 is replaced by strlen of the type, so "24" counts as 2 and is
// too short.
TEST_P(TypePredicate, AnswersByTheCodeLengthOrGivesMinusOneWhenTooShort) {
    const PredicateCase& c = GetParam();
    EXPECT_EQ(c.predicate(c.type, c.codeLength), c.expected)
        << c.name << "('" << (c.type ? c.type : "(null)") << "', " << c.codeLength << ")";
}

// The type digits of a longer code, as a caller points into it.
const std::string gateCode = longCode("209");

INSTANTIATE_TEST_SUITE_P(
    Codes, TypePredicate,
    testing::Values(PredicateCase{"gate", gbtTypeIsGate, "209", 20, 1},
                    PredicateCase{"gate", gbtTypeIsGate, "20", 12, -1},
                    PredicateCase{"gate", gbtTypeIsGate, "208", 20, 0},
                    PredicateCase{"gate", gbtTypeIsGate, "24", 16, 1},
                    PredicateCase{"gate", gbtTypeIsGate, "24", 0, -1},  // strlen gives 2
                    PredicateCase{"gate", gbtTypeIsGate, gateCode.c_str() + 10, 20, 1},
                    PredicateCase{"gate", gbtTypeIsGate, nullptr, 20, 0},
                    PredicateCase{"audio out", gbtTypeIsAudioOut, "137", 20, 1},
                    PredicateCase{"audio out", gbtTypeIsAudioOut, "136", 20, 0},
                    PredicateCase{"audio out", gbtTypeIsAudioOut, "70", 17, 1},
                    PredicateCase{"audio out", gbtTypeIsAudioOut, "75", 18, 0},
                    PredicateCase{"audio out", gbtTypeIsAudioOut, "70", 16, -1},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "111", 20, 1},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "199", 20, 1},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "110", 20, 0},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "200", 20, 0},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "19", 16, 1},
                    PredicateCase{"front", gbtTypeIsFrontDevice, "20", 16, 0},
                    PredicateCase{"group", gbtTypeIsGroup, "216", 20, 1},
                    PredicateCase{"group", gbtTypeIsGroup, "217", 20, 0},
                    PredicateCase{"group", gbtTypeIsGroup, "35", 17, 1},
                    PredicateCase{"group", gbtTypeIsGroup, "35", 16, -1},
                    PredicateCase{"platform", gbtTypeIsPlatform, "200", 20, 1},
                    PredicateCase{"platform", gbtTypeIsPlatform, "201", 20, 0},
                    PredicateCase{"platform", gbtTypeIsPlatform, "20", 16, 1},
                    PredicateCase{"platform device", gbtTypeIsPlatformDevice, "250", 20, 1},
                    PredicateCase{"platform device", gbtTypeIsPlatformDevice, "300", 20, 0},
                    PredicateCase{"platform device", gbtTypeIsPlatformDevice, "39", 16, 1},
                    PredicateCase{"platform device", gbtTypeIsPlatformDevice, "40", 19, 0},
                    PredicateCase{"record server", gbtTypeIsRecordServer, "210", 20, 1},
                    PredicateCase{"record server", gbtTypeIsRecordServer, "23", 16, 1},
                    PredicateCase{"record server", gbtTypeIsRecordServer, "21", 16, 0},
                    PredicateCase{"relay server", gbtTypeIsRelayServer, "202", 20, 1},
                    PredicateCase{"relay server", gbtTypeIsRelayServer, "21", 16, 1},
                    PredicateCase{"user", gbtTypeIsUser, "300", 20, 1},
                    PredicateCase{"user", gbtTypeIsUser, "499", 20, 1},
                    PredicateCase{"user", gbtTypeIsUser, "500", 20, 0},
                    PredicateCase{"user", gbtTypeIsUser, "99", 19, 1},
                    PredicateCase{"user", gbtTypeIsUser, "89", 16, 0},
                    PredicateCase{"user", gbtTypeIsUser, "99", 15, -1}));

TEST(Codes, TypeComparisonsReadNoFurtherThanTheirLength) {
    EXPECT_EQ(gbtTypeIs("1371", 4, "137"), 1);
    EXPECT_EQ(gbtTypeIs("13", 2, "137"), 1);  // compares min(length, 3) characters
    EXPECT_EQ(gbtTypeIs("138", 3, "137"), 0);
    // A length of 0 matches nothing, even when the texts agree.
    EXPECT_EQ(gbtTypeIs("137", 0, "137"), 0);
    // gbtTypeIsOr matches either type, and gbtTypeIsIn treats both bounds as inclusive, so "299"
    // is in.
    EXPECT_EQ(gbtTypeIsOr("202", 3, "200", "202"), 1);
    EXPECT_EQ(gbtTypeIsOr("203", 3, "200", "202"), 0);
    EXPECT_EQ(gbtTypeIsIn("250", 3, "200", "299"), 1);
    EXPECT_EQ(gbtTypeIsIn("299", 3, "200", "299"), 1);
    EXPECT_EQ(gbtTypeIsIn("300", 3, "200", "299"), 0);
    // "2" with length 1 ends before the low bound's digits: it lies below "200",
    // whatever follows it in memory.
    EXPECT_EQ(gbtTypeIsIn("250", 1, "200", "299"), 0);
    EXPECT_EQ(gbtTypeIsIn(nullptr, 3, "200", "299"), 0);
}

// make takes a base code, an index and an output buffer with its size, and returns the length
// written.
struct SubDeviceCase {
    const char* name;
    int (*make)(const char*, int, char*, int);
    const char* type;
};

TEST(SubDeviceCodes, MakeChangesTypeAndIndexDigitsAndKeepsTheRest) {
    const SubDeviceCase cases[] = {
        {"encoder", gbtCodeMakeSubEncoderDevice, "131"},
        {"talk", gbtCodeMakeSubTalkDevice, "137"},
        {"alarm", gbtCodeMakeSubAlarmDevice, "134"},
    };
    const char* base = "34020000001180000001";
    for (const SubDeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For index 42 and type 131 the expected code is "3402000000" "131" "0" "42" "0001".
        // Positions 10 to 12 take the type, 13 is 0, 14 and 15 take the index, and the rest comes
        // from the base.
        for (int index : {0, 3, 42, 99}) {
            char out[32];
            std::memset(out, 0, sizeof(out));
            ASSERT_EQ(c.make(base, index, out, sizeof(out)), 20);
            char indexDigits[3] = {static_cast<char>('0' + index / 10),
                                   static_cast<char>('0' + index % 10), 0};
            EXPECT_EQ(std::string(out),
                      std::string("3402000000") + c.type + "0" + indexDigits + "0001");
        }
    }
}

TEST(SubDeviceCodes, WritesNothingPastTheBufferAndRefusesCodesTooShort) {
    const char* base = "34020000001180000001";
    char out[24];
    std::memset(out, '#', sizeof(out));
    // With room for exactly 20 the code fills the buffer and no terminator follows: out[20] stays
    // '#'.
    EXPECT_EQ(gbtCodeMakeSubEncoderDevice(base, 3, out, 20), 20);
    EXPECT_EQ(std::string(out, 20), "34020000001310030001");
    EXPECT_EQ(out[20], '#');

    struct Refused {
        const char* base;
        int baseLength;
        const char* type;
        int index;
        int outSize;
    };
    // Each refusal must return 0 and leave all 24 bytes of out as they were. An index must lie in
    // 0 to 99, and the buffer must hold the whole code.
    const Refused refused[] = {
        {base, 20, "131", 3, 19},          // the buffer is smaller than the code
        {"3402000000", 10, "131", 3, 24},  // positions 10 to 15 lie past the code
        {"340200000011800", 15, "131", 3, 24},
        {"3402000000118", 20, "131", 3, 24},  // shorter than the length claimed
        {base, 20, "131", 100, 24},
        {base, 20, "131", -1, 24},
        {base, 20, nullptr, 3, 24},
        {nullptr, 20, "131", 3, 24},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(std::to_string(r.baseLength) + " / " + std::to_string(r.index) + " / " +
                     std::to_string(r.outSize));
        std::memset(out, '#', sizeof(out));
        EXPECT_EQ(gbtCodeMakeSubDevice(r.base, r.baseLength, r.type, r.index, out, r.outSize), 0);
        EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '#'));
    }
    EXPECT_EQ(gbtCodeMakeSubDevice(base, 20, "131", 3, nullptr, 24), 0);
    // A base length of 1 is too short for any sub-device code.
    EXPECT_EQ(gbtCodeMakeSubTalkDevice("3402000000", 1, out, sizeof(out)), 0);
}

TEST(SubDeviceCodes, TypeTextGivesAtMostThreeDigits) {
    const char* base = "34020000001180000001";
    char out[21] = {};
    // Only the first three characters of "13789" are used. A one-character type "2" replaces only
    // position 10, leaving "18" from the base.
    ASSERT_EQ(gbtCodeMakeSubDevice(base, 20, "13789", 5, out, 20), 20);
    EXPECT_STREQ(out, "34020000001370050001");
    ASSERT_EQ(gbtCodeMakeSubDevice(base, 20, "2", 5, out, 20), 20);
    EXPECT_STREQ(out, "34020000002180050001");
    // A 16-digit code has room for the index digits as well.
    char shortOut[17] = {};
    // In a 16-digit base the type still takes positions 10 to 12 and the index 14 and 15:
    // "3402000000620001" with 131 and 7 gives "3402000000131007".
    ASSERT_EQ(gbtCodeMakeSubDevice("3402000000620001", 16, "131", 7, shortOut, 16), 16);
    EXPECT_STREQ(shortOut, "3402000000131007");
}

// The expected classes are banded. 050 and 099 give 100, 137 stands alone, and 131 to 199 give
// 110. Then come 200 to 299, 300 to 499, 500 to 599 and 600 and up. Non-digit text, a 16-digit
// code with type 62 and an 18-character length all give 100.
TEST(Codes, DeviceClassFollowsTheTypeNumber) {
    const struct {
        const char* type;
        int expected;
    } cases[] = {{"050", 100}, {"099", 100}, {"137", 137}, {"131", 110}, {"199", 110},
                 {"200", 200}, {"299", 200}, {"300", 300}, {"499", 300}, {"500", 500},
                 {"599", 500}, {"600", 600}, {"999", 600}, {"abc", 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(gbtCodeParseDeviceType(longCode(c.type).c_str(), 20), c.expected) << c.type;
    }
    EXPECT_EQ(gbtCodeParseDeviceType("3402000000620001", 16), 100);
    EXPECT_EQ(gbtCodeParseDeviceType(longCode("137").c_str(), 18), 100);
}

}  // namespace

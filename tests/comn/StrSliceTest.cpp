/*
 * Checks findBytes and StrSlice, a pointer-and-length view over text that need not end in NUL.
 * Most tests run a case table through one method and compare the result as a std::string via
 * text(). The slices are often cut shorter than their buffers, so a result taken from behind the
 * slice's end shows up as a failure. The last test puts the bytes in blocks of exact size, so the
 * address sanitizer reports any read past the end.
 */
#include "StrSlice.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

using comn::findBytes;
using comn::StrSlice;

namespace {

const size_t npos = StrSlice::npos;

// An empty slice may hold a null pointer, so it maps to an empty string without passing data() to
// the string constructor.
std::string text(const StrSlice& slice) {
    return slice.empty() ? std::string() : std::string(slice.data(), slice.size());
}

// Maps a comparison result to -1, 0 or 1, since the compare cases check only its sign.
int sign(int value) { return (value > 0) - (value < 0); }

// A copy of the text in a heap block of exactly its length, with no NUL behind it,
// so that the address sanitizer reports any read past the slice.
std::unique_ptr<char[]> exactBlock(const std::string& s) {
    std::unique_ptr<char[]> block(new char[s.size()]);
    std::memcpy(block.get(), s.data(), s.size());
    return block;
}

}  // namespace

// findBytes returns an int offset or -1. An empty pattern matches at 0 in non-empty data but gives
// -1 when the data is empty too. The size argument, not the string, bounds the search: in "abcdef"
// with size 4, "de" would start at 3 but end at 5, so it is not found. The last case shows NULs
// are ordinary bytes.
TEST(FindBytes, FindsTheFirstOccurrenceWithinTheGivenSizeOnly) {
    struct Case {
        std::string data;
        size_t size;
        std::string pattern;
        int expected;
    } cases[] = {
        {"abcabc", 6, "abc", 0},
        {"aab", 3, "ab", 1},
        {"xxabc", 5, "abc", 2},  // ends exactly at the end of the data
        {"abc", 3, "abc", 0},    // exactly as long as the data
        {"ab", 2, "abc", -1},    // longer than the data
        {"abcd", 4, "cx", -1},
        {"abc", 3, "", 0},  // empty pattern in non-empty data
        {"", 0, "", -1},
        {"abcdef", 4, "de", -1},  // would match only past the given size
        {std::string("a\0b\0c", 5), 5, std::string("\0c", 2), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, findBytes(c.data.data(), c.size, c.pattern.data(), c.pattern.size()))
            << "data '" << c.data << "' size " << c.size << " pattern '" << c.pattern << "'";
    }
}

// A null pointer makes the slice empty even with a length of 3, and clear() resets both the
// pointer and the size.
TEST(StrSlice, EmptyMeansNullOrZeroLength) {
    EXPECT_TRUE(StrSlice().empty());
    EXPECT_TRUE(StrSlice("abc", 0).empty());
    EXPECT_TRUE(StrSlice(nullptr, 3).empty());
    EXPECT_TRUE(StrSlice(static_cast<const char*>(nullptr)).empty());
    StrSlice slice("abc");
    EXPECT_EQ(3u, slice.size());
    slice.clear();
    EXPECT_EQ(nullptr, slice.data());
    EXPECT_EQ(0u, slice.size());
}

TEST(StrSlice, AdvanceDropsLeadingCharactersAndRefusesToPassTheEnd) {
    StrSlice slice("abc");
    // Asking for more than the 3 characters fails and leaves the slice as it was; advancing
    // exactly to the end succeeds and leaves it empty.
    EXPECT_FALSE(slice.advance(4));
    EXPECT_EQ("abc", text(slice));
    EXPECT_TRUE(slice.advance(1));
    EXPECT_EQ("bc", text(slice));
    EXPECT_TRUE(slice.advance(2));
    EXPECT_TRUE(slice.empty());
}

// Every compare and equals overload must agree on each case. The buffer cases show that the
// length, not the NUL at buffer[6], ends the slice. The last case shows bytes compare as unsigned,
// since 0xFF taken as a signed char would sort before 'a'.
TEST(StrSlice, CompareOrdersBytewiseWithTheShorterTextFirst) {
    const char buffer[] = "abcdef";
    struct Case {
        StrSlice slice;
        const char* other;
        int expectedSign;
    } cases[] = {
        {StrSlice(), "", 0},
        {StrSlice(), "a", -1},
        {StrSlice("abc"), "abc", 0},
        {StrSlice("abc"), "abd", -1},
        {StrSlice("abd"), "abc", 1},
        {StrSlice("ab"), "abc", -1},
        {StrSlice("abc"), "ab", 1},
        {StrSlice("abc"), "", 1},
        {StrSlice(buffer, 3), "abc", 0},  // the slice ends before the buffer does
        {StrSlice(buffer, 3), "abcd", -1},
        {StrSlice("\xff"), "a", 1},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.slice) + " vs " + c.other);
        EXPECT_EQ(c.expectedSign, sign(c.slice.compare(c.other)));
        EXPECT_EQ(c.expectedSign, sign(c.slice.compare(c.other, std::strlen(c.other))));
        EXPECT_EQ(c.expectedSign, sign(c.slice.compare(StrSlice(c.other))));
        EXPECT_EQ(c.expectedSign == 0, c.slice.equals(c.other));
        EXPECT_EQ(c.expectedSign == 0, c.slice.equals(c.other, std::strlen(c.other)));
    }
}

// Unlike compare, compareNoCase is checked for exactly -1, 0 or 1. Both sides are folded to one
// case before ordering, so "Z" and "a" compare as 'z' against 'a' and give 1. A shorter text that
// is a prefix sorts first.
TEST(StrSlice, CompareNoCaseIgnoresAsciiCaseAndGivesMinusOneZeroOrOne) {
    struct Case {
        const char* slice;
        const char* other;
        int expected;
    } cases[] = {
        {"abc", "ABD", -1}, {"ABD", "abc", 1},
        {"abc", "ABC", 0},  {"Content-Type", "content-type", 0},
        {"Z", "a", 1},  // 'z' after 'a' although 'Z' is below 'a' in ASCII
        {"ab", "ABC", -1},  {"abc", "AB", 1},
        {"", "", 0},        {"", "a", -1},
        {"a", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slice) + " vs " + c.other);
        StrSlice slice(c.slice);
        EXPECT_EQ(c.expected, slice.compareNoCase(c.other));
        // This overload takes its length as an int, hence the cast.
        EXPECT_EQ(c.expected, slice.compareNoCase(c.other, static_cast<int>(std::strlen(c.other))));
        EXPECT_EQ(c.expected, slice.compareNoCase(StrSlice(c.other)));
        EXPECT_EQ(c.expected == 0, slice.equalsNoCase(StrSlice(c.other)));
    }
}

TEST(StrSlice, EndsWithLooksAtTheLastCharactersOfTheSlice) {
    const char buffer[] = "file.ps.bak";
    StrSlice slice(buffer, 7);  // "file.ps"
    EXPECT_TRUE(slice.endsWith(".ps"));
    EXPECT_TRUE(slice.endsWith("file.ps"));
    EXPECT_TRUE(slice.endsWith(""));
    EXPECT_FALSE(slice.endsWith(".bak"));
    EXPECT_FALSE(slice.endsWith("afile.ps"));
    // Only the first 2 characters of "psX" are used, so this tests "ps".
    EXPECT_TRUE(slice.endsWith("psX", 2));
    EXPECT_TRUE(slice.contains('.'));
    EXPECT_FALSE(slice.contains('b'));  // only behind the slice
}

// find gives npos when the character is absent, including when from equals the size. from counts
// from the start of the slice, so 'b' from 1 returns 1.
TEST(StrSlice, FindCharacterStartsAtFromAndStaysInsideTheSlice) {
    const char buffer[] = "ababc";
    StrSlice slice(buffer, 4);  // "abab"
    struct Case {
        char c;
        size_t from;
        size_t expected;
    } cases[] = {
        {'b', 0, 1}, {'b', 1, 1},    {'b', 2, 3},    {'b', 4, npos},
        {'a', 0, 0}, {'x', 0, npos}, {'c', 0, npos},  // 'c' lies behind the slice
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, slice.find(c.c, c.from)) << c.c << " from " << c.from;
    }
}

// The two text overloads report failure differently: the C-string one returns int -1, the
// pointer-and-length one returns npos, and the loop converts between them. Positions count from
// the start of the slice, not from from: "ab" from 1 is found at 3.
TEST(StrSlice, FindTextGivesThePositionInTheWholeSlice) {
    const char buffer[] = "abcabd";
    StrSlice slice(buffer, 5);  // "abcab"
    struct Case {
        const char* needle;
        size_t from;
        int expected;
    } cases[] = {
        {"ab", 0, 0},  {"ab", 1, 3},   {"cab", 0, 2},  // ends exactly at the end of the slice
        {"ab", 4, -1},                                 // from + length exceeds the slice
        {"b", 5, -1},                                  // from equal to the length
        {"b", 9, -1},  {"abd", 0, -1},                 // occurs only across the end of the slice
        {"xy", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.needle) + " from " + std::to_string(c.from));
        EXPECT_EQ(c.expected, slice.find(c.needle, c.from));
        const size_t position = slice.find(c.needle, std::strlen(c.needle), c.from);
        EXPECT_EQ(c.expected < 0 ? npos : static_cast<size_t>(c.expected), position);
    }
    // A null needle is not found.
    EXPECT_EQ(-1, slice.find(static_cast<const char*>(nullptr), 0));
}

// The open character is the first '<' in the slice and the close is searched after it, so "<a<b>"
// yields "a<b". On failure out keeps its old value, which is why it starts as "untouched".
TEST(StrSlice, BetweenCharactersTakesWhatLiesStrictlyInside) {
    struct Case {
        const char* slice;
        bool found;
        const char* inner;
    } cases[] = {
        {"\"Alice\" <sip:a@b>", true, "sip:a@b"},
        {"a<>b", true, ""},
        {"<a<b>", true, "a<b"},
        {"abc<", false, ""},  // open is the last character
        {"<abc", false, ""},  // no close
        {"abc", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        StrSlice out("untouched");
        EXPECT_EQ(c.found, StrSlice(c.slice).between('<', '>', out)) << c.slice;
        EXPECT_EQ(c.found ? c.inner : "untouched", text(out)) << c.slice;
    }
}

// The close search starts after the whole open text: in "aXa" with "a" for both, close is found at
// 2, not at the open's own position, giving "X". Failures again leave out untouched.
TEST(StrSlice, BetweenTextsSearchesCloseAfterTheEndOfOpen) {
    struct Case {
        const char* slice;
        const char* open;
        const char* close;
        bool found;
        const char* inner;
    } cases[] = {
        {"Range: npt=0-10\r\nScale: 1\r\n", "npt=", "\r\n", true, "0-10"},
        {"[[x]]", "[[", "]]", true, "x"},
        {"aXa", "a", "a", true, "X"},  // the open itself is not taken as close
        {"ab", "ab", "c", false, ""},  // open ends at the end
        {"abc", "x", "c", false, ""},
        {"abc", "a", "x", false, ""},
        {"ab", "abc", "c", false, ""},
        {"", "a", "b", false, ""},
    };
    for (const Case& c : cases) {
        StrSlice out("untouched");
        EXPECT_EQ(c.found, StrSlice(c.slice).between(c.open, c.close, out)) << c.slice;
        EXPECT_EQ(c.found ? c.inner : "untouched", text(out)) << c.slice;
    }
}

// substr takes a position and a length; mid takes a begin and an end position with the end
// excluded, so mid(1, 3) is "el". Both clamp to the end of "hello", and mid gives empty when end
// is not past begin, as in mid(3, 2).
TEST(StrSlice, SubstrAndMidNeverReachPastTheEnd) {
    const StrSlice slice("hello");
    struct Case {
        StrSlice result;
        const char* expected;
    } cases[] = {
        {slice.substr(1, 3), "ell"},   {slice.substr(3, 10), "lo"},
        {slice.substr(5, 1), ""},      {slice.substr(0, npos), "hello"},
        {slice.mid(1, 3), "el"},       {slice.mid(2, 100), "llo"},
        {slice.mid(5, 6), ""},         {slice.mid(3, 2), ""},
        {slice.mid(0, npos), "hello"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(cases[i].expected, text(cases[i].result)) << "case " << i;
    }
}

// split returns 2 and cuts at the first ':'. With no ':' it returns 1, sets head to the whole
// slice and empties tail. For an empty slice it returns 0 and leaves head and tail as "H" and "T".
TEST(StrSlice, SplitAtCharacterGivesHeadAndTailAroundTheFirstOne) {
    struct Case {
        const char* slice;
        int result;
        const char* head;
        const char* tail;
    } cases[] = {
        {"a:b", 2, "a", "b"}, {"a:b:c", 2, "a", "b:c"}, {":b", 2, "", "b"},
        {"a:", 2, "a", ""},   {"ab", 1, "ab", ""},      {"", 0, "H", "T"},
    };
    for (const Case& c : cases) {
        StrSlice head("H");
        StrSlice tail("T");
        EXPECT_EQ(c.result, StrSlice(c.slice).split(':', head, tail)) << c.slice;
        EXPECT_EQ(c.head, text(head)) << c.slice;
        EXPECT_EQ(c.tail, text(tail)) << c.slice;
    }
}

// An empty separator, or one longer than the slice, counts as not found and gives 1.
TEST(StrSlice, SplitAtSeparatorSkipsTheWholeSeparator) {
    struct Case {
        const char* slice;
        const char* separator;
        int result;
        const char* head;
        const char* tail;
    } cases[] = {
        {"a::b", "::", 2, "a", "b"}, {"a:b", "::", 1, "a:b", ""},
        {"a::", "::", 2, "a", ""},   {"a", "abc", 1, "a", ""},  // separator longer than the slice
        {"ab", "", 1, "ab", ""},     {"", "::", 0, "H", "T"},
    };
    for (const Case& c : cases) {
        StrSlice head("H");
        StrSlice tail("T");
        EXPECT_EQ(c.result, StrSlice(c.slice).split(c.separator, head, tail)) << c.slice;
        EXPECT_EQ(c.head, text(head)) << c.slice;
        EXPECT_EQ(c.tail, text(tail)) << c.slice;
    }
}

TEST(StrSlice, SplitMayWriteItsTailBackIntoTheSliceItself) {
    StrSlice rest("a b c");
    StrSlice word;
    std::string words;
    // The tail is written into rest itself. "a b c" gives word "a" with rest "b c", then "b", then
    // "c". The last split finds no space and returns 1 with an empty tail; the next call on the
    // empty rest returns 0 and ends the loop.
    while (rest.split(' ', word, rest) > 0) {
        words += text(word) + "|";
    }
    EXPECT_EQ("a|b|c|", words);

    StrSlice line("key: value");
    StrSlice value;
    // Here the head goes back into the slice, so line shrinks to the key.
    ASSERT_EQ(2, line.split(": ", line, value));
    EXPECT_EQ("key", text(line));
    EXPECT_EQ("value", text(value));
}

// Characters of the set are dropped from the chosen end until one outside it is met. An empty set
// drops nothing, and a slice made only of set characters ends empty.
TEST(StrSlice, TrimDropsOnlyCharactersOfTheSet) {
    struct Case {
        const char* slice;
        const char* set;
        const char* left;
        const char* right;
    } cases[] = {
        {"  ab  ", " ", "ab  ", "  ab"},
        {"\r\n ab\r\n", " \r\n", "ab\r\n", "\r\n ab"},
        {"  ab", "", "  ab", "  ab"},
        {"   ", " ", "", ""},
    };
    for (const Case& c : cases) {
        StrSlice left(c.slice);
        StrSlice right(c.slice);
        left.trimLeft(c.set);
        right.trimRight(c.set);
        EXPECT_EQ(c.left, text(left)) << "'" << c.slice << "'";
        EXPECT_EQ(c.right, text(right)) << "'" << c.slice << "'";
    }

    // A NUL inside the slice belongs to no set.
    StrSlice binary("\0a\0", 3);
    binary.trimLeft(" ");
    binary.trimRight(" ");
    EXPECT_EQ(3u, binary.size());
}

// toInt both returns the number and writes it to out, replacing 12345 even when no number is read
// (result 0). It skips leading whitespace, takes one sign only if digits follow it directly, and
// stops at the first non-digit, so "- 5" gives 0. Values beyond int saturate: 2147483648 gives
// INT_MAX and -99999999999 gives INT_MIN.
TEST(StrSlice, ToIntReadsOnlyTheSliceAndSaturatesOnOverflow) {
    struct Case {
        const char* buffer;
        size_t length;
        int expected;
    } cases[] = {
        {"80/1", 2, 80},
        {"8080", 2, 80},  // digits behind the slice are not part of the number
        {"808", 1, 8},
        {"  42", 4, 42},
        {"\t-17;", 4, -17},
        {"+5", 2, 5},
        {"12ab", 4, 12},
        {"abc", 3, 0},
        {"", 0, 0},
        {" -", 2, 0},
        {"- 5", 3, 0},
        {"2147483647", 10, INT_MAX},
        {"2147483648", 10, INT_MAX},
        {"99999999999999999999999", 23, INT_MAX},
        {"-2147483648", 11, INT_MIN},
        {"-99999999999", 12, INT_MIN},
    };
    for (const Case& c : cases) {
        int out = 12345;
        EXPECT_EQ(c.expected, StrSlice(c.buffer, c.length).toInt(out)) << c.buffer;
        EXPECT_EQ(c.expected, out) << c.buffer;
    }
}

// toUShort clamps anything above 65535 to 65535 and gives 0 for a negative text or one with no
// digits.
TEST(StrSlice, ToUShortReadsOnlyTheSliceAndStaysWithinSixteenBits) {
    struct Case {
        const char* buffer;
        size_t length;
        int expected;
    } cases[] = {
        {"80/1", 2, 80},     {"8080", 2, 80},     {"5060", 4, 5060}, {"65535", 5, 65535},
        {"65536", 5, 65535}, {"70000", 5, 65535},  // never wraps to a plausible port
        {"-1", 2, 0},        {"x", 1, 0},
    };
    for (const Case& c : cases) {
        uint16_t out = 12345;
        EXPECT_EQ(c.expected, StrSlice(c.buffer, c.length).toUShort(out)) << c.buffer;
        EXPECT_EQ(c.expected, out) << c.buffer;
    }
}

TEST(StrSlice, NumberReadersAndSearchesReadNoByteBehindTheSlice) {
    // The blocks end right after the characters: the address sanitizer catches any
    // read behind them.
    auto digits = exactBlock("5060");
    StrSlice number(digits.get(), 4);
    int value = 0;
    uint16_t port = 0;
    EXPECT_EQ(5060, number.toInt(value));
    EXPECT_EQ(5060, number.toUShort(port));

    auto words = exactBlock("RTSP/1.0 200");
    StrSlice line(words.get(), 12);
    // Matching "2000" would need one byte past the end of the block, so this also checks that the
    // search stops at the slice's end.
    EXPECT_EQ(-1, line.find("2000", 0));
    EXPECT_EQ(9, line.find("200", 0));
    EXPECT_EQ(npos, line.find('x', 0));
    EXPECT_FALSE(line.endsWith("2000"));
    // The slice is a prefix of the longer text, so it sorts first.
    EXPECT_EQ(-1, line.compare("RTSP/1.0 200 OK"));
}

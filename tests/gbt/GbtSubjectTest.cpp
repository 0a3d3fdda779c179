/*
 * Tests the Subject helpers: making a subject from an operation and two IDs, the sender and
 * receiver sequence texts "<type>s_<percent>_<seq>" and "r_<percent>_<seq>", the sequence counter,
 * and parsing text back into the IDs and sequences. gbtSubjectMake takes two consecutive values
 * from the same counter as gbtSubjectMakeSeq, first for the sender and then for the receiver. The
 * counter lasts the whole process, so most tests compare with a value taken just before rather
 * than with fixed numbers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GbtCodes.h"

namespace {

// Each field starts at a value no successful read gives, so a text readSequence could not read
// fails the checks.
struct Sequence {
    int type = -1;
    char role = 0;
    int percent = -1;
    int seq = -1;
};

// Reads "<type>s_<percent>_<seq>" or "r_<percent>_<seq>".
Sequence readSequence(const char* text) {
    Sequence s;
    char tail = 0;
    // The trailing %c must find nothing. A count of exactly 3, or 2 below, means the text ended
    // right after the sequence number, so any extra character makes the read fail.
    if (std::sscanf(text, "%ds_%d_%d%c", &s.type, &s.percent, &s.seq, &tail) == 3) {
        s.role = 's';
    } else if (std::sscanf(text, "r_%d_%d%c", &s.percent, &s.seq, &tail) == 2) {
        s.role = 'r';
    }
    return s;
}

// Operation 1 gives type 1, and operations 2 and 3 give type 0. The sender type in sseq must match
// subject.type.
TEST(Subject, MakeFillsIdsAndTwoFreshSequences) {
    const struct {
        int operation;
        int type;
    } cases[] = {{1, 1}, {2, 0}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        GBT_Subject subject;
        // Filling with 0x7F shows every checked field was written by gbtSubjectMake.
        std::memset(&subject, 0x7F, sizeof(subject));
        int before = gbtSubjectMakeSeq();
        ASSERT_EQ(
            gbtSubjectMake(&subject, c.operation, "34020000001320000001", "34020000002000000001"),
            1);
        EXPECT_EQ(subject.type, c.type);
        EXPECT_STREQ(subject.senderId, "34020000001320000001");
        EXPECT_STREQ(subject.receiverId, "34020000002000000001");
        Sequence sender = readSequence(subject.sseq);
        Sequence receiver = readSequence(subject.rseq);
        EXPECT_EQ(sender.role, 's') << subject.sseq;
        EXPECT_EQ(sender.type, c.type);
        EXPECT_EQ(receiver.role, 'r') << subject.rseq;
        for (const Sequence& s : {sender, receiver}) {
            EXPECT_GE(s.percent, 0);
            EXPECT_LE(s.percent, 100);
        }
        // before came from the counter just now, so the sender gets before+1 and the receiver
        // before+2.
        EXPECT_EQ(sender.seq, before + 1);
        EXPECT_EQ(receiver.seq, before + 2);
    }
}

// A 25-character sender ID is cut to its first 20 characters. A null receiver ID gives "". A null
// subject returns 0.
TEST(Subject, MakeCutsLongIdsAndTakesNullIdsAsEmpty) {
    GBT_Subject subject{};
    ASSERT_EQ(gbtSubjectMake(&subject, 1, "3402000000132000000199999", nullptr), 1);
    EXPECT_STREQ(subject.senderId, "34020000001320000001");
    EXPECT_STREQ(subject.receiverId, "");
    EXPECT_EQ(gbtSubjectMake(nullptr, 1, "a", "b"), 0);
}

// With size 4, three characters and a NUL are written, while the return is the full length. The
// shortest receiver text is "r_0_1" at five characters, and the shortest sender text is "1s_0_1"
// at six. A null buffer still reports the length.
TEST(Subject, SequenceTextsAreCutToTheirSizeAndReportTheirWholeLength) {
    char text[8];
    std::memset(text, '#', sizeof(text));
    int length = gbtSubjectMakeRseq(text, 4);
    EXPECT_GE(length, 5);  // "r_0_1" at the least
    EXPECT_EQ(std::strlen(text), 3u);
    EXPECT_EQ(text[4], '#');
    EXPECT_EQ(std::string(text, 2), "r_");
    std::memset(text, '#', sizeof(text));
    EXPECT_GE(gbtSubjectMakeSseq(text, 3, 1), 6);
    EXPECT_STREQ(text, "1s");
    EXPECT_EQ(text[3], '#');
    EXPECT_GE(gbtSubjectMakeSseq(nullptr, 8, 1), 6);
}

// The counter runs from 1 to 1048577. So at most 1048578 calls reach 1048577 from wherever it
// stands, and the next two calls must give 1 and 2.
TEST(Subject, SequenceCountsTo1048577AndStartsAgainAtOne) {
    int value = 0;
    for (int i = 0; i <= 1048577 && value != 1048577; ++i) {
        value = gbtSubjectMakeSeq();
    }
    ASSERT_EQ(value, 1048577);
    EXPECT_EQ(gbtSubjectMakeSeq(), 1);
    EXPECT_EQ(gbtSubjectMakeSeq(), 2);
}

// One round is far longer than 8000 values, so even a wrap during the run leaves them all distinct
// unless two threads got the same value.
TEST(Subject, ConcurrentCallersNeverShareASequence) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kEach; ++i) {
                taken[t].push_back(gbtSubjectMakeSeq());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int> distinct;
    for (const std::vector<int>& values : taken) {
        distinct.insert(values.begin(), values.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

// A result of 0 comes with all four fields left as they were, which is "-" in the table.
struct SubjectParseCase {
    const char* text;
    int length;
    int result;
    const char* senderId;
    const char* sseq;
    const char* receiverId;
    const char* rseq;
};

// The sender part lies before the first comma and the receiver part after it. In each part, the ID
// runs to the first colon and the sequence is the rest, so "1:x" and "2,C" stay whole. No colon
// gives an empty sequence, and IDs and sequences are cut to 20 characters. With no comma within
// length, the parse returns 0 and writes nothing.
TEST(Subject, ParseSplitsAtTheFirstCommaAndColons) {
    const char* unchanged = "-";
    const SubjectParseCase cases[] = {
        {"34020000001320000001:0200000001,34020000002000000001:0", 100, 1, "34020000001320000001",
         "0200000001", "34020000002000000001", "0"},
        {"A:1,B:2", 7, 1, "A", "1", "B", "2"},
        {"A,B", 3, 1, "A", "", "B", ""},
        {"A:1:x,B:2,C", 11, 1, "A", "1:x", "B", "2,C"},
        {",", 1, 1, "", "", "", ""},
        {"340200000013200000019:123456789012345678901,B:2", 50, 1, "34020000001320000001",
         "12345678901234567890", "B", "2"},
        {"A:1,B:2", 3, 0, unchanged, unchanged, unchanged, unchanged},  // the ',' lies past length
        {"A:1", 3, 0, unchanged, unchanged, unchanged, unchanged},
        {"", 0, 0, unchanged, unchanged, unchanged, unchanged},
        {nullptr, 5, 0, unchanged, unchanged, unchanged, unchanged},
    };
    for (const SubjectParseCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        GBT_Subject subject{};
        // type 7 and "-" in every field show whether parse wrote anything. It never sets type.
        subject.type = 7;
        for (char* field : {subject.senderId, subject.sseq, subject.receiverId, subject.rseq}) {
            std::strcpy(field, unchanged);
        }
        EXPECT_EQ(gbtSubjectParse(&subject, c.text, c.length), c.result);
        EXPECT_EQ(subject.type, 7);
        EXPECT_STREQ(subject.senderId, c.senderId);
        EXPECT_STREQ(subject.sseq, c.sseq);
        EXPECT_STREQ(subject.receiverId, c.receiverId);
        EXPECT_STREQ(subject.rseq, c.rseq);
    }
}

// The returned length must equal the text written. type is copied by hand because parse leaves it
// alone. Both records start zeroed, so the whole-record memcmp compares the bytes after each NUL
// as well.
TEST(Subject, TextOfAMadeSubjectParsesBack) {
    GBT_Subject made{};
    gbtSubjectMake(&made, 1, "34020000001320000001", "34020000002000000001");
    char text[100];
    int length = gbtSubjectToString(&made, text, sizeof(text));
    ASSERT_EQ(length, static_cast<int>(std::strlen(text)));
    GBT_Subject back{};
    back.type = made.type;
    ASSERT_EQ(gbtSubjectParse(&back, text, length), 1);
    EXPECT_EQ(std::memcmp(&back, &made, sizeof(made)), 0);
}

// Size 5 keeps "A:1," and the NUL but still reports the whole length of 7. A null buffer or a null
// subject gives 0.
TEST(Subject, ToStringKeepsWithinSizeAndRefusesNullArguments) {
    GBT_Subject subject{};
    gbtSubjectParse(&subject, "A:1,B:2", 7);
    char text[8];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtSubjectToString(&subject, text, 5), 7);
    EXPECT_STREQ(text, "A:1,");
    EXPECT_EQ(text[5], '#');
    EXPECT_EQ(gbtSubjectToString(&subject, nullptr, 8), 0);
    EXPECT_EQ(gbtSubjectToString(nullptr, text, 8), 0);
}

}  // namespace

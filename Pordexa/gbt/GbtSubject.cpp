// Subject texts: the SIP Subject header of an INVITE, "sender:sseq,receiver:rseq".
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "GbtCodes.h"
#include "Random.h"

namespace {

// Only a streamOperation equal to 1 gives subject type 1; every other value gives 0.
constexpr int kPlayOperation = 1;
// When a handed value would exceed this limit, the counter is stored as 0, yet that value is still
// returned. The handed values therefore run from 1 to 1048577 and then restart at 1.
constexpr int kSubjectSeqLimit = 1048576;

// Shared by every thread and changed only through the compare-and-swap in gbtSubjectMakeSeq.
std::atomic<int> subjectSeq{0};

// 0 to 100. The C library's generator is seeded from the clock on first use.
int randomPercent() {
    static std::once_flag seeded;
    // call_once makes sure several threads calling at the same moment seed the generator only
    // once.
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
    // lround rounds halves away from zero: 0.374 gives 37, and 0.995 gives 100.
    return static_cast<int>(std::lround(comn::randomUnit() * 100.0));
}

// dest := text cut to the field's capacity less one.
template <size_t N>
void copyField(char (&dest)[N], std::string_view text) {
    // Takes the smaller of the text length and N - 1. With N = 4, "abcdef" becomes "abc" followed
    // by a NUL, and empty text leaves just a NUL.
    size_t count = text.size() < N - 1 ? text.size() : N - 1;
    // A default string_view may have a null data(), and memcpy from a null pointer is undefined
    // even for zero bytes.
    if (count > 0) {
        std::memcpy(dest, text.data(), count);
    }
    dest[count] = '\0';
}

// A part of the Subject: the ID before its first ':' and the sequence after it.
template <size_t N>
void splitPart(std::string_view part, char (&id)[N], char (&seq)[N]) {
    // Without a colon, substr(0, npos) puts the whole part into id and seq is left empty. "abc:12"
    // gives id "abc" and seq "12".
    size_t colon = part.find(':');
    copyField(id, part.substr(0, colon));
    copyField(seq, colon == std::string_view::npos ? std::string_view() : part.substr(colon + 1));
}

size_t boundedSize(int size, const char* text) {
    // For a null text or a non-positive size, snprintf gets a null buffer of size 0 and only
    // measures the length.
    return text != nullptr && size > 0 ? static_cast<size_t>(size) : 0;
}

}  // namespace

int gbtSubjectMakeSeq() {
    int current = subjectSeq.load();
    int handed;
    do {
        handed = current + 1;
    } while (!subjectSeq.compare_exchange_weak(current, handed > kSubjectSeqLimit ? 0 : handed));
    return handed;
}

int gbtSubjectMakeSseq(char* text, int size, int type) {
    int percent = randomPercent();
    int seq = gbtSubjectMakeSeq();
    size_t bound = boundedSize(size, text);
    // Returns the full length even when the text is cut short: type 1, percent 37, seq 12 gives
    // "1s_37_12" and returns 8. A sequence number is used up even when nothing is written.
    return std::snprintf(bound ? text : nullptr, bound, "%ds_%d_%d", type, percent, seq);
}

int gbtSubjectMakeRseq(char* text, int size) {
    int percent = randomPercent();
    int seq = gbtSubjectMakeSeq();
    size_t bound = boundedSize(size, text);
    // For example "r_37_12".
    return std::snprintf(bound ? text : nullptr, bound, "r_%d_%d", percent, seq);
}

int gbtSubjectMake(GBT_Subject* subject, int streamOperation, const char* senderId,
                   const char* receiverId) {
    if (subject == nullptr) {
        return 0;
    }
    subject->type = streamOperation == kPlayOperation ? 1 : 0;
    copyField(subject->senderId, senderId ? std::string_view(senderId) : std::string_view());
    copyField(subject->receiverId, receiverId ? std::string_view(receiverId) : std::string_view());
    gbtSubjectMakeSseq(subject->sseq, sizeof(subject->sseq), subject->type);
    gbtSubjectMakeRseq(subject->rseq, sizeof(subject->rseq));
    return 1;
}

int gbtSubjectGetType(const char* text, int length) { return gbtSsrcGetType(text, length); }

int gbtSubjectParse(GBT_Subject* subject, const char* text, int length) {
    if (subject == nullptr || text == nullptr || length <= 0) {
        return 0;
    }
    // strnlen stops at the first NUL or at length, so an unterminated text is never read past
    // length.
    std::string_view whole(text, strnlen(text, static_cast<size_t>(length)));
    // Only the first comma splits the text, so any later commas end up in the receiver part.
    // "a:1,b:2" gives sender "a", sseq "1", receiver "b" and rseq "2". With no comma, subject is
    // left untouched.
    size_t comma = whole.find(',');
    if (comma == std::string_view::npos) {
        return 0;
    }
    splitPart(whole.substr(0, comma), subject->senderId, subject->sseq);
    splitPart(whole.substr(comma + 1), subject->receiverId, subject->rseq);
    return 1;
}

int gbtSubjectToString(const GBT_Subject* subject, char* text, int size) {
    if (subject == nullptr || text == nullptr) {
        return 0;
    }
    // Fields are read no further than their capacity, terminated or not.
    constexpr int kField = GBT_ID_SIZE - 1;
    // Returns the length snprintf would write. A size of 0 or less only measures, and a null
    // subject or text gives 0.
    return std::snprintf(text, boundedSize(size, text), "%.*s:%.*s,%.*s:%.*s", kField,
                         subject->senderId, kField, subject->sseq, kField, subject->receiverId,
                         kField, subject->rseq);
}

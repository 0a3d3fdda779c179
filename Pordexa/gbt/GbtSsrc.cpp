// SSRC texts: the ten decimal digits of the SDP y= field (stream type, five
// domain digits, four stream sequence digits).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "GbtCodes.h"

namespace {

// Sequence numbers handed out run from 1000 to 9998 and then wrap, so they always print as four
// digits.
constexpr int kFirstStreamSeq = 1000;
constexpr int kStreamSeqLimit = 9999;
constexpr int kPlayOperation = 1;

std::atomic<int> streamSeq{kFirstStreamSeq};

// Length of text, bounded by length and by its NUL.
int boundedLength(const char* text, int length) {
    if (text == nullptr || length <= 0) {
        return 0;
    }
    return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

// dest (capacity bytes) := count characters of source from position, when the
// source holds them, always NUL-terminated.
void copyPart(char* dest, int capacity, const char* source, int sourceLength, int position,
              int count) {
    // Nothing is copied when position is at or past the source's end; the copy is also capped at
    // capacity minus one.
    int available = sourceLength > position ? sourceLength - position : 0;
    int copied = available < count ? available : count;
    if (copied > capacity - 1) {
        copied = capacity - 1;
    }
    if (copied > 0) {
        std::memcpy(dest, source + position, static_cast<size_t>(copied));
    }
    dest[copied < 0 ? 0 : copied] = '\0';
}

}  // namespace

int gbtSsrcFormat(int type, int number, char* text, int size) {
    if (text == nullptr || size < 0) {
        size = 0;
    }
    // With a null buffer and size 0, snprintf only measures, so the result is the full length;
    // type 0 and number 12345 give "0000012345".
    return std::snprintf(size > 0 ? text : nullptr, static_cast<size_t>(size), "%d%09d", type,
                         number);
}

int gbtSsrcMakeStreamID() {
    int current = streamSeq.load();
    int handed;
    // Each caller gets its own value even on concurrent calls; when the exchange fails, current is
    // reloaded and the choice is made again, turning 9999 back into 1000.
    do {
        handed = current >= kStreamSeqLimit ? kFirstStreamSeq : current;
    } while (!streamSeq.compare_exchange_weak(current, handed + 1));
    return handed;
}

int gbtSsrcMake(GBT_Ssrc* ssrc, int streamOperation, const char* domainCode) {
    if (ssrc == nullptr) {
        return 0;
    }
    // The play operation gives type 0, any other operation 1.
    ssrc->type = streamOperation == kPlayOperation ? 0 : 1;
    // Up to 8 characters of the domain code are read and those at positions 3 to 7 kept, so
    // "12345678" gives "45678".
    int length = domainCode ? static_cast<int>(strnlen(domainCode, 8)) : 0;
    copyPart(ssrc->domain, sizeof(ssrc->domain), domainCode, length, 3, 5);
    ssrc->seq = gbtSsrcMakeStreamID();
    return 1;
}

int gbtSsrcParse(GBT_Ssrc* ssrc, const char* text, int length) {
    if (ssrc == nullptr) {
        return 0;
    }
    int available = boundedLength(text, length);
    // The type comes from the first digit, the domain from digits 1 to 5 and the sequence from
    // digit 6 on, so "0123451000" gives 0, "12345" and 1000.
    ssrc->type = gbtSsrcGetType(text, available);
    copyPart(ssrc->domain, sizeof(ssrc->domain), text, available, 1, 5);
    int seq = 0;
    // Text of six characters or fewer leaves the sequence at 0.
    if (available > 6) {
        gbtParseInt(text + 6, available - 6, &seq);
    }
    ssrc->seq = seq;
    return 1;
}

int gbtSsrcToString(const GBT_Ssrc* ssrc, char* text, int size) {
    if (ssrc == nullptr || text == nullptr) {
        return 0;
    }
    // The domain is printed up to its field size less one even without a NUL, and the sequence is
    // padded to four digits; the result is snprintf's full length.
    int domainLength = static_cast<int>(strnlen(ssrc->domain, sizeof(ssrc->domain) - 1));
    return std::snprintf(text, size > 0 ? static_cast<size_t>(size) : 0, "%d%.*s%04d", ssrc->type,
                         domainLength, ssrc->domain, ssrc->seq);
}

int gbtSsrcGetType(const char* text, int length) {
    // Only a leading '1' gives 1; any other text, a null text or a length below 1 gives 0.
    return text != nullptr && length >= 1 && text[0] == '1' ? 1 : 0;
}

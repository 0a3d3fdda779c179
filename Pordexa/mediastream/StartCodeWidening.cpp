#include "StartCodeWidening.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace av {

namespace {

using BlockCopy = size_t (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t, size_t);

// Whether a unit begins at `at` behind a three-byte start code.
bool startsShortCode(const uint8_t* at, const uint8_t* end, const uint8_t* frame) {
    return end - at >= 3 && at[0] == 0 && at[1] == 0 && at[2] == 1 && (at == frame || at[-1] != 0);
}

// A start code 00 00 01 that begins in a block puts the 16-bit word 00 00 or 00 01
// at an even offset of it, unless it begins at the block's last byte: then the next
// block begins with 00 01, or the copy ends there. The block copies therefore give
// back the last byte they copied. A word w (the first byte its low one) is one of
// those two when w & 0xFEFF is 0: each 0xFFFF word of the result is one of them.
constexpr short kWordMask = static_cast<short>(0xFEFF);

__m128i suspectWords(__m128i part) {
    return _mm_cmpeq_epi16(_mm_and_si128(part, _mm_set1_epi16(kWordMask)), _mm_setzero_si128());
}

__attribute__((target("avx2"))) __m256i suspectWords(__m256i part) {
    return _mm256_cmpeq_epi16(_mm256_and_si256(part, _mm256_set1_epi16(kWordMask)),
                              _mm256_setzero_si256());
}

__attribute__((target("avx2"))) __m256i load256(const uint8_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

__attribute__((target("avx2"))) void store256(uint8_t* to, __m256i part) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), part);
}

// Per lane, the least of the four's words under the mask. A suspect word is 0 there,
// the least of all, so a lane of 0 says one of the four has a suspect word in it:
// one compare for the four instead of one each.
__attribute__((target("avx2"))) __m256i leastMaskedWords(__m256i a, __m256i b, __m256i c,
                                                         __m256i d) {
    const __m256i mask = _mm256_set1_epi16(kWordMask);
    return _mm256_min_epu16(_mm256_min_epu16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask)),
                            _mm256_min_epu16(_mm256_and_si256(c, mask), _mm256_and_si256(d, mask)));
}

// Whether a three-byte start code begins at one of the suspect words of part (a set
// bit of bytes marks a byte of one) or at the byte in front of it. Most suspect
// words begin none (00 00 03, the four-byte codes, 00 01 inside a unit), and the
// block copies go on over those; end ends what may be read, as in copy().
bool shortCodeAtSuspect(const uint8_t* part, uint32_t bytes, const uint8_t* end,
                        const uint8_t* frame) {
    while (bytes != 0) {
        const int offset = __builtin_ctz(bytes) & ~1;
        const uint8_t* const word = part + offset;
        if (startsShortCode(word, end, frame) ||
            (word > frame && startsShortCode(word - 1, end, frame))) {
            return true;
        }
        bytes &= ~(3U << offset);
    }
    return false;
}

// Whether a three-byte start code begins in [from, from + size) (size a multiple of
// 16) or at the byte in front of it. Kept out of the block loops, which call it
// rarely and whose vectors it would otherwise keep in memory.
__attribute__((noinline, cold)) bool shortCodeIn(const uint8_t* from, size_t size,
                                                 const uint8_t* end, const uint8_t* frame) {
    for (size_t offset = 0; offset < size; offset += 16) {
        const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
        const auto bytes = static_cast<uint32_t>(_mm_movemask_epi8(suspectWords(part)));
        if (shortCodeAtSuspect(from + offset, bytes, end, frame)) {
            return true;
        }
    }
    return false;
}

}  // namespace

size_t StartCodeWidening::copyBlocksSse2(const uint8_t* frame, const uint8_t* in, uint8_t* out,
                                         size_t readable, size_t writable) {
    constexpr size_t kBlock = 64;
    constexpr size_t kVector = 16;
    const uint8_t* const end = in + readable;
    const size_t limit = std::min(readable, writable);
    if (kVector > limit) {
        return 0;
    }
    // A first vector, then whole blocks from where loads are aligned to vectors (a
    // load across two cache lines is slow) on; the blocks copy some of its bytes again.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(suspectWords(first)) != 0 && shortCodeIn(in, kVector, end, frame)) {
        return 0;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    size_t done = kVector - reinterpret_cast<uintptr_t>(in) % kVector;
    // The last block ends at the limit, over bytes of the one before: the bytes behind
    // the whole blocks would otherwise take copy() a round for each zero among them.
    while (done < limit && kBlock <= limit) {
        const size_t at = std::min(done, limit - kBlock);
        const uint8_t* const from = in + at;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        const __m128i found = _mm_or_si128(_mm_or_si128(suspectWords(a), suspectWords(b)),
                                           _mm_or_si128(suspectWords(c), suspectWords(d)));
        if (_mm_movemask_epi8(found) != 0 && shortCodeIn(from, kBlock, end, frame)) {
            break;
        }
        uint8_t* const to = out + at;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), d);
        done = at + kBlock;
    }
    return done - 1;
}

__attribute__((target("avx2"))) size_t StartCodeWidening::copyBlocksAvx2(
    const uint8_t* frame, const uint8_t* in, uint8_t* out, size_t readable, size_t writable) {
    constexpr size_t kBlock = 256;
    constexpr size_t kVector = 32;
    const uint8_t* const end = in + readable;
    const size_t limit = std::min(readable, writable);
    if (kVector > limit) {
        return 0;
    }
    // As in the SSE2 copy.
    const __m256i first = load256(in);
    const __m256i suspect = suspectWords(first);
    if (!_mm256_testz_si256(suspect, suspect) && shortCodeIn(in, kVector, end, frame)) {
        return 0;
    }
    store256(out, first);
    size_t done = kVector - reinterpret_cast<uintptr_t>(in) % kVector;
    // Eight vectors a block: fewer instructions a byte than four, as fast as a plain
    // vector copy of the same bytes. The last block ends at the limit, as in the SSE2 copy.
    while (done < limit && kBlock <= limit) {
        const size_t at = std::min(done, limit - kBlock);
        const uint8_t* const from = in + at;
        const __m256i a = load256(from), b = load256(from + 32), c = load256(from + 64),
                      d = load256(from + 96), e = load256(from + 128), f = load256(from + 160),
                      g = load256(from + 192), h = load256(from + 224);
        const __m256i found = _mm256_cmpeq_epi16(
            _mm256_min_epu16(leastMaskedWords(a, b, c, d), leastMaskedWords(e, f, g, h)),
            _mm256_setzero_si256());
        if (!_mm256_testz_si256(found, found) && shortCodeIn(from, kBlock, end, frame)) {
            break;
        }
        uint8_t* const to = out + at;
        store256(to, a);
        store256(to + 32, b);
        store256(to + 64, c);
        store256(to + 96, d);
        store256(to + 128, e);
        store256(to + 160, f);
        store256(to + 192, g);
        store256(to + 224, h);
        done = at + kBlock;
    }
    return done - 1;
}

bool StartCodeWidening::hasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

void StartCodeWidening::copy(const uint8_t*& in, const uint8_t* end, uint8_t*& out,
                             uint8_t* outEnd) {
    static const BlockCopy copyBlocks = hasAvx2() ? copyBlocksAvx2 : copyBlocksSse2;
    while (in < end && out < outEnd) {
        const size_t blocks = copyBlocks(m_frame, in, out, static_cast<size_t>(end - in),
                                         static_cast<size_t>(outEnd - out));
        in += blocks;
        out += blocks;
        // Up to the next zero byte in one copy, then that byte on its own.
        const size_t room =
            std::min(static_cast<size_t>(end - in), static_cast<size_t>(outEnd - out));
        const auto* zero = static_cast<const uint8_t*>(std::memchr(in, 0, room));
        const size_t plain = zero != nullptr ? static_cast<size_t>(zero - in) : room;
        std::memcpy(out, in, plain);
        in += plain;
        out += plain;
        if (zero == nullptr || out == outEnd) {
            continue;
        }
        if (in != m_widened && startsShortCode(in, end, m_frame)) {
            *out++ = 0;
            m_widened = in;
        } else {
            *out++ = *in++;
        }
    }
}

}  // namespace av

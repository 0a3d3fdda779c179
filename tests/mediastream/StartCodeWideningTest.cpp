// The copy that gives every H.264 and HEVC unit a four-byte start code: the block
// copies of each instruction set this processor has, and copies in pieces, against
// the test support's byte-by-byte reading of the same frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "StartCodeWidening.h"
#include "TestBytes.h"
#include "TestSupport.h"

namespace {

using namespace testbytes;
using av::StartCodeWidening;

/// Coded-looking bytes: 2 to 255, so neither a zero nor a one.
Bytes noise(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(2 + (i * 131 + i / 7) % 254);
    }
    return out;
}

/// Copies the frame through StartCodeWidening in pieces of at most `piece` output
/// bytes, as PES payloads take it.
Bytes widenedInPieces(const Bytes& frame, size_t piece) {
    Bytes out(StartCodeWidening::widenedBound(frame.size()) + 1);
    StartCodeWidening widening(frame.data());
    const uint8_t* in = frame.data();
    uint8_t* to = out.data();
    while (in < frame.data() + frame.size()) {
        widening.copy(in, frame.data() + frame.size(), to, to + piece);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

struct BlockCopy {
    const char* name;
    size_t block;
    std::function<size_t(const uint8_t*, uint8_t*, size_t, size_t)> copy;
};

std::vector<BlockCopy> blockCopiesOfThisProcessor() {
    std::vector<BlockCopy> copies = {{"SSE2", 64, StartCodeWidening::copyBlocksSse2}};
    if (StartCodeWidening::hasAvx2()) {
        copies.push_back({"AVX2", 128, StartCodeWidening::copyBlocksAvx2});
    }
    return copies;
}

/// Runs a block copy of frame into a buffer at `shift` bytes past a 64-byte boundary
/// (the copies align their stores first), with at most `readable` and `writable`
/// bytes; the bytes copied, which must be the frame's.
size_t copyShifted(const BlockCopy& c, const Bytes& frame, size_t shift, size_t readable,
                   size_t writable) {
    Bytes storage(frame.size() + 128, 0xEE);
    const size_t misalignment = reinterpret_cast<uintptr_t>(storage.data()) % 64;
    uint8_t* const out = storage.data() + (64 - misalignment) % 64 + shift;
    const size_t copied = c.copy(frame.data(), out, readable, writable);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + static_cast<long>(copied), out));
    return copied;
}

TEST(StartCodeWidening, BlockCopiesStopInFrontOfAStartCodeAndAtMostABlockEarlier) {
    for (const BlockCopy& c : blockCopiesOfThisProcessor()) {
        SCOPED_TRACE(c.name);
        for (size_t shift : {0, 1, 15, 31}) {
            SCOPED_TRACE(shift);
            // A start code (three- or four-byte) at every offset of the third block and
            // across its end: the copy ends in front of it, at most a block and a byte.
            for (const Bytes& code : {bytes({0, 0, 1}), bytes({0, 0, 0, 1})}) {
                for (size_t at = 2 * c.block; at < 3 * c.block + 2; ++at) {
                    SCOPED_TRACE(at);
                    Bytes frame = noise(6 * c.block);
                    std::copy(code.begin(), code.end(), frame.begin() + static_cast<long>(at));
                    const size_t copied = copyShifted(c, frame, shift, frame.size(), frame.size());
                    EXPECT_LE(copied, at);
                    EXPECT_GE(copied + c.block + 1, at);
                }
            }
            // Without a start code the copy ends at most a block and a byte short of
            // what it may read and write. Zeros that begin none stop nothing: a lone
            // zero, 00 02.
            Bytes frame = noise(8 * c.block);
            frame[5] = 0;
            frame[c.block + 7] = 0;
            frame[c.block + 8] = 2;
            for (const auto& [readable, writable] :
                 {std::pair<size_t, size_t>{8 * c.block, 8 * c.block},
                  {5 * c.block + 3, 8 * c.block},
                  {8 * c.block, 4 * c.block + 7}}) {
                const size_t limit = std::min(readable, writable);
                const size_t copied = copyShifted(c, frame, shift, readable, writable);
                EXPECT_LT(copied, limit);
                EXPECT_GE(copied + c.block + 1, limit);
            }
        }
    }
}

TEST(StartCodeWidening, EveryUnitLeavesBehindAFourByteStartCodeInAnyPieces) {
    const Bytes body = noise(1000);
    const Bytes shortCode = bytes({0, 0, 1});
    const Bytes longCode = bytes({0, 0, 0, 1});
    auto unit = [&](const Bytes& code, size_t size, uint8_t header) {
        return concat(
            {code, bytes({header}), Bytes(body.begin(), body.begin() + static_cast<long>(size))});
    };
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"one unit", unit(shortCode, 700, 0x41)},
        {"slices behind three-byte codes",
         concat({unit(longCode, 300, 0x41), unit(shortCode, 129, 0x01), unit(shortCode, 0, 0x01),
                 unit(shortCode, 511, 0x01)})},
        {"parameter sets and trailing zeros",
         concat({unit(longCode, 20, 0x67), unit(shortCode, 4, 0x68), bytes({0, 0}),
                 unit(shortCode, 900, 0x65)})},
        {"emulation prevention stays", concat({unit(shortCode, 90, 0x41), bytes({0, 0, 3, 1}),
                                               Bytes(body.begin(), body.begin() + 300)})},
        {"no start code at all", Bytes(body.begin(), body.begin() + 600)},
        {"a start code cut off at the end", concat({unit(shortCode, 400, 0x41), bytes({0, 0})})},
        {"codes back to back", concat({shortCode, shortCode, bytes({0x41}), shortCode, longCode})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = testsupport::withFourByteStartCodes(c.frame);
        ASSERT_LE(expected.size(), StartCodeWidening::widenedBound(c.frame.size()));
        for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{127}, size_t{4096}}) {
            EXPECT_EQ(hex(expected), hex(widenedInPieces(c.frame, piece))) << piece;
        }
    }
}

}  // namespace

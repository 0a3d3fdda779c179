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
    std::function<size_t(const uint8_t*, const uint8_t*, uint8_t*, size_t, size_t)> copy;
};

std::vector<BlockCopy> blockCopiesOfThisProcessor() {
    std::vector<BlockCopy> copies = {{"SSE2", 64, StartCodeWidening::copyBlocksSse2}};
    if (StartCodeWidening::hasAvx2()) {
        copies.push_back({"AVX2", 256, StartCodeWidening::copyBlocksAvx2});
    }
    return copies;
}

/// Runs a block copy of frame into a buffer at `shift` bytes past a 64-byte boundary
/// (the copies align their loads, so the shift moves the stores against them), with
/// at most `readable` and `writable` bytes; the bytes copied, which must be the frame's.
size_t copyShifted(const BlockCopy& c, const Bytes& frame, size_t shift, size_t readable,
                   size_t writable) {
    Bytes storage(frame.size() + 128, 0xEE);
    const size_t misalignment = reinterpret_cast<uintptr_t>(storage.data()) % 64;
    uint8_t* const out = storage.data() + (64 - misalignment) % 64 + shift;
    const size_t copied = c.copy(frame.data(), frame.data(), out, readable, writable);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + static_cast<long>(copied), out));
    return copied;
}

TEST(StartCodeWidening, BlockCopiesStopInFrontOfAThreeByteStartCodeAndAtMostABlockEarlier) {
    for (const BlockCopy& c : blockCopiesOfThisProcessor()) {
        SCOPED_TRACE(c.name);
        for (size_t shift : {0, 1, 15, 31, 63}) {
            SCOPED_TRACE(shift);
            // A three-byte start code at the frame's first byte, at every offset of the
            // third block and across its end, and at the frame's end (in the last block,
            // which overlaps the one before): the copy ends in front of it, at most a
            // block and a byte earlier.
            std::vector<size_t> places = {0, 1, 6 * c.block - 3};
            for (size_t at = 2 * c.block; at < 3 * c.block + 2; ++at) {
                places.push_back(at);
            }
            for (size_t at : places) {
                SCOPED_TRACE(at);
                Bytes frame = noise(6 * c.block);
                frame[at] = 0;
                frame[at + 1] = 0;
                frame[at + 2] = 1;
                const size_t copied = copyShifted(c, frame, shift, frame.size(), frame.size());
                EXPECT_LE(copied, at);
                EXPECT_GE(copied + c.block + 1, at);
            }
        }
    }
}

TEST(StartCodeWidening, BlockCopiesGoOnOverZerosThatBeginNoThreeByteStartCode) {
    // Each of these is checked where it stands and copied on: the copy ends only at
    // most a block and a byte short of what it may read and write.
    const struct {
        const char* what;
        Bytes bytes;
    } zeros[] = {
        {"a four-byte start code", bytes({0, 0, 0, 1})},
        {"emulation prevention", bytes({0, 0, 3})},
        {"00 01 behind a coded byte", bytes({0, 1})},
        {"00 00 at the end of a unit", bytes({0, 0, 0x80})},
        {"a lone zero", bytes({0})},
        {"00 02", bytes({0, 2})},
    };
    for (const BlockCopy& c : blockCopiesOfThisProcessor()) {
        SCOPED_TRACE(c.name);
        for (const auto& z : zeros) {
            SCOPED_TRACE(z.what);
            for (size_t at :
                 {size_t{0}, size_t{1}, size_t{5}, c.block - 1, c.block, 2 * c.block - 2}) {
                SCOPED_TRACE(at);
                Bytes frame = noise(8 * c.block);
                std::copy(z.bytes.begin(), z.bytes.end(), frame.begin() + static_cast<long>(at));
                for (size_t shift : {0, 1, 31}) {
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
    }
}

TEST(StartCodeWidening, BlockCopiesGoToTheLastByteTheyMayCopyWhereNoThreeByteStartCodeBegins) {
    // Their last block ends at the limit, over bytes of the one before, also with a
    // four-byte start code in it: copy() is left the last byte alone, where a code may
    // begin, not the bytes behind the whole blocks zero by zero.
    for (const BlockCopy& c : blockCopiesOfThisProcessor()) {
        SCOPED_TRACE(c.name);
        for (const auto& [readable, writable] :
             {std::pair<size_t, size_t>{8 * c.block, 8 * c.block},
              {5 * c.block + 3, 8 * c.block},
              {8 * c.block, 4 * c.block + 7},
              {c.block, c.block}}) {
            const size_t limit = std::min(readable, writable);
            SCOPED_TRACE(limit);
            Bytes frame = noise(8 * c.block);
            const Bytes fourByteCode = bytes({0, 0, 0, 1});
            std::copy(fourByteCode.begin(), fourByteCode.end(),
                      frame.begin() + static_cast<long>(limit - 6));
            for (size_t shift : {0, 1, 31}) {
                EXPECT_EQ(limit - 1, copyShifted(c, frame, shift, readable, writable)) << shift;
            }
        }
    }
}

TEST(StartCodeWidening, ABlockCopyInsideAFrameSeesACodeThatBeginsJustInFrontOfIt) {
    // The copy of a later piece starts at the 00 01 of a code whose first zero the
    // piece before holds: it stops there, reading in front of in but not in front of
    // the frame.
    for (const BlockCopy& c : blockCopiesOfThisProcessor()) {
        SCOPED_TRACE(c.name);
        Bytes frame = noise(6 * c.block);
        frame[9] = 0;
        frame[10] = 0;
        frame[11] = 1;
        Bytes out(frame.size(), 0xEE);
        EXPECT_EQ(
            0U, c.copy(frame.data(), frame.data() + 10, out.data(), frame.size() - 10, out.size()));
        // Where nothing begins in front of it, the same bytes are copied on.
        frame[8] = 0;
        EXPECT_LT(size_t{c.block}, c.copy(frame.data(), frame.data() + 10, out.data(),
                                          frame.size() - 10, out.size()));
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
        {"a slice full of zeros that begin no code, then a code",
         concat({unit(longCode, 200, 0x41), bytes({0, 0, 3, 0x80, 0, 1, 0x90, 0, 0, 0, 1, 0x41}),
                 Bytes(body.begin(), body.begin() + 300), bytes({0, 0, 3, 0, 0, 3}),
                 Bytes(body.begin(), body.begin() + 500), unit(shortCode, 700, 0x01)})},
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

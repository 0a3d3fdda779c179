#pragma once

#include <cstddef>
#include <cstdint>

namespace av {

/// Copies the bytes of one H.264 or HEVC frame (Annex-B) so that every unit leaves
/// behind a four-byte start code: a three-byte one (00 00 01 with no zero in front
/// of it) gets a zero in front. Some receivers cut units only at 00 00 00 01 and
/// would glue a unit behind 00 00 01 to the one before. Both forms are valid, and
/// the units never hold 00 00 01 inside, so every one found is a start code.
///
/// The copy goes a block at a time (SSE2, or AVX2 where the processor has it) while
/// no three-byte start code begins in the block, and from zero byte to zero byte
/// where one does. Coded video rarely holds 00 00 or 00 01, and where it does
/// without such a code (00 00 03, four-byte start codes) the block is checked where
/// it stands and copied on. The blocks load where their vectors are aligned, and the
/// last one of a piece ends where the piece does, over bytes of the one before: a
/// piece of a block or more without a three-byte code is one run of blocks and its
/// last byte, not its tail zero by zero. A frame may be copied in pieces (a PES
/// payload after another); one object per frame. Not thread-safe.
class StartCodeWidening {
public:
    /// frame: the frame's first byte (a start code there has nothing in front).
    explicit StartCodeWidening(const uint8_t* frame) : m_frame(frame) {}

    /// Copies [in, end) of the frame to out, widening its start codes, until out
    /// reaches outEnd or in reaches end; in and out move on. A piece may end between
    /// a start code's added zero and the code: the next piece goes on from there.
    void copy(const uint8_t*& in, const uint8_t* end, uint8_t*& out, uint8_t* outEnd);

    /// The most bytes that size bytes of a frame take once widened: a three-byte
    /// start code takes three of them.
    static size_t widenedBound(size_t size) { return size + size / 3; }

    /// The block copies: each copies from in to out, at most readable and writable
    /// bytes, a first vector and then whole blocks from where in is aligned to vectors
    /// on, the last of them ending at that most (over bytes of the one before), while
    /// no three-byte start code begins in them; the number of bytes copied less one (a
    /// start code may begin at the last one), 0 when none was.
    /// frame is the frame's first byte, at or before in; bytes from there up to in
    /// may be read. 16-byte vectors, 64-byte blocks:
    static size_t copyBlocksSse2(const uint8_t* frame, const uint8_t* in, uint8_t* out,
                                 size_t readable, size_t writable);
    /// 32-byte vectors, 256-byte blocks; only where hasAvx2() says so.
    static size_t copyBlocksAvx2(const uint8_t* frame, const uint8_t* in, uint8_t* out,
                                 size_t readable, size_t writable);
    static bool hasAvx2();

private:
    const uint8_t* m_frame;
    const uint8_t* m_widened = nullptr;  ///< the start code whose zero was written last
};

}  // namespace av

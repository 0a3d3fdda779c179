/*
 * Checks the base64 encoder and decoder against the RFC 4648 vectors in both directions, then
 * probes the decoder's edge cases: stopping at the pad character, rejecting characters outside the
 * alphabet, keeping partial groups and bounding its writes. The encoder is checked for refusing
 * buffers too small for the text plus its terminator and for refusing negative or oversized
 * lengths. The decoder returns the number of bytes written or -1, and the encoder returns its
 * output pointer or null.
 */
#include "Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The test vectors of RFC 4648, section 10.
const struct Vector {
    const char* bytes;
    const char* encoded;
} kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// This argument order puts the output first: the buffer and its size, then the text and its
// length.
int decode(const std::string& in, uint8_t* out, int outSize) {
    return base64Decode(out, outSize, in.data(), static_cast<int>(in.size()));
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.bytes);
        const int length = static_cast<int>(std::strlen(v.bytes));
        char encoded[16];
        // Success returns the output pointer itself. Sixteen bytes hold the longest vector's eight
        // characters plus the terminator.
        ASSERT_EQ(encoded, base64Encode(encoded, sizeof(encoded), bytesOf(v.bytes), length));
        EXPECT_STREQ(v.encoded, encoded);

        uint8_t decoded[16] = {};
        ASSERT_EQ(length, decode(v.encoded, decoded, sizeof(decoded)));
        EXPECT_EQ(0, std::memcmp(v.bytes, decoded, static_cast<size_t>(length)));
    }
}

TEST(Base64, DecodeStopsAtPadFailsOnForeignCharactersAndKeepsPartialGroups) {
    // The length is given explicitly because the data starts with a NUL byte.
    const std::string binary("\x00\xff\x10\x80\x7f", 5);
    char encoded[16];
    ASSERT_NE(nullptr, base64Encode(encoded, sizeof(encoded), bytesOf(binary.data()), 5));
    uint8_t roundTrip[8] = {};
    ASSERT_EQ(5, decode(encoded, roundTrip, sizeof(roundTrip)));
    EXPECT_EQ(0, std::memcmp(binary.data(), roundTrip, 5));

    struct Case {
        const char* in;
        int expected;
    } cases[] = {
        {"Zm9v", 3},     {"Zm8=", 2},  {"Zm", 1},  // no pad character
        {"Z", 0},                                  // six bits make no byte
        {"Zm9v=!!!", 3},                           // nothing after the pad character is read
        {"Zm!v", -1},    {"!m9v", -1}, {"Zm9v\r\nZm9v", -1},  // line ends are outside the alphabet
        {"Zm 9v", -1},
    };
    // Partial groups keep whole bytes: "Zm" carries 12 bits and yields one byte, while "Z" carries
    // 6 bits and yields none.
    for (const Case& c : cases) {
        uint8_t out[8];
        EXPECT_EQ(c.expected, decode(c.in, out, sizeof(out))) << c.in;
    }
    uint8_t out[4];
    // A zero or negative input length decodes nothing and returns 0.
    EXPECT_EQ(0, base64Decode(out, sizeof(out), "Zm9v", 0));
    EXPECT_EQ(0, base64Decode(out, sizeof(out), "Zm9v", -1));
}

TEST(Base64, DecodeNeverWritesPastTheOutputSize) {
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // "Zm9v" decodes to three bytes, but the output size caps the result at two, and the third
    // byte keeps its old value.
    EXPECT_EQ(2, decode("Zm9v", out, 2));
    EXPECT_EQ('f', out[0]);
    EXPECT_EQ('o', out[1]);
    EXPECT_EQ(0xAA, out[2]);
    // Decoding goes on past a full buffer, so a bad character still fails.
    EXPECT_EQ(-1, decode("Zm9vYmFy!", out, 2));
    // The count returned is the number of bytes written, so a null buffer of size 0 gives 0 even
    // though the input holds three bytes.
    EXPECT_EQ(0, decode("Zm9v", nullptr, 0));
}

TEST(Base64, EncodeRefusesABufferTooSmallForTextAndTerminator) {
    const uint8_t two[] = {'f', 'o'};
    char out[5];
    // "Zm8=" needs four characters plus a terminator, so a four-byte buffer is refused and a
    // five-byte one accepted.
    EXPECT_EQ(nullptr, base64Encode(out, 4, two, 2));
    ASSERT_EQ(out, base64Encode(out, 5, two, 2));
    EXPECT_STREQ("Zm8=", out);
    EXPECT_EQ(nullptr, base64Encode(out, 5, two, -1));
    // A negative length and a length whose encoding cannot fit the five-byte buffer are both
    // refused.
    EXPECT_EQ(nullptr, base64Encode(out, 5, two, 1073741823));
}

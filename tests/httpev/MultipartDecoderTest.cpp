/*
 * Tests the streaming multipart/form-data decoder through a sink that records each part's field
 * name, file name, data and whether the part ended. The main case cuts one body into pieces of
 * many sizes and expects the same two parts every time, so part data must not depend on where a
 * read ends. Further cases check a body that opens straight on its boundary, malformed bodies that
 * stop the decoder for good, and how the boundary is read out of a Content-Type value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MultipartDecoder.h"

namespace httpev {
namespace {

struct Part {
    std::string field;
    std::string file;
    std::string data;
    bool ended = false;
};

class Parts : public MultipartDecoder::Sink {
public:
    void onPartBegin(std::string_view field, std::string_view file) override {
        // Each new part starts a record, and data and end calls go to the last record, so the
        // decoder must announce a part before sending its data.
        parts.push_back({std::string(field), std::string(file), "", false});
    }
    void onPartData(const char* data, size_t size) override {
        parts.back().data.append(data, size);
    }
    void onPartEnd() override { parts.back().ended = true; }

    std::vector<Part> parts;
};

// Holds a preamble and an epilogue the decoder must skip, and a line in the first part that begins
// like the boundary but is not one. It also has a lower-case header with an unquoted name, and a
// quoted file name whose escaped backslash must come out as a single one.
const std::string kBody =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a b.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "line1\r\n--XyNot a boundary\r\n\r\n"
    "\r\n--XyZ\r\n"
    "content-disposition: form-data; name=second; filename=\"..\\\\x.txt\"\r\n\r\n"
    "two"
    "\r\n--XyZ--\r\nepilogue";

TEST(MultipartDecoder, PartsComeOutWholeWhateverPiecesTheBodyArrivesIn) {
    // Steps 1 to 19 advance one at a time, then jump by 37 (20, 57, 94, ...), so cuts fall inside
    // the boundary, the headers and the look-alike line.
    for (size_t step = 1; step <= kBody.size(); step += step < 20 ? 1 : 37) {
        Parts sink;
        MultipartDecoder decoder(sink, "XyZ");
        for (size_t pos = 0; pos < kBody.size(); pos += step) {
            ASSERT_TRUE(decoder.feed(kBody.data() + pos, std::min(step, kBody.size() - pos)));
        }
        EXPECT_TRUE(decoder.finished()) << step;
        ASSERT_EQ(sink.parts.size(), 2u) << step;
        EXPECT_EQ(sink.parts[0].field, "file");
        EXPECT_EQ(sink.parts[0].file, "a b.bin");
        // The line end before the false boundary stays in the data; only the line end right before
        // the real boundary is dropped.
        EXPECT_EQ(sink.parts[0].data, "line1\r\n--XyNot a boundary\r\n\r\n") << step;
        EXPECT_TRUE(sink.parts[0].ended);
        EXPECT_EQ(sink.parts[1].field, "second");
        EXPECT_EQ(sink.parts[1].file, "..\\x.txt");
        EXPECT_EQ(sink.parts[1].data, "two");
    }
}

TEST(MultipartDecoder, ABodyWithoutLeadingLineEndStartsAtTheFirstBoundary) {
    Parts sink;
    // With no preamble, the body begins with the boundary itself and has no line end before it.
    MultipartDecoder decoder(sink, "b");
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nDATA\r\n--b--";
    EXPECT_TRUE(decoder.feed(body.data(), body.size()));
    ASSERT_EQ(sink.parts.size(), 1u);
    EXPECT_EQ(sink.parts[0].data, "DATA");
    EXPECT_TRUE(decoder.finished());
}

TEST(MultipartDecoder, MalformedBodiesStopTheDecoder) {
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"junk after a boundary", "--bX\r\n"},
        {"part without disposition", "--b\r\nContent-Type: text/plain\r\n\r\ndata\r\n--b--"},
        {"part head over 8 KB", "--b\r\nX-Long: " + std::string(9000, 'h')},
    };
    for (const auto& c : cases) {
        Parts sink;
        MultipartDecoder decoder(sink, "b");
        EXPECT_FALSE(decoder.feed(c.body.data(), c.body.size())) << c.name;
        // A second feed after a failure also fails, so the decoder stays stopped once a body
        // proves malformed.
        EXPECT_FALSE(decoder.feed("more", 4)) << c.name;
    }
}

TEST(MultipartDecoder, BoundaryIsTakenFromTheContentType) {
    const struct {
        const char* type;
        bool ok;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", true, "abc"},
        {"Multipart/Form-Data; charset=x; boundary=\"q u\"", true, "q u"},
        {"multipart/form-data", false, ""},
        {"multipart/form-data; boundary=", false, ""},
        {"text/plain; boundary=abc", false, ""},
    };
    for (const auto& c : cases) {
        std::string boundary;
        // The media type is matched regardless of case and other parameters are skipped. A quoted
        // boundary loses its quotes but keeps its space. A missing or empty boundary is refused,
        // and so is a type other than multipart.
        EXPECT_EQ(MultipartDecoder::findBoundary(c.type, boundary), c.ok) << c.type;
        if (c.ok) {
            EXPECT_EQ(boundary, c.boundary) << c.type;
        }
    }
    std::string boundary;
    // A boundary of 71 characters is refused.
    EXPECT_FALSE(MultipartDecoder::findBoundary(
        "multipart/form-data; boundary=" + std::string(71, 'x'), boundary));
}

}  // namespace
}  // namespace httpev

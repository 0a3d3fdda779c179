#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httpev {

/// Streams a multipart/form-data body into parts: the body may arrive in pieces of
/// any size, and a part's data is handed on as it comes (only a boundary's length
/// is held back), so a large upload never sits in memory. No lock; one per request.
class MultipartDecoder {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void onPartBegin(std::string_view fieldName, std::string_view fileName) = 0;
        virtual void onPartData(const char* data, size_t size) = 0;
        virtual void onPartEnd() = 0;
    };

    /// The boundary parameter of a Content-Type value; false when the type is not
    /// multipart/form-data or has no usable boundary (1 to 70 characters).
    static bool findBoundary(std::string_view contentType, std::string& boundary);

    MultipartDecoder(Sink& sink, const std::string& boundary);

    /// Takes the next bytes of the body. False once the body is found malformed
    /// (a part head over 8 KB or without a Content-Disposition, or bytes where a
    /// boundary's end must stand); nothing is reported after that.
    bool feed(const char* data, size_t size);

    /// The closing boundary was read.
    bool finished() const { return m_state == State::kDone; }

private:
    enum class State { kPreamble, kAfterBoundary, kHead, kData, kDone, kFailed };

    bool step();
    bool parseHead(std::string_view head);

    Sink& m_sink;
    std::string m_delimiter;  // CR LF "--" boundary
    std::string m_pending;
    State m_state = State::kPreamble;
};

}  // namespace httpev

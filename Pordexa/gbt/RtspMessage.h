#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace gbt {

/// One MANSRTSP message, the RTSP-like text that steers playback and download
/// inside SIP INFO requests: a request line (method, then the version) or a
/// status line (version, code, reason), header lines "name: value", an empty
/// line and an optional body. Lines end in CR LF when written; when read, a
/// bare LF ends a line too.
///
/// A plain value; one thread at a time (the SIP thread).
class RtspMessage {
public:
    using Headers = std::map<std::string, std::string>;

    std::string startLine;  ///< the first line of a parsed message, without its end
    Headers headers;        ///< byte-wise ordered by name; one value per name
    std::string body;
    std::string method;  ///< "PLAY", "PAUSE", "TEARDOWN"; empty in a response
    std::string version = "MANSRTSP/1.0";
    int statusCode = 0;
    std::string reason;

    virtual ~RtspMessage() = default;

    /// Empties every field but version.
    void clear();

    /// clear, then read the first length bytes of data (no NUL needed): the start
    /// line, the header lines up to the first empty line, and what follows it as
    /// the body. False only when the text holds no line end (or data is null).
    /// A status code beyond the range of int is clamped.
    bool parse(const char* data, int length);

    /// The text form, headers in name order.
    std::string toString() const;

    bool isRequest() const { return !method.empty(); }
    bool isResponse() const { return method.empty(); }
    const std::string& getMethod() const { return method; }
    int getStatusCode() const { return statusCode; }
    const std::string& getReason() const { return reason; }

    /// The value of the header of exactly that name; false when absent.
    bool getHeader(const std::string& name, std::string& value) const;
    bool hasHeader(const std::string& name) const;

    /// The first header, in name order, whose name equals name ignoring ASCII case;
    /// headers.end() when none.
    Headers::const_iterator findHeader(const std::string& name) const;
    bool getHeaderNoCase(const std::string& name, std::string& value) const;
    bool hasHeaderNoCase(const std::string& name) const;

    /// "Content-Length" read as a decimal number, clamped to 0..INT_MAX; 0 when absent.
    int getContentLength() const;
    bool getContentType(std::string& value) const;

    /// Inserts or replaces a header; numbers in decimal whatever the process
    /// locale, a double with six significant digits (2.0 is "2", 0.5 "0.5").
    void setHeader(const std::string& name, const std::string& value);
    void setHeader(const std::string& name, int value);
    void setHeader(const std::string& name, int64_t value);
    void setHeader(const std::string& name, double value);

private:
    void parseStartLine();
    void parseHeaderLine(const std::string& line);
};

}  // namespace gbt

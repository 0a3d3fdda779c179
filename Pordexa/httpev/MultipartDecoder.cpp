/*
 * Decodes a multipart/form-data body incrementally. feed appends each piece to a pending buffer
 * and runs step until it stalls. step is a state machine that goes from the preamble to each
 * boundary, then the part head, then the part data, and finally the closing boundary. parseHead
 * reports each part's field and file names to the sink, and data goes out as soon as it can no
 * longer be the start of a delimiter. The failed state is sticky, and input after the closing
 * boundary is accepted but not reported.
 */
#include "MultipartDecoder.h"

#include <strings.h>

namespace httpev {

namespace {

// The cap applies twice: while waiting for a head's blank line, and again once that line is found.
constexpr size_t kMaxPartHead = 8192;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

/// The value of parameter name in a header value of "type; a=b; c="d"" form.
bool findParameter(std::string_view header, std::string_view name, std::string& value) {
    // The type before the first ';' is skipped, and each pass of the loop reads one key=value
    // pair.
    size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = trim(header.substr(pos + 1));
        const size_t eq = rest.find('=');
        // A parameter without '=' ends the search as not found, even when the wanted name comes
        // later.
        if (eq == std::string_view::npos) {
            return false;
        }
        const std::string_view key = trim(rest.substr(0, eq));
        rest = trim(rest.substr(eq + 1));
        std::string text;
        size_t end = 0;
        // In a quoted value a backslash takes the next character literally, so `"a\"b"` yields
        // a"b. After the loop, end points at the closing quote, and the next ';' is searched from
        // there.
        if (!rest.empty() && rest.front() == '"') {
            end = 1;
            while (end < rest.size() && rest[end] != '"') {
                if (rest[end] == '\\' && end + 1 < rest.size()) {
                    ++end;
                }
                text += rest[end++];
            }
            end = rest.find(';', end);
        } else {
            end = rest.find(';');
            text = std::string(trim(rest.substr(0, end)));
        }
        // The key must match in full, ignoring case, so looking up "name" never matches
        // "filename".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            value = text;
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        // The slice keeps the ';' at position 0, so setting pos to 0 makes the next pass skip it.
        header = rest.substr(end);
        pos = 0;
    }
    return false;
}

}  // namespace

bool MultipartDecoder::findBoundary(std::string_view contentType, std::string& boundary) {
    if (!startsWithNoCase(trim(contentType), "multipart/form-data")) {
        return false;
    }
    std::string value;
    // The boundary must be 1 to 70 characters long; an empty or longer value is refused.
    if (!findParameter(contentType, "boundary", value) || value.empty() || value.size() > 70) {
        return false;
    }
    boundary = value;
    return true;
}

MultipartDecoder::MultipartDecoder(Sink& sink, const std::string& boundary)
    : m_sink(sink), m_delimiter("\r\n--" + boundary), m_pending("\r\n") {
    // The CR LF put before the body lets the first boundary be found like every
    // later one, which must follow a line end.
}

bool MultipartDecoder::feed(const char* data, size_t size) {
    if (m_state == State::kFailed) {
        return false;
    }
    if (m_state == State::kDone) {
        return true;  // the epilogue is ignored
    }
    // step consumes from the front of m_pending, so whatever a state cannot use yet waits here for
    // the next feed.
    m_pending.append(data, size);
    while (step()) {
    }
    return m_state != State::kFailed;
}

// One move of the state machine; false when it needs more bytes or has stopped.
bool MultipartDecoder::step() {
    switch (m_state) {
        case State::kPreamble: {
            const size_t at = m_pending.find(m_delimiter);
            if (at == std::string::npos) {
                // A delimiter split across two feeds may begin in the last size-1 bytes. With the
                // boundary "xyz" the delimiter is CR LF "--xyz", 7 bytes long, so the last 6 bytes
                // are kept.
                const size_t keep = m_delimiter.size() - 1;
                if (m_pending.size() > keep) {
                    m_pending.erase(0, m_pending.size() - keep);
                }
                return false;
            }
            m_pending.erase(0, at + m_delimiter.size());
            m_state = State::kAfterBoundary;
            return true;
        }
        case State::kAfterBoundary:
            // Two bytes decide what follows a delimiter: "--" closes the body, CR LF starts
            // another part, and anything else fails.
            if (m_pending.size() < 2) {
                return false;
            }
            if (m_pending.compare(0, 2, "--") == 0) {
                m_state = State::kDone;
                m_pending.clear();
                return false;
            }
            if (m_pending.compare(0, 2, "\r\n") != 0) {
                m_state = State::kFailed;
                return false;
            }
            m_pending.erase(0, 2);
            m_state = State::kHead;
            return true;
        case State::kHead: {
            // parseHead gets the head up to and including its last CR LF, so every line ends in CR
            // LF. Erasing end + 4 also drops the blank line.
            const size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // Without a blank line yet, decoding waits for more bytes and fails only once more
                // than kMaxPartHead bytes are pending.
                if (m_pending.size() > kMaxPartHead) {
                    m_state = State::kFailed;
                }
                return false;
            }
            if (end > kMaxPartHead || !parseHead(std::string_view(m_pending).substr(0, end + 2))) {
                m_state = State::kFailed;
                return false;
            }
            m_pending.erase(0, end + 4);
            m_state = State::kData;
            return true;
        }
        case State::kData: {
            const size_t at = m_pending.find(m_delimiter);
            if (at == std::string::npos) {
                // This holds back bytes as in the preamble, but the rest goes to the sink as data.
                // For example, 100 pending bytes with a 7-byte delimiter hand on 94 and keep 6.
                const size_t keep = m_delimiter.size() - 1;
                if (m_pending.size() > keep) {
                    const size_t ready = m_pending.size() - keep;
                    m_sink.onPartData(m_pending.data(), ready);
                    m_pending.erase(0, ready);
                }
                return false;
            }
            // The CR LF before the boundary belongs to the delimiter, not to the part's data.
            if (at > 0) {
                m_sink.onPartData(m_pending.data(), at);
            }
            m_sink.onPartEnd();
            m_pending.erase(0, at + m_delimiter.size());
            m_state = State::kAfterBoundary;
            return true;
        }
        case State::kDone:
        case State::kFailed:
            return false;
    }
    return false;
}

// Lines other than Content-Disposition are ignored. A missing name or filename stays empty, and a
// later Content-Disposition line overwrites the names an earlier one found.
bool MultipartDecoder::parseHead(std::string_view head) {
    std::string fieldName;
    std::string fileName;
    bool disposition = false;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        if (startsWithNoCase(line, "Content-Disposition:")) {
            // 20 is the length of "Content-Disposition:".
            const std::string_view value = line.substr(20);
            if (!startsWithNoCase(trim(value), "form-data")) {
                return false;
            }
            disposition = true;
            findParameter(value, "name", fieldName);
            findParameter(value, "filename", fileName);
        }
    }
    if (!disposition) {
        return false;
    }
    m_sink.onPartBegin(fieldName, fileName);
    return true;
}

}  // namespace httpev

/*
 * Decodes percent-escaped text and form-encoded fields, and maps file names to MIME types by
 * extension. percentDecode and getFormVariable share one decoder that differs only in whether '+'
 * becomes a blank. getFormVariable splits the text into '&'-separated pairs and decodes only the
 * value of the pair whose key matches.
 */
#include <strings.h>

#include <cstring>

#include "HttpEv.h"

namespace httpev {

namespace {

// Gives 0..15 for a hex digit of either case, or -1 so that the caller rejects the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// On false, out keeps the bytes decoded before the bad escape. An escape needs two characters
// after '%': "%4" (size 2) fails at i=0 because 0+2 >= 2, while "%41" yields 'A'.
bool decode(std::string_view text, bool plusIsBlank, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += plusIsBlank && c == '+' ? ' ' : c;
        }
    }
    return true;
}

}  // namespace

bool percentDecode(std::string_view text, std::string& out) { return decode(text, false, out); }

bool getFormVariable(std::string_view text, std::string_view name, std::string& value,
                     size_t maxLength) {
    // Stops at the first key equal to name, ASCII case ignored, even when that pair's value fails;
    // later pairs of that name are never looked at. Example: "a=1&B=x+y%21" with name "b" gives "x
    // y!".
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // On the last pair there is no '&', so the whole rest is dropped and the loop ends.
        text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
        const size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        if (key.size() != name.size() || strncasecmp(key.data(), name.data(), name.size()) != 0) {
            continue;
        }
        std::string decoded;
        const std::string_view raw =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (!decode(raw, true, decoded) || decoded.size() >= maxLength) {
            return false;
        }
        value = decoded;
        return true;
    }
    return false;
}

const char* mimeTypeOf(std::string_view fileName) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "application/javascript"},
        {".mjs", "application/javascript"},
        {".json", "application/json"},
        {".txt", "text/plain"},
        {".xml", "text/xml"},
        {".csv", "text/csv"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".ps", "video/mp2p"},
        {".mpg", "video/mpeg"},
        {".mpeg", "video/mpeg"},
        {".ts", "video/mp2t"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".flv", "video/x-flv"},
        {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".aac", "audio/aac"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    };
    // The extension starts at the last dot after the last '/', so "v1.2/readme" has none, and
    // "a.tar.GZ" gives ".GZ", matched to application/gzip.
    const size_t slash = fileName.find_last_of('/');
    const std::string_view base =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = base.substr(dot);
        for (const auto& entry : kTypes) {
            if (extension.size() == strlen(entry.extension) &&
                strncasecmp(extension.data(), entry.extension, extension.size()) == 0) {
                return entry.type;
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace httpev

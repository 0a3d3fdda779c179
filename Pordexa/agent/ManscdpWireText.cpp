/*
 * Converts MANSCDP bodies between UTF-8 and GB18030 with iconv. Outgoing text is converted
 * strictly and kept unchanged when that fails. Incoming bodies are first checked for a GB-family
 * XML declaration and for valid UTF-8, and only converted when needed, with bad bytes replaced. If
 * a conversion cannot run, both directions return the input bytes as they are.
 */
#include "ManscdpWireText.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <string_view>

#include "StringUtil.h"

namespace gbt {

namespace {

constexpr const char* kWireCharset = "GB18030";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
/// How far into a body its declaration may end.
constexpr size_t kDeclarationWindow = 256;

/// out := text converted with iconv. With replaceInvalid, a byte that starts no valid
/// sequence becomes U+FFFD and the conversion goes on; without it, such a byte fails.
bool convert(const char* from, const char* to, const char* text, size_t length, bool replaceInvalid,
             std::string& out) {
    // iconv_open takes the target charset first and the source charset second.
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    out.clear();
    // Reserves half again the input length, because one character can take more bytes in the
    // target encoding than in the source.
    out.reserve(length + length / 2);
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    bool ok = true;
    while (inLeft > 0) {
        char buffer[1024];
        char* next = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(converter, &in, &inLeft, &next, &outLeft);
        out.append(buffer, static_cast<size_t>(next - buffer));
        // A result other than -1 means all input was consumed, so the loop ends. E2BIG only means
        // the 1024-byte buffer is full: the converted bytes were appended above, so the loop goes
        // on with a fresh buffer.
        if (result != static_cast<size_t>(-1) || errno == E2BIG) {
            continue;
        }
        // EILSEQ is an invalid sequence and EINVAL a sequence cut off at the end of the input.
        // Only these two can be replaced; any other error, or any error in strict mode, fails and
        // leaves a partial result in out.
        if ((errno != EILSEQ && errno != EINVAL) || !replaceInvalid) {
            ok = false;
            break;
        }
        out += kReplacement;
        // Skips exactly one byte, so a bad multi-byte sequence may produce several replacement
        // characters.
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return ok;
}

/// The encoding named by the body's XML declaration, "" when there is none.
std::string declaredEncoding(const char* body, size_t length) {
    // Only the first 256 bytes are searched, so a declaration that ends later counts as none.
    std::string_view text(body, length < kDeclarationWindow ? length : kDeclarationWindow);
    size_t start = text.find("<?xml");
    size_t end = text.find("?>");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return {};
    }
    std::string_view declaration = text.substr(start, end - start);
    size_t name = declaration.find("encoding");
    if (name == std::string_view::npos) {
        return {};
    }
    size_t quote = declaration.find_first_of("\"'", name);
    if (quote == std::string_view::npos) {
        return {};
    }
    // The closing quote must match the opening one. For <?xml version="1.0" encoding="GBK"?>, the
    // first quote after "encoding" opens GBK, so the result is "GBK".
    size_t close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) {
        return {};
    }
    return std::string(declaration.substr(quote + 1, close - quote - 1));
}

bool isGbFamily(const std::string& encoding) {
    for (const char* name : {"GB2312", "GBK", "GB18030"}) {
        // The names must match exactly, ignoring case: "gbk" matches, but "GB_2312" does not.
        if (strcasecmp(encoding.c_str(), name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isValidUtf8(const char* text, size_t length) {
    std::string_view rest(text, length);
    while (!rest.empty()) {
        // A length of zero marks an invalid or incomplete character; an empty input is valid.
        const size_t n = comn::utf8CharacterLength(rest);
        if (n == 0) {
            return false;
        }
        rest.remove_prefix(n);
    }
    return true;
}

std::string toWireText(const char* text, size_t length) {
    if (text == nullptr || length == 0) {
        return {};
    }
    std::string wire;
    // Strict mode: any invalid UTF-8, or a failure to open the converter, returns the input bytes
    // unchanged.
    if (!convert("UTF-8", kWireCharset, text, length, false, wire)) {
        return std::string(text, length);
    }
    return wire;
}

std::string fromWireText(const char* body, size_t length) {
    if (body == nullptr || length == 0) {
        return {};
    }
    // A declared GB name always forces conversion. A body declaring UTF-8 or nothing is kept only
    // if its bytes are valid UTF-8; otherwise it is still read as GB18030.
    if (!isGbFamily(declaredEncoding(body, length)) && isValidUtf8(body, length)) {
        return std::string(body, length);
    }
    std::string text;
    if (!convert(kWireCharset, "UTF-8", body, length, true, text)) {
        // Reached only if the converter cannot be opened or iconv reports some other error;
        // replacement mode handles invalid bytes itself.
        return std::string(body, length);
    }
    return text;
}

}  // namespace gbt

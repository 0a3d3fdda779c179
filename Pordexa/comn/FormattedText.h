#pragma once

#include <cstdarg>
#include <memory>

namespace detail {

/// printf-style text built in a 1024-byte buffer of the object itself, or, when
/// the text and its NUL do not fit there, in one heap block of exactly their size.
/// An object is used by one thread; the log keeps one on the stack per message.
class FormattedText {
public:
    static constexpr int kLocalSize = 1024;

    FormattedText() = default;
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    /// Formats the arguments; args itself is not consumed (each pass works on a
    /// copy). False when the format is null or the formatter reports an error;
    /// the text is empty then.
    bool format(const char* format, va_list args);
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// The NUL-terminated text; valid until the next format or the object's end.
    const char* text() const { return text_; }
    int length() const { return length_; }

private:
    char local_[kLocalSize];
    std::unique_ptr<char[]> heap_;
    const char* text_ = "";
    int length_ = 0;
};

}  // namespace detail

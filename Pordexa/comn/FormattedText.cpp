/*
 * Formats printf-style text in up to two passes. The first pass writes into the object's own
 * buffer and measures the result; when the text fits, that buffer is the result. Otherwise a heap
 * block of exactly length plus one bytes takes a second pass. print is the variadic front end to
 * format.
 */
#include "FormattedText.h"

#include <cstdio>
#include <new>

namespace detail {

bool FormattedText::format(const char* format, va_list args) {
    // Reset first, so every failed call leaves an empty text and no heap block from an earlier
    // call.
    text_ = "";
    length_ = 0;
    heap_.reset();
    if (format == nullptr) {
        return false;
    }
    va_list firstPass;
    va_copy(firstPass, args);
    int length = std::vsnprintf(local_, sizeof(local_), format, firstPass);
    va_end(firstPass);
    if (length < 0) {
        return false;
    }
    // vsnprintf reports the full length even when it truncates: 1024 characters need 1025 bytes,
    // so the text is redone on the heap.
    if (length < kLocalSize) {
        text_ = local_;
        length_ = length;
        return true;
    }
    size_t size = static_cast<size_t>(length) + 1;
    heap_.reset(new (std::nothrow) char[size]);
    if (!heap_) {
        return false;
    }
    va_list secondPass;
    va_copy(secondPass, args);
    std::vsnprintf(heap_.get(), size, format, secondPass);
    va_end(secondPass);
    text_ = heap_.get();
    length_ = length;
    return true;
}

bool FormattedText::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool formatted = this->format(format, args);
    va_end(args);
    return formatted;
}

}  // namespace detail

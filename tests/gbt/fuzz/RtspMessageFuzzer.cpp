// libFuzzer entry for the MANSRTSP bodies of INFO requests: every input is one body
// (not NUL-terminated) read as the agent reads it, with its range and scale.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mansrtsp.h"
#include "RtspMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gbt::RtspMessage message;
    if (!message.parse(reinterpret_cast<const char*>(data), static_cast<int>(size))) {
        return 0;
    }
    int64_t start = 0;
    int64_t end = 0;
    gbt::Mansrtsp::parseRange(message, start, end);
    double scale = 1;
    gbt::Mansrtsp::parseScale(message, scale);
    message.getContentLength();
    message.toString();
    return 0;
}

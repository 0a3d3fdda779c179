/*
 * swap moves filling to the other buffer and empties it; clear empties both.
 */
#include "ByteBufferPair.h"

namespace av {

void ByteBufferPair::swap() {
    filling = &other();
    filling->clear();
}

void ByteBufferPair::clear() {
    first.clear();
    second.clear();
}

}  // namespace av

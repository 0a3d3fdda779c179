/*
 * Empties the buffer, keeping its block and a leading zero byte.
 */
#include "MediaByteBuffer.h"

void ByteBuffer::clear() {
    size = 0;
    if (data != nullptr) {
        data[0] = 0;
    }
}

/*
 * Splits an Annex-B frame at its start codes and hands each unit to the callback, with only the
 * final one flagged as last. Each unit passes through NaluUtil::parseNalu first, and units it
 * rejects never reach the callback.
 */
#include "AnnexBUnits.h"

#include "NaluUtil.h"

namespace av {

namespace {

void emit(const uint8_t* unit, size_t size, bool last, const AnnexBUnits::UnitCallback& callback) {
    NalUnit nal;
    if (NaluUtil::parseNalu(unit, size, nal)) {
        callback(nal.data, static_cast<size_t>(nal.size), last);
    }
}

}  // namespace

void AnnexBUnits::forEach(const uint8_t* data, size_t size, const UnitCallback& callback) {
    if (data == nullptr || size == 0) {
        return;
    }
    if (!NaluUtil::isStartCode(data, size)) {
        callback(data, size, true);
        return;
    }
    size_t begin = 0;
    for (;;) {
        // The search starts 3 bytes in so that the start code the current unit begins with is not
        // found again.
        const int next = NaluUtil::findStartCode(data, size, begin + 3);
        if (next < 0) {
            break;
        }
        emit(data + begin, static_cast<size_t>(next) - begin, false, callback);
        begin = static_cast<size_t>(next);
    }
    // The bytes after the last start code found form the frame's last unit.
    emit(data + begin, size - begin, true, callback);
}

}  // namespace av

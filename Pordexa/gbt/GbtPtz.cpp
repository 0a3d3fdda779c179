// PTZ instructions: the 8-byte front-end control instruction carried by PTZCmd.
#include "GbtCodes.h"

namespace {

// Byte positions in the code; the zoom speed sits in the high four bits of byte 6, whose low four
// bits are kept.
enum PtzByte { kHead = 0, kCommand = 3, kData1 = 4, kData2 = 5, kZoomAndAddress = 6, kCheck = 7 };

enum PtzCommand {
    kStop = 0,
    kRight = 1,
    kLeft = 2,
    kDown = 4,
    kUp = 8,
    kZoomIn = 16,
    kZoomOut = 32,
    kFocusIrisStop = 64,
    kFocusFar = 65,
    kFocusNear = 66,
    kIrisOpen = 68,
    kIrisClose = 72,
    kPresetSet = 129,
    kPresetCall = 130,
    kPresetDelete = 131,
    kAuxOn = 140,
    kAuxOff = 141,
};

constexpr uint8_t kPtzHead = 0xA5;

void setZoomSpeed(GBT_PtzCode* code, uint8_t speed) {
    uint8_t& byte = code->bytes[kZoomAndAddress];
    // Only the high nibble changes and speed is cut to 0 to 15, so speed 0x2A stores 0xA there.
    byte = static_cast<uint8_t>(((speed & 0x0F) << 4) | (byte & 0x0F));
}

// Clears both data bytes and the zoom speed while keeping the low nibble of byte 6.
void clearMotion(GBT_PtzCode* code) {
    code->bytes[kData1] = 0;
    code->bytes[kData2] = 0;
    setZoomSpeed(code, 0);
}

// Commands whose one value lives in byte 4; usesData2 lists those in byte 5; gbtPtzSet and
// gbtPtzGet both use these lists, so they agree on where a value goes.
bool usesData1(int command) {
    return command == kRight || command == kLeft || command == kFocusFar || command == kFocusNear ||
           command == kAuxOn || command == kAuxOff;
}

bool usesData2(int command) {
    return command == kDown || command == kUp || command == kIrisOpen || command == kIrisClose ||
           command == kPresetSet || command == kPresetCall || command == kPresetDelete;
}

bool isZoom(int command) { return command == kZoomIn || command == kZoomOut; }

// -1 for any character that is not a hex digit, which gbtPtzParse skips.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void gbtPtzInit(GBT_PtzCode* code) {
    if (code == nullptr) {
        return;
    }
    *code = GBT_PtzCode{};
    code->bytes[kHead] = kPtzHead;
    gbtPtzCountCrc(code);
}

uint8_t gbtPtzCountCrc(GBT_PtzCode* code) {
    if (code == nullptr) {
        return 0;
    }
    // The check byte is the sum of bytes 0 to 6 modulo 256; a sum of 300 stores 44.
    unsigned sum = 0;
    for (int i = 0; i < kCheck; ++i) {
        sum += code->bytes[i];
    }
    code->bytes[kCheck] = static_cast<uint8_t>(sum);
    return code->bytes[kCheck];
}

int gbtPtzSet(GBT_PtzCode* code, int command, uint8_t value1, uint8_t value2) {
    if (code == nullptr) {
        return 0;
    }
    // Any command number is stored; one in none of the lists takes the last branch, which writes
    // both values.
    code->bytes[kCommand] = static_cast<uint8_t>(command);
    // Only the bytes the command uses are written; the other bytes keep earlier values.
    if (command == kStop || command == kFocusIrisStop) {
        clearMotion(code);
    } else if (usesData1(command)) {
        code->bytes[kData1] = value1;
    } else if (usesData2(command)) {
        code->bytes[kData2] = value1;
    } else if (isZoom(command)) {
        // value2 is unused for zoom and for the one-value commands.
        setZoomSpeed(code, value1);
    } else {
        code->bytes[kData1] = value1;
        code->bytes[kData2] = value2;
    }
    gbtPtzCountCrc(code);
    return 1;
}

void gbtPtzSetPtz(GBT_PtzCode* code, int command, uint8_t speed) {
    if (code == nullptr) {
        return;
    }
    code->bytes[kCommand] = static_cast<uint8_t>(command);
    // Unlike gbtPtzSet, preset, aux and unlisted commands get the command byte but no value.
    if (command == kRight || command == kLeft || command == kFocusFar || command == kFocusNear) {
        code->bytes[kData1] = speed;
    } else if (command == kDown || command == kUp || command == kIrisOpen ||
               command == kIrisClose) {
        code->bytes[kData2] = speed;
    } else if (isZoom(command)) {
        setZoomSpeed(code, speed);
    }
    gbtPtzCountCrc(code);
}

void gbtPtzSetStop(GBT_PtzCode* code) {
    if (code == nullptr) {
        return;
    }
    code->bytes[kCommand] = kStop;
    clearMotion(code);
    gbtPtzCountCrc(code);
}

void gbtPtzSetFiStop(GBT_PtzCode* code) {
    if (code == nullptr) {
        return;
    }
    code->bytes[kCommand] = kFocusIrisStop;
    clearMotion(code);
    gbtPtzCountCrc(code);
}

void gbtPtzSetPreset(GBT_PtzCode* code, int command, uint8_t preset) {
    if (code == nullptr) {
        return;
    }
    // A command outside the three preset commands leaves the code as it was, apart from
    // recomputing the check byte.
    if (command == kPresetSet || command == kPresetCall || command == kPresetDelete) {
        code->bytes[kCommand] = static_cast<uint8_t>(command);
        code->bytes[kData2] = preset;
    }
    gbtPtzCountCrc(code);
}

void gbtPtzSetAux(GBT_PtzCode* code, int command, uint8_t aux) {
    if (code == nullptr) {
        return;
    }
    if (command == kAuxOn || command == kAuxOff) {
        code->bytes[kCommand] = static_cast<uint8_t>(command);
        code->bytes[kData1] = aux;
    }
    gbtPtzCountCrc(code);
}

int gbtPtzGet(const GBT_PtzCode* code, int* command, uint8_t* value1, uint8_t* value2) {
    if (code == nullptr) {
        return 0;
    }
    int current = code->bytes[kCommand];
    if (command != nullptr) {
        *command = current;
    }
    // Stop commands report no values; value1 and value2 are not written.
    if (current == kStop || current == kFocusIrisStop) {
        return 1;
    }
    if (usesData1(current)) {
        if (value1 != nullptr) *value1 = code->bytes[kData1];
    } else if (usesData2(current)) {
        if (value1 != nullptr) *value1 = code->bytes[kData2];
    } else if (isZoom(current)) {
        // The zoom speed comes back from the high nibble, 0 to 15.
        if (value1 != nullptr) *value1 = static_cast<uint8_t>(code->bytes[kZoomAndAddress] >> 4);
    } else {
        if (value1 != nullptr) *value1 = code->bytes[kData1];
        if (value2 != nullptr) *value2 = code->bytes[kData2];
    }
    return 1;
}

int gbtPtzMake(const GBT_PtzCode* code, char* text, int size) {
    static const char digits[] = "0123456789ABCDEF";
    constexpr int kDigits = 2 * static_cast<int>(sizeof(code->bytes));
    // Needs room for 16 hex digits plus a NUL; otherwise 0 is returned and text is not written.
    if (code == nullptr || text == nullptr || size < kDigits + 1) {
        return 0;
    }
    // Upper-case digits, high nibble first, so byte 0x3C gives "3C".
    for (uint8_t byte : code->bytes) {
        *text++ = digits[byte >> 4];
        *text++ = digits[byte & 0x0F];
    }
    *text = '\0';
    return kDigits;
}

int gbtPtzParse(GBT_PtzCode* code, const char* text, int length) {
    constexpr int kDigits = 2 * static_cast<int>(sizeof(code->bytes));
    // length is only checked to be at least 16; a NUL inside the first 16 characters stops the
    // loop early.
    if (code == nullptr || text == nullptr || length < kDigits) {
        return 0;
    }
    for (int i = 0; i < static_cast<int>(sizeof(code->bytes)); ++i) {
        const char* pair = text + 2 * i;
        if (pair[0] == '\0' || pair[1] == '\0') {
            break;  // the text ends early, whatever length said
        }
        int high = hexValue(pair[0]);
        int low = hexValue(pair[1]);
        // A pair with a non-hex character leaves that byte as it was; the check byte is taken as
        // read, and 1 is returned either way.
        if (high >= 0 && low >= 0) {
            code->bytes[i] = static_cast<uint8_t>(high << 4 | low);
        }
    }
    return 1;
}

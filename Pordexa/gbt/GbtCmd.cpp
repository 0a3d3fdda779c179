// Filling and answering the MANSCDP command header record.

#include <cstring>
#include <string>
#include <string_view>

#include "GbtEncoder.h"
#include "GbtNames.h"
#include "TextField.h"

namespace {

using gbt::copyText;

// The body a fresh response points at: a static empty text, so the pointer stays valid after the
// call returns, while bodyLength 0 gives its length.
const char kEmptyBody[] = "";

}  // namespace

extern "C" {

// Sets the header fields and zeroes bodyElement. body and bodyLength are left as they were. A null
// cmd does nothing.
void gbtCmdInit(GBT_Cmd* cmd, int type, int sn, const char* cmdType, const char* deviceId) {
    if (cmd == nullptr) {
        return;
    }
    cmd->type = type;
    cmd->sn = sn;
    copyText(cmd->cmdType, cmdType);
    copyText(cmd->deviceId, deviceId);
    std::memset(cmd->bodyElement, 0, sizeof(cmd->bodyElement));
}

int gbtCmdIsCmdType(const GBT_Cmd* cmd, const char* cmdType) {
    if (cmd == nullptr || cmdType == nullptr) {
        return 0;
    }
    // strnlen stops at the field's size, so a cmdType that fills its field without a NUL is still
    // read in bounds. The match is exact: "Catalog" does not match "CatalogX".
    std::string_view stored(cmd->cmdType, strnlen(cmd->cmdType, sizeof(cmd->cmdType)));
    return stored == cmdType ? 1 : 0;
}

void gbtCmdMakeResponse(const GBT_Cmd* request, GBT_Cmd* response) {
    if (request == nullptr || response == nullptr) {
        return;
    }
    *response = *request;
    response->type = GBT_CMD_RESPONSE;
    response->body = kEmptyBody;
    response->bodyLength = 0;
}

int gbtCmdMakeErrorResult(const GBT_Cmd* request, GBT_Cmd* response, char* buffer, int size) {
    if (request == nullptr || response == nullptr) {
        return 0;
    }
    *response = *request;
    response->type = GBT_CMD_RESPONSE;
    GBT_Cmd encoded = *response;
    std::string body;
    // The Result body is encoded from a copy, so response keeps the request's body until the
    // buffer check below passes.
    gbt::encodeManscdp<int>(body, encoded, 0, gbt::encodeResult);
    // The encoded body must be shorter than size. No NUL is written after it; its length goes in
    // bodyLength. On failure 0 is returned, and response is the typed copy with the request's
    // body.
    if (buffer == nullptr || size <= 0 || body.size() >= static_cast<size_t>(size)) {
        return 0;
    }
    std::memcpy(buffer, body.data(), body.size());
    response->body = buffer;
    response->bodyLength = static_cast<int32_t>(body.size());
    return response->bodyLength;
}

}  // extern "C"

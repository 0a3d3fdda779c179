#pragma once

// Media directions of a session description and the small helpers of the
// device's answers. Directions are the numbers of av::MediaDirection: 0 inactive,
// 1 recvonly, 2 sendonly, 3 sendrecv. No state; any thread.

#include <string>

#include "SdpAttributes.h"

/// 1 when "recvonly" is present, else 2 for "sendonly", else 0 for "inactive",
/// else 3 (sendrecv, also when no direction is given).
int sdpGetDirection(const SdpAttributes& attributes);

/// Removes "recvonly", "sendrecv", "sendonly" and "inactive".
void sdpRemoveDirection(SdpAttributes& attributes);

/// "sendrecv", "recvonly", "sendonly" or "inactive"; "" for any other value.
const char* sdpDirectionName(int direction);

/// The direction attribute of an answer: 1 "recvonly", 2 "sendonly", 3 "sendrecv";
/// "" for any other value (0 included: an answer then names no direction).
const char* sdpAnswerDirectionName(int direction);

/// The direction that mirrors an offer's: 1 and 2 swap, any other value stays.
int sdpReverseDirection(int direction);

/// The setup attribute that answers the offered one: "passive" and "active" swap,
/// any other text (empty, "actpass" ...) is returned unchanged.
std::string sdpAnswerSetup(const std::string& offered);

/// The attributes of an answer's TCP medium, to follow its m= line (RFC 4145):
/// "a=setup:" with sdpAnswerSetup of the offered setup, then "a=connection:new",
/// each ended by CR LF; "" when the offer names no setup.
std::string sdpAnswerTcpLines(const std::string& offeredSetup);

/// The payload type of a codec name (exact): "PCMU" 0, "PCMA" 8, "H264" 98, else 96.
int sdpPayloadType(const std::string& codec);

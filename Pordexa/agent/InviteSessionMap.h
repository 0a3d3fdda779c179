#pragma once

#include "DialogRecordMap.h"
#include "InviteSession.h"

namespace gbt {

using InviteSessionPtr = std::shared_ptr<InviteSession>;

/// The SIP agent's INVITE dialogs by handle (see DialogRecordMap for the lookups).
class InviteSessionMap : public DialogRecordMap<InviteHandle, InviteSession> {};

}  // namespace gbt

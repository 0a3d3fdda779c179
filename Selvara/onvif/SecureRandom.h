#pragma once

#include <string>

// Unpredictable message ids for the protocol. Their bytes come from the runtime's
// source (comn::randomBytes), never from rand(), so that a peer cannot guess them.
// Any thread.
namespace onvif {

/// A random (version 4) UUID as "urn:uuid:" and 36 lower-case characters; empty
/// when no unpredictable bytes could be had.
std::string makeUuidUrn();

}  // namespace onvif

#pragma once

#include <cstddef>
#include <string>

// Unpredictable values for the protocol: digest nonces and message ids. They come
// from OpenSSL's generator, never from rand(), so that a peer cannot guess them.
// Any thread.
namespace onvif {

/// count random bytes into out; false (out emptied) when the generator fails.
bool secureRandomBytes(size_t count, std::string& out);

/// A random (version 4) UUID as "urn:uuid:" and 36 lower-case characters; empty
/// when the generator fails.
std::string makeUuidUrn();

}  // namespace onvif

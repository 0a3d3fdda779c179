#pragma once

#include <cstddef>

namespace comn {

/// Fills out with length unpredictable bytes, for what names or guards something on the
/// wire: SIP tags, Call-IDs and branches, digest secrets and nonces, WS-Security nonces.
/// They come from the kernel's generator (getrandom, asked again when a signal
/// interrupts it or it gives fewer), else from reading device (a sandbox may refuse
/// the call and leave the device). Where neither gives them all, the rest comes from
/// the clocks and a counter: bytes that differ from call to call but that an observer
/// could foretell, so the caller learns it and may refuse them for a secret; the log
/// says so in one error line, naming why each source failed, when the first such draw
/// comes (again after a draw that had every byte). Never throws; any thread.
/// @return true when every byte came from the kernel or the device.
bool randomBytes(void* out, size_t length, const char* device = "/dev/urandom") noexcept;

}  // namespace comn

#pragma once

#include <cstdint>
#include <string>

#include "RtspMessage.h"

namespace gbt {

/// The standard MANSRTSP requests and the playback parameters of a message.
/// Operations without an object or state; any thread.
class Mansrtsp {
public:
    virtual ~Mansrtsp() = default;

    static RtspMessage makeRequest(const std::string& method);
    static RtspMessage makeResponse(int statusCode, const std::string& reason);

    /// PLAY with CSeq; Scale only when scale > 0; Range "npt=now-" for a start
    /// below 0, else "npt=<start>-" in whole seconds.
    static RtspMessage makePlay(int cseq, int64_t start, double scale);
    /// PLAY with CSeq and Scale.
    static RtspMessage makeScale(int cseq, double scale);
    /// PAUSE with CSeq and "PauseTime: now".
    static RtspMessage makePause(int cseq);
    /// TEARDOWN with CSeq.
    static RtspMessage makeTeardown(int cseq);

    /// Reads the Range header (name in any case) "npt=<start>-[<end>]" in seconds
    /// into milliseconds: start stays for "now" or an empty start, end stays for an
    /// empty end; a part that is no number gives 0; values beyond the range of
    /// int64 are clamped. False, both untouched, without a Range header or when its
    /// value does not begin with "npt=" (in any case).
    static bool parseRange(const RtspMessage& message, int64_t& start, int64_t& end);

    /// The Scale header (name in any case) as a decimal number; false, scale
    /// untouched, without one or when its value is no finite number.
    static bool parseScale(const RtspMessage& message, double& scale);
};

}  // namespace gbt

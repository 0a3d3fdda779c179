// libFuzzer entry for the readers of camera answers and discovery datagrams,
// which anyone on the local network can send. The input is read as it comes and
// also inside the frame of a SOAP answer to our probe, so that the fuzzer
// reaches the readers without having to invent the envelope first.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OnvifReplies.h"

namespace {

constexpr char kMessageId[] = "urn:uuid:0";

void readAll(const std::string& text) {
    std::vector<onvif::ProbeMatch> matches;
    onvif::OnvifReplies::readProbeMatches(text.data(), text.size(), kMessageId, matches);
    tinyxml2::XMLDocument answer;
    answer.Parse(text.data(), text.size());
    std::string value;
    onvif::OnvifReplies::readFault(answer, value);
    onvif::OnvifReplies::readMediaAddress(answer, value);
    onvif::OnvifReplies::readFirstProfileToken(answer, value);
    onvif::OnvifReplies::readStreamUri(answer, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    readAll(input);
    readAll(std::string("<s:Envelope><s:Header><a:RelatesTo>") + kMessageId +
            "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>" + input +
            "</d:ProbeMatch></d:ProbeMatches><MediaUri><Uri>" + input +
            "</Uri></MediaUri><Capabilities><Media>" + input + "</Media></Capabilities>" + input +
            "</s:Body></s:Envelope>");
    return 0;
}

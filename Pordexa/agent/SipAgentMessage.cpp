// MANSCDP over SIP MESSAGE: out-of-dialog requests from the platform, answered at
// once and handed to the sink, and the MESSAGEs the device sends.

#include <strings.h>

#include <cctype>
#include <cstring>

#include "CLog.h"
#include "GbtXml.h"
#include "ManscdpWireText.h"
#include "OSipString.h"
#include "OSipUtil.h"
#include "SipAgent.h"
#include "SipMessageReader.h"
#include "StringUtil.h"

namespace gbt {

namespace {

// Content-Type of the MANSCDP MESSAGEs sent through sendManscdp.
constexpr const char* kManscdpType = "Application/MANSCDP+xml";

// True only for non-empty text in which every character passes isalnum; for example "abc123"
// passes, while "a@b", "" and null fail.
bool isLettersAndDigits(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        // The cast to unsigned char keeps high-bit characters from reaching isalnum as negative
        // values.
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

bool SipAgent::isFromPlatform(const sipua::Event& event) {
    // The address the datagram came from: whatever the request says of itself (its Via's
    // host or received=) is the sender's own word. The rule is read whole, as it is
    // written: the setting and the platform's address under one lock.
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty source address fails unless any source is accepted.
    return m_acceptAnySource || (!event.sourceIp.empty() && event.sourceIp == m_serverIp);
}

// The result of building the answer is not checked; the send runs in every case.
void SipAgent::answerMessage(int tid, int status) {
    StackLock stack(m_context);
    sipua::Message answer;
    m_context.buildMessageAnswer(tid, status, answer);
    m_context.sendMessageAnswer(tid, status, std::move(answer));
}

std::string SipAgent::targetUri(const char* id) {
    std::lock_guard<std::mutex> lock(m_lock);
    // An ID that came from the wire goes into a URI only when it cannot change the
    // URI's shape; the configured server ID is the operator's own text.
    const bool configured = id != nullptr && !m_serverId.empty() && m_serverId == id;
    if (!configured && !isLettersAndDigits(id)) {
        return {};
    }
    return comn::format("<sip:%s@%s:%d>", id, m_serverIp.c_str(), static_cast<int>(m_serverPort));
}

// command.body points into text, so text must live as long as command; onManscdpMessage keeps both
// in one scope.
bool SipAgent::parseCommand(const osip_message_t* message, tinyxml2::XMLDocument& document,
                            GBT_Cmd& command, std::string& text) {
    const char* body = nullptr;
    int length = 0;
    SipMessageReader::firstBody(message, body, length);
    // No body, or a body of length zero, counts as a parse failure.
    if (length <= 0) {
        return false;
    }
    text = fromWireText(body, static_cast<size_t>(length));
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    command.body = text.c_str();
    command.bodyLength = static_cast<int32_t>(text.size());
    return decodeCmdHead(document, &command);
}

void SipAgent::setBody(osip_message_t* message, const char* contentType, const std::string& body) {
    osip_message_set_content_type(message, contentType);
    osip_message_set_body(message, body.data(), body.size());
}

// ---- incoming --------------------------------------------------------------------------

void SipAgent::onMessageNew(const sipua::Event& event) {
    const osip_message_t* request = event.request.get();
    const char* method = request != nullptr ? request->sip_method : nullptr;
    // Method names are compared without regard to case; any other method, or a request with no
    // method, gets a plain 200.
    if (method != nullptr && strcasecmp(method, "MESSAGE") == 0) {
        onManscdpMessage(event);
    } else if (method != nullptr && strcasecmp(method, "OPTIONS") == 0) {
        onOptionsMessage(event);
    } else if (method != nullptr && strcasecmp(method, "REGISTER") == 0) {
        onRegisterMessage(event);
    } else {
        answerMessage(event.tid, 200);
    }
}

void SipAgent::onOptionsMessage(const sipua::Event& event) { answerMessage(event.tid, 200); }

void SipAgent::onRegisterMessage(const sipua::Event& event) { answerMessage(event.tid, 200); }

void SipAgent::onManscdpMessage(const sipua::Event& event) {
    const osip_message_t* request = event.request.get();
    if (request == nullptr) {
        return;
    }
    // Only the platform's MESSAGEs get 200 and reach the sink; any other source gets 403.
    if (!isFromPlatform(event)) {
        answerMessage(event.tid, 403);
        return;
    }
    // The platform counts an answer later than a second as a failure: 200 first.
    answerMessage(event.tid, 200);
    SipAgentSink* sink = m_sink;
    // With no sink, the 200 has already gone and the request is dropped.
    if (sink == nullptr) {
        return;
    }
    if (SipMessageReader::isManscdp(request)) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        GBT_Cmd command{};
        std::string text;
        if (!parseCommand(request, document, command, text)) {
            CLog::warning("bad mancsdp.\n");
            return;
        }
        std::string response;
        // A reply goes out only when onCommand returns true, and it is sent to the command's
        // deviceId.
        if (sink->onCommand(&document, &command, &response)) {
            sendManscdp(command.deviceId, response.c_str(), static_cast<int>(response.size()));
        }
        return;
    }
    // Bodies that are not MANSCDP go to the sink unparsed, together with the sender's user part.
    sip::OSipString contentType;
    sip::OSipUtil::getContentType(request, contentType);
    const char* body = nullptr;
    int length = 0;
    SipMessageReader::firstBody(request, body, length);
    std::string user = SipMessageReader::fromUser(request);
    sink->onMessage(user.c_str(), contentType.c_str(), body, length);
}

// ---- outgoing --------------------------------------------------------------------------

int SipAgent::sendRequest(const char* method, const char* target, const char* contentType,
                          const char* body, int length) {
    const bool withBody = body != nullptr && length > 0;
    std::string text;
    if (withBody) {
        // MANSCDP bodies are converted with toWireText; other types are sent byte for byte.
        text = SipMessageReader::isManscdpType(contentType)
                   ? toWireText(body, static_cast<size_t>(length))
                   : std::string(body, static_cast<size_t>(length));
    }
    std::string from = getConnectionUrl();
    StackLock stack(m_context);
    sipua::Message request;
    if (m_context.buildMessageRequest(request, method, target, from.c_str(), nullptr) != 0 ||
        request == nullptr) {
        return 0;
    }
    if (withBody) {
        // A null content type is set as an empty string.
        setBody(request.get(), contentType != nullptr ? contentType : "", text);
    }
    // Returns what sendMessageRequest gives, or 0 on a build failure; sendKeepalive treats zero or
    // less as a beat that failed.
    return m_context.sendMessageRequest(std::move(request));
}

int SipAgent::sendManscdp(const char* targetId, const std::string& body) {
    return sendManscdp(targetId, body.c_str(), static_cast<int>(body.size()));
}

int SipAgent::sendManscdp(const char* targetId, const char* body, int length) {
    std::string target = targetUri(targetId);
    if (target.empty()) {
        return 0;
    }
    return sendRequest("MESSAGE", target.c_str(), kManscdpType, body, length);
}

int SipAgent::sendCommand(const GBT_Cmd* command) {
    if (command == nullptr) {
        return 0;
    }
    // strnlen stops at the end of the array, so an ID that fills the whole field without a
    // terminator is read no further than the field.
    std::string deviceId(command->deviceId, strnlen(command->deviceId, sizeof command->deviceId));
    const char* body = command->body;
    return sendManscdp(deviceId.c_str(), body,
                       body != nullptr ? static_cast<int>(strlen(body)) : 0);
}

}  // namespace gbt

// The device agent's DeviceControl commands: each is read into its record and handed
// to the application; recording, guard, alarm and home-position commands are answered
// with a Result.

#include <cstring>

#include "CGbtDeviceAgent.h"
#include "GbtDecoder.h"

namespace gbt {

namespace {

/// What a control command's answer is: none, or a Response with Result OK or ERROR.
enum class Reply { None, Ok, Error };

Reply resultOf(bool ok) { return ok ? Reply::Ok : Reply::Error; }

using Control = Reply (*)(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
                          const GBT_Cmd& request, int id);

Reply ptzCmd(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
             const GBT_Cmd& request, int id) {
    GBT_PtzCmd ptz{};
    decodePtzCmd(document, &ptz);
    handler.ptzCmd(id, request.deviceId, &ptz);
    return Reply::None;
}

Reply teleBoot(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
               const GBT_Cmd& request, int id) {
    char text[GBT_TEXT_SIZE] = {};
    decodeTeleBoot(document, text);
    handler.TeleBoot(id, request.deviceId, text);
    return Reply::None;
}

Reply recordCmd(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
                const GBT_Cmd& request, int id) {
    int value = 0;
    // A word the table does not know is no order to stop recording.
    if (!decodeRecordCmd(document, &value)) {
        return Reply::Error;
    }
    return resultOf(handler.recordCmd(id, &request, &value));
}

Reply guardCmd(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
               const GBT_Cmd& request, int id) {
    int value = 0;
    // A word the table does not know is no order to arm the guard.
    if (!decodeGuardCmd(document, &value)) {
        return Reply::Error;
    }
    return resultOf(handler.guardCmd(id, &request, &value));
}

Reply alarmCmd(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
               const GBT_Cmd& request, int id) {
    char text[GBT_TEXT_SIZE] = {};
    decodeAlarmCmd(document, text);
    return resultOf(handler.alarmCmd(id, &request, text));
}

Reply dragZoom(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
               const GBT_Cmd& request, int id) {
    GBT_DragZoom zoom{};
    zoom.mode = std::strcmp(request.bodyElement, "DragZoomOut") == 0 ? 1 : 0;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root != nullptr) {
        decodeDragZoomArea(root->FirstChildElement(request.bodyElement), &zoom);
    }
    handler.dragZoom(id, request.deviceId, zoom.mode, &zoom);
    return Reply::None;
}

Reply homePosition(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument& document,
                   const GBT_Cmd& request, int id) {
    GBT_HomePosition home{};
    decodeHomePosition(document, &home);
    return resultOf(handler.setHomePosition(id, &request, &home));
}

Reply keyFrame(GbtDeviceMessageHandler& handler, const tinyxml2::XMLDocument&,
               const GBT_Cmd& request, int id) {
    handler.forceKeyFrame(id, request.deviceId);
    return Reply::None;
}

/// The commands by the name of the body's first element, in the order they are tried.
/// The key-frame command comes in several spellings (isIFrameCmd).
Control findControl(const char* element) {
    static const struct {
        const char* name;
        Control run;
    } kControls[] = {
        {"PTZCmd", ptzCmd},        {"TeleBoot", teleBoot},         {"RecordCmd", recordCmd},
        {"GuardCmd", guardCmd},    {"AlarmCmd", alarmCmd},         {"DragZoomIn", dragZoom},
        {"DragZoomOut", dragZoom}, {"HomePosition", homePosition},
    };
    for (const auto& row : kControls) {
        if (std::strcmp(element, row.name) == 0) {
            return row.run;
        }
    }
    return isIFrameCmd(element) ? keyFrame : nullptr;
}

/// The commands whose Result the platform waits for.
bool expectsResult(Control control) {
    return control == recordCmd || control == guardCmd || control == alarmCmd ||
           control == homePosition;
}

}  // namespace

bool CGbtDeviceAgent::onDeviceControl(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                      std::string& answer) {
    const Control control = findControl(request.bodyElement);
    if (control == nullptr) {
        return answerThroughHandler(request, answer);
    }
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        // No one can carry the command out; a platform waiting for its Result hears so.
        return expectsResult(control) && resultAnswer(request, false, answer);
    }
    const Reply reply = control(*handler, document, request, channelId(request));
    return reply != Reply::None && resultAnswer(request, reply == Reply::Ok, answer);
}

}  // namespace gbt

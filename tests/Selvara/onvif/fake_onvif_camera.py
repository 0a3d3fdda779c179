#!/usr/bin/python3
"""A fake ONVIF camera for the tests: a WS-Discovery responder and a SOAP 1.2
device and media service, on the standard library alone.

It answers a Probe sent to 239.255.255.250:3702 with a ProbeMatch naming its
device service, and answers GetCapabilities, GetProfiles and GetStreamUri (plus
the few calls a general ONVIF client makes first). Credentials are checked as a
camera would: a WS-UsernameToken password digest (--auth ws), HTTP digest
(--auth http) or none. The discovery socket is bound before the HTTP port
listens, so a listening port means the camera is ready; it also prints
"ready <device service address>". It serves until it is terminated. Each
request is logged to standard error, so a failing test can show it.
"""

import argparse
import base64
import hashlib
import http.server
import os
import re
import socket
import struct
import sys
import threading
import uuid
import xml.etree.ElementTree as ET

DISCOVERY_GROUP = "239.255.255.250"
DISCOVERY_PORT = 3702

NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
}
PASSWORD_DIGEST = ("http://docs.oasis-open.org/wss/2004/01/"
                   "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
            ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
            ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl"'
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
            ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
            ' xmlns:tt="http://www.onvif.org/ver10/schema"'
            ' xmlns:ter="http://www.onvif.org/ver10/error">'
            '<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>')


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def log(*parts):
    print("fake camera:", *parts, file=sys.stderr, flush=True)


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


class Camera:
    def __init__(self, args):
        self.args = args
        self.endpoint = "urn:uuid:" + str(uuid.uuid4())
        self.base = None  # http://host:port, known once the HTTP server listens
        self.profiles = [p for p in args.profiles.split(",") if p]

    def device_address(self):
        return self.base + "/onvif/device_service"

    def media_address(self):
        return self.base + "/onvif/media_service"

    # --- WS-Discovery ---------------------------------------------------------------

    def probe_match(self, probe):
        """The ProbeMatches answer to a Probe, or None when it is no Probe for us."""
        try:
            root = ET.fromstring(probe)
        except ET.ParseError:
            return None
        message_id = root.find("s:Header/a:MessageID", NS)
        body_probe = root.find("s:Body/d:Probe", NS)
        if message_id is None or body_probe is None:
            return None
        types = body_probe.find("d:Types", NS)
        wanted = (types.text or "").split() if types is not None else []
        if wanted and not any(t.endswith(":NetworkVideoTransmitter") or t.endswith(":Device")
                              or t in ("NetworkVideoTransmitter", "Device") for t in wanted):
            return None
        header = ("<a:MessageID>urn:uuid:{}</a:MessageID>"
                  "<a:RelatesTo>{}</a:RelatesTo>"
                  "<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
                  "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
                  "</a:Action>").format(uuid.uuid4(), escape(message_id.text or ""))
        body = ("<d:ProbeMatches><d:ProbeMatch>"
                "<a:EndpointReference><a:Address>{}</a:Address></a:EndpointReference>"
                "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
                "<d:Scopes>onvif://www.onvif.org/type/video_encoder "
                "onvif://www.onvif.org/name/{} onvif://www.onvif.org/hardware/Fake</d:Scopes>"
                "<d:XAddrs>{}</d:XAddrs>"
                "<d:MetadataVersion>1</d:MetadataVersion>"
                "</d:ProbeMatch></d:ProbeMatches>").format(
                    self.endpoint, escape(self.args.name),
                    escape(self.args.xaddrs or self.device_address()))
        return ENVELOPE.format(header=header, body=body).encode()

    def serve_discovery(self, sock):
        while True:
            data, sender = sock.recvfrom(65536)
            answer = self.probe_match(data)
            log("probe from", sender, "answered" if answer else "ignored")
            if answer is not None:
                sock.sendto(answer, sender)

    # --- SOAP -----------------------------------------------------------------------

    def username_token_ok(self, root):
        token = root.find("s:Header/wsse:Security/wsse:UsernameToken", NS)
        if token is None:
            return False
        user = token.findtext("wsse:Username", "", NS)
        password = token.find("wsse:Password", NS)
        nonce = token.findtext("wsse:Nonce", "", NS)
        created = token.findtext("wsu:Created", "", NS)
        if password is None or password.get("Type") != PASSWORD_DIGEST:
            return False
        try:
            nonce_bytes = base64.b64decode(nonce, validate=True)
        except ValueError:
            return False
        if not nonce_bytes:
            return False
        digest = hashlib.sha1(nonce_bytes + created.encode() + self.args.password.encode())
        expected = base64.b64encode(digest.digest()).decode()
        return user == self.args.user and (password.text or "") == expected

    def answer(self, operation):
        """The body of the answer to an operation, or None when it is not offered."""
        media = self.media_address()
        if operation == "GetSystemDateAndTime":
            return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                    "<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false"
                    "</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
                    "<tt:UTCDateTime><tt:Time><tt:Hour>12</tt:Hour><tt:Minute>0</tt:Minute>"
                    "<tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year>"
                    "<tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime>"
                    "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")
        if operation == "GetCapabilities":
            media_part = "" if self.args.no_media else (
                "<tt:Media><tt:XAddr>{}</tt:XAddr><tt:StreamingCapabilities>"
                "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
                "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
                "</tt:Media>").format(escape(media))
            return ("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                    "<tt:Device><tt:XAddr>{}</tt:XAddr></tt:Device>{}"
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>").format(
                        escape(self.device_address()), media_part)
        if operation == "GetDeviceInformation":
            return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Fake"
                    "</tds:Manufacturer><tds:Model>{}</tds:Model><tds:FirmwareVersion>1.0"
                    "</tds:FirmwareVersion><tds:SerialNumber>1</tds:SerialNumber>"
                    "<tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>"
                    ).format(escape(self.args.name))
        if operation == "GetProfiles":
            profiles = "".join(self.profile("trt:Profiles", i) for i in range(len(self.profiles)))
            return "<trt:GetProfilesResponse>{}</trt:GetProfilesResponse>".format(profiles)
        return None

    def profile(self, element, index):
        return ('<{0} token="{1}" fixed="true"><tt:Name>{1}</tt:Name>'
                '<tt:VideoEncoderConfiguration token="enc{2}"><tt:Name>enc{2}</tt:Name>'
                "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
                "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
                "</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl>"
                "<tt:FrameRateLimit>25</tt:FrameRateLimit><tt:EncodingInterval>1"
                "</tt:EncodingInterval><tt:BitrateLimit>2048</tt:BitrateLimit>"
                "</tt:RateControl></tt:VideoEncoderConfiguration></{0}>").format(
                    element, escape(self.profiles[index]), index)

    def for_profile(self, operation, request):
        """The answer to an operation on one profile, or None for an unknown token."""
        token = request.findtext("{http://www.onvif.org/ver10/media/wsdl}ProfileToken", "")
        if token not in self.profiles:
            return None
        if operation == "GetProfile":
            return "<trt:GetProfileResponse>{}</trt:GetProfileResponse>".format(
                self.profile("trt:Profile", self.profiles.index(token)))
        uri = self.args.stream_uri if token == self.profiles[0] else (
            self.args.stream_uri + "/" + token)
        return ("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>{}</tt:Uri>"
                "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>"
                ).format(escape(uri))


def fault(subcode, reason, code="s:Sender"):
    return ("<s:Fault><s:Code><s:Value>{}</s:Value><s:Subcode><s:Value>{}</s:Value>"
            "</s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">{}</s:Text></s:Reason>"
            "</s:Fault>").format(code, subcode, escape(reason))


def parse_request(data):
    """(envelope, request element, None), or (None, None, fault body) when the
    data is no SOAP 1.2 request."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None, None, fault("ter:WellFormed", "not XML")
    if root.tag != "{%s}Envelope" % NS["s"]:
        return None, None, fault("s:VersionMismatch", "SOAP 1.2 expected",
                                 code="s:VersionMismatch")
    body = root.find("s:Body", NS)
    if body is None or not len(body):
        return None, None, fault("ter:WellFormed", "empty body")
    return root, body[0], None


def make_handler(camera):
    args = camera.args
    realm = "FakeCamera"
    http_nonces = set()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            log(self.address_string(), fmt % values)

        def reply(self, status, body, extra_headers=()):
            data = ENVELOPE.format(header="", body=body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            for name, value in extra_headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def http_digest_ok(self):
            header = self.headers.get("Authorization", "")
            if not header.startswith("Digest "):
                return False
            fields = {key: quoted or plain for key, quoted, plain in
                      re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header[7:])}
            if fields.get("username") != args.user or fields.get("nonce") not in http_nonces:
                return False
            ha1 = hashlib.md5("{}:{}:{}".format(args.user, realm, args.password)
                              .encode()).hexdigest()
            ha2 = hashlib.md5("POST:{}".format(fields.get("uri", "")).encode()).hexdigest()
            if fields.get("qop") == "auth":
                text = "{}:{}:{}:{}:auth:{}".format(ha1, fields["nonce"], fields.get("nc", ""),
                                                    fields.get("cnonce", ""), ha2)
            else:
                text = "{}:{}:{}".format(ha1, fields["nonce"], ha2)
            return fields.get("response") == hashlib.md5(text.encode()).hexdigest()

        def challenge(self):
            nonce = base64.b64encode(os.urandom(12)).decode()
            http_nonces.add(nonce)
            self.reply(401, fault("ter:NotAuthorized", "Sender not authorized"),
                       [("WWW-Authenticate",
                         'Digest realm="{}", qop="auth", nonce="{}", algorithm=MD5'.format(
                             realm, nonce))])

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            data = self.rfile.read(length)
            if args.password and args.password.encode() in data + str(self.headers).encode():
                return self.reply(400, fault("ter:PasswordInClear", "password sent in clear"))
            root, request, error = parse_request(data)
            operation = local_name(request.tag) if request is not None else ""
            log("request", self.path, operation)
            # HTTP digest is the web server's business: it is checked before the
            # body is looked at (clients may send an empty body to get the challenge).
            public = operation == "GetSystemDateAndTime"
            if args.auth == "http" and not public and not self.http_digest_ok():
                return self.challenge()
            if error is not None:
                return self.reply(400, error)
            if args.auth == "ws" and not public and not camera.username_token_ok(root):
                return self.reply(400, fault("ter:NotAuthorized", "Sender not authorized"))
            if operation in ("GetProfile", "GetStreamUri"):
                answer = camera.for_profile(operation, request)
                if answer is None:
                    return self.reply(400, fault("ter:NoProfile", "no such profile"))
            else:
                answer = camera.answer(operation)
            if answer is None:
                return self.reply(400, fault("ter:ActionNotSupported", operation))
            self.reply(200, answer)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth", choices=["ws", "http", "none"], default="ws")
    parser.add_argument("--stream-uri", default="rtsp://127.0.0.1:8554/live")
    parser.add_argument("--profiles", default="Main,Sub")
    parser.add_argument("--name", default="FakeCamera")
    parser.add_argument("--xaddrs", default="", help="XAddrs text instead of the service")
    parser.add_argument("--no-media", action="store_true", help="no media capability")
    parser.add_argument("--no-discovery", action="store_true")
    args = parser.parse_args()

    camera = Camera(args)
    # The discovery socket comes first: once the HTTP port listens, both serve.
    if not args.no_discovery:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("", DISCOVERY_PORT))
        membership = struct.pack("4s4s", socket.inet_aton(DISCOVERY_GROUP),
                                 socket.inet_aton(args.host))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
        threading.Thread(target=camera.serve_discovery, args=(sock,), daemon=True).start()

    server = http.server.ThreadingHTTPServer((args.host, args.port), make_handler(camera))
    camera.base = "http://{}:{}".format(args.host, server.server_address[1])
    print("ready", camera.device_address(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

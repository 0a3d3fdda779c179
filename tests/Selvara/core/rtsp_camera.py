#!/usr/bin/python3
"""A camera for the gateway's tests: a GStreamer RTSP server on 127.0.0.1 that
streams a live 320x240 H.264 picture at 25 frames/s (a key frame every second)
with G.711 A-law sound at 8 kHz at /live: for anyone, or, given a user and a
password, only after a digest login. It serves over TCP and UDP, or over the one
transport given, and prints the transport of every SETUP it serves
("SETUP RTP/AVP/TCP;unicast;interleaved=0-1"); one it refuses is not printed."""

import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PIPELINE = (
    "( videotestsrc is-live=true pattern=ball "
    "! video/x-raw,width=320,height=240,framerate=25/1 "
    "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
    "! video/x-h264,profile=baseline "
    "! rtph264pay name=pay0 pt=96 config-interval=-1 "
    "audiotestsrc is-live=true wave=sine "
    "! audio/x-raw,rate=8000,channels=1 ! alawenc "
    "! rtppcmapay name=pay1 pt=8 )"
)

OWNER = "owner"


def require_login(server, factory, user, password):
    """Only user, with password, may play the factory's stream."""
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", OWNER)
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    auth.add_digest(user, password, token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role(OWNER, "media.factory.access", True)
    permissions.add_permission_for_role(OWNER, "media.factory.construct", True)
    factory.set_permissions(permissions)


TRANSPORTS = {
    "tcp": GstRtsp.RTSPLowerTrans.TCP,
    "udp": GstRtsp.RTSPLowerTrans.UDP,
}


def print_setups(server):
    """Prints the Transport header of every SETUP the server serves."""

    def on_setup(client, context):
        found, transport = context.request.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
        if found == GstRtsp.RTSPResult.OK:
            print("SETUP", transport, flush=True)

    server.connect("client-connected",
                   lambda server, client: client.connect("setup-request", on_setup))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--transport", choices=sorted(TRANSPORTS))
    args = parser.parse_args()

    Gst.init(None)
    # Why the server refuses a request (a transport it cannot serve, a failed
    # login) goes to the output that a failed test shows.
    for category in ("rtspclient", "rtspstream", "rtspmedia"):
        Gst.debug_set_threshold_for_name(category, Gst.DebugLevel.WARNING)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(PIPELINE)
    factory.set_shared(True)
    if args.transport is not None:
        factory.set_protocols(TRANSPORTS[args.transport])
    print_setups(server)
    if args.user is not None:
        require_login(server, factory, args.user, args.password or "")
    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        print("cannot listen on port", args.port, file=sys.stderr)
        return 1
    print("serving on port", args.port, flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Cameras for the gateway's capacity benchmark: one GStreamer RTSP server on
127.0.0.1 with a mount per camera, /cam0 to /cam<N-1>. Every mount streams the
H.264 video of the same MP4 file as it is, from its start and at the pace of its
time stamps (no re-encoding: the server only reads, parses and packs), over TCP
(interleaved) or UDP as the client asks."""

import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

PIPELINE = (
    "( filesrc location={clip} ! qtdemux ! h264parse "
    "! rtph264pay name=pay0 pt=96 config-interval=-1 )"
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--mounts", type=int, required=True)
    parser.add_argument("--clip", required=True)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)
    launch = PIPELINE.format(clip=args.clip)
    for index in range(args.mounts):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(True)
        server.get_mount_points().add_factory("/cam%d" % index, factory)
    if server.attach(None) == 0:
        print("cannot listen on port", args.port, file=sys.stderr)
        return 1
    print("serving", args.mounts, "cameras on port", args.port, "as process", os.getpid(),
          flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

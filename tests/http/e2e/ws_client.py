#!/usr/bin/env python3
"""A WebSocket client for the end-to-end tests: connects to the URL given, sends a
text and a binary message, then prints every frame it receives ("text:..." or
"binary:<hex>") until the text "end". Prints "refused" when the handshake fails.
With a count N after the URL it only listens instead, as a page that shows what
it is pushed: it sends nothing of its own and answers pings, as browsers do,
printing "ping" for each; after the Nth it prints "open" and ends, and a close
before that prints "closed <code>". Every wait is bounded."""
import asyncio
import sys

import websockets
from websockets.legacy.client import WebSocketClientProtocol


class PingCounter(WebSocketClientProtocol):
    """Notes every ping it answers, and when the wanted count has been answered."""

    wanted = 0

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.answered = 0
        self.enough = asyncio.Event()

    async def pong(self, data=b""):
        await super().pong(data)
        self.answered += 1
        print("ping", flush=True)
        if self.answered >= self.wanted:
            self.enough.set()


async def listen(ws):
    waits = [asyncio.ensure_future(ws.enough.wait()), asyncio.ensure_future(ws.wait_closed())]
    await asyncio.wait(waits, timeout=60, return_when=asyncio.FIRST_COMPLETED)
    for wait in waits:
        wait.cancel()
    if ws.enough.is_set():
        print("open", flush=True)
        return 0
    print("closed %s" % ws.close_code, flush=True)
    return 1


async def talk(ws):
    await ws.send("from python")
    await ws.send(b"\x00\x01\x02")
    while True:
        frame = await asyncio.wait_for(ws.recv(), timeout=10)
        if isinstance(frame, bytes):
            print("binary:" + frame.hex(), flush=True)
        else:
            print("text:" + frame, flush=True)
            if frame == "end":
                return 0


async def main(url, pings):
    PingCounter.wanted = pings
    try:
        # No pings of its own: a page's script cannot send any.
        async with websockets.connect(url, open_timeout=5, close_timeout=2, ping_interval=None,
                                      create_protocol=PingCounter) as ws:
            return await (listen(ws) if pings > 0 else talk(ws))
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as error:
        print("refused " + type(error).__name__, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)))

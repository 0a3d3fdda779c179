#!/usr/bin/env python3
"""A WebSocket client for the end-to-end tests: connects to the URL given, sends a
text and a binary message, then prints every frame it receives ("text:..." or
"binary:<hex>") until the text "end". Prints "refused" when the handshake fails.
Every wait is bounded."""
import asyncio
import sys

import websockets


async def main(url):
    try:
        async with websockets.connect(url, open_timeout=5, close_timeout=2) as ws:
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
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as error:
        print("refused " + type(error).__name__, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1])))

#!/usr/bin/env python3
"""Writes the seeds of the websocket_frames and websocket_upgrade fuzz targets into Fuzz/corpus/.

A websocket_frames seed is one byte (bit 0: the gateway's 2048-byte limit; bits 1 to 3: the
number of chunk sizes minus one), those sizes (each byte plus one), then the client's bytes.
A websocket_upgrade seed is the request bytes.
"""
import os
import struct

KEY = b"dGhlIHNhbXBsZSBub25jZQ=="


def frame(first, payload, mask=b"\x37\xfa\x21\x3d", length_form=None):
    n = len(payload)
    form = length_form or ("short" if n <= 125 else "16" if n <= 0xFFFF else "64")
    head = bytes([first])
    if form == "short":
        head += bytes([0x80 | n])
    elif form == "16":
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def frames_seed(sizes, stream, gateway=False):
    return bytes([(1 if gateway else 0) | ((len(sizes) - 1) << 1)]) + bytes(sizes) + stream


FRAMES = {
    "binary-3": frames_seed([255], frame(0x82, b"\x01\x02\x03")),
    "connect-request": frames_seed([255], frame(0x82, b"\xe7\xdc\x00"), gateway=True),
    "three-in-one": frames_seed([255], frame(0x82, b"abc") + frame(0x89, b"") + frame(0x82, b"z" * 300)),
    "split-over-two": frames_seed([3, 255], frame(0x82, b"hello world")),
    "byte-by-byte": frames_seed([0], frame(0x82, b"xy") + frame(0x88, b"\x03\xe8")),
    "len-126": frames_seed([255], frame(0x82, b"m" * 126)),
    "len-64-bit-5": frames_seed([255], frame(0x82, b"hello", length_form="64")),
    "len-64-bit-over-1mib": frames_seed([255], b"\x82\xff" + struct.pack(">Q", 1048577)),
    "len-64-bit-1mib-waits": frames_seed([255], b"\x82\xff" + struct.pack(">Q", 1048576) + b"\0\0\0\0abc"),
    "gateway-over-2048": frames_seed([255], frame(0x82, b"g" * 2049)[:8], gateway=True),
    "fin-clear": frames_seed([255], frame(0x02, b"ab")),
    "rsv1": frames_seed([255], frame(0xC2, b"ab")),
    "unmasked": frames_seed([255], b"\x82\x03abc"),
    "ping-126": frames_seed([255], frame(0x89, b"p" * 126)),
    "text": frames_seed([255], frame(0x81, b"hi"), gateway=True),
}


def request(method=b"GET", upgrade=b"websocket", connection=b"Upgrade", version=b"13", key=KEY, extra=b""):
    return (method + b" / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: " + upgrade + b"\r\nConnection: " + connection +
            b"\r\nSec-WebSocket-Version: " + version + b"\r\nSec-WebSocket-Key: " + key + b"\r\n" + extra + b"\r\n")


UPGRADES = {
    "sample": request(),
    "mixed-case": request(upgrade=b"WebSocket", connection=b"keep-alive, Upgrade"),
    "websockets": request(upgrade=b"websockets"),
    "version-8": request(version=b"8"),
    "post": request(method=b"POST"),
    "lower-get": request(method=b"get"),
    "eight-letters": request(upgrade=b"websocke"),
    "short-key": request(key=b"short"),
    "with-body": request(extra=b"Content-Length: 3\r\n") + b"abc",
    "protocols": request(extra=b"Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"),
    "origin": request(extra=b"Origin: http://evil.example\r\n"),
}


def write(target, seeds):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", target)
    os.makedirs(root, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


def main():
    write("websocket_frames", FRAMES)
    write("websocket_upgrade", UPGRADES)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the net_session_control fuzz target into Fuzz/corpus/net_session_control.

A seed is a list of records: a header byte (top bit 0 for channel 255, 1 for channel 254; low 7
bits the length) and the message. The messages are the 9-byte time message at 1000 ms and calls of
the target's handlers "a" (u8), "n" (u64) and "t" (VarU32-prefixed text).
"""
import os
import struct


def fnv1a32(name):
    h = 0x811C9DC5
    for b in name.encode("utf-8"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def control(message):
    return bytes([len(message)]) + message


def call(name, arguments=b""):
    message = struct.pack("<I", fnv1a32(name)) + arguments
    return bytes([0x80 | len(message)]) + message


TIME_1000 = bytes([0]) + struct.pack("<d", 1000.0)

SEEDS = {
    "time-1000": control(TIME_1000),
    "call-a": call("a"),
    "call-a-u8": call("a", bytes([7])),
    "call-n": call("n", struct.pack("<Q", 0x0123456789ABCDEF)),
    "call-t": call("t", bytes([5]) + b"hello"),
    "time-then-calls": control(TIME_1000) + call("t", bytes([3]) + b"abc") + control(bytes([0]) + struct.pack("<d", 1250.0))
    + call("n", struct.pack("<Q", 1)),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "net_session_control")
    os.makedirs(out, exist_ok=True)
    for name, seed in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the net_bit_reader fuzz target into Fuzz/corpus/net_bit_reader.

A seed is a script of (operation, width) byte pairs followed by the stream it reads, each half the
input. The streams are the byte goldens of the bit streams; the shorter half is padded (no-op
ReadBits(0) pairs for the script, zero bytes for the stream) so both halves have one length.
"""
import os

BITS, BOOL, U8, U16, U32, U64, I32, FLOAT, VAR, RANGED, BYTES = range(11)

SEEDS = {
    "bool-bits3-u8": ([(BOOL, 0), (BITS, 3), (U8, 0)], [0xFB, 0x0F]),
    "u16": ([(U16, 0)], [0x34, 0x12]),
    "u16-after-false": ([(BOOL, 0), (U16, 0)], [0x68, 0x24, 0x00]),
    "varu32-300": ([(VAR, 0)], [0xAC, 0x02]),
    "varu32-max": ([(VAR, 0)], [0xFF, 0xFF, 0xFF, 0xFF, 0x0F]),
    "varu32-six-groups": ([(VAR, 0), (VAR, 0)], [0xFF] * 6),
    "ranged-16": ([(RANGED, 15), (RANGED, 15)], [0xFF, 0xFF, 0x00, 0x00]),
    "ranged-32": ([(RANGED, 31)], [0xFF, 0xFF, 0xFF, 0xFF]),
    "u32-from-two-bytes": ([(U32, 0)], [0x34, 0x12]),
    "eight-bools": ([(BOOL, 0)] * 8, [0x01]),
    "bytes-off-boundary": ([(BITS, 4), (BYTES, 4)], [0xAB, 0xCD]),
    "u64-i32-float": ([(U64, 0), (I32, 0), (FLOAT, 0)],
                      [0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,
                       0x00, 0x00, 0x80, 0x3F]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "net_bit_reader")
    os.makedirs(out, exist_ok=True)
    for name, (ops, stream) in SEEDS.items():
        script = [b for op in ops for b in op]
        length = max(len(script), len(stream))
        length += length % 2
        script += [BITS, 0] * ((length - len(script)) // 2)
        stream = stream + [0] * (length - len(stream))
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(script + stream))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the net_replication_entries fuzz target into Fuzz/corpus/net_replication_entries.

Each seed is one replication entry list as a server writes it after its time: a VarU32 entry count;
per entry a U32 id and a U8 of flags (bit 0 removed, bit 1 spawn), a spawn's prefab Guid (U64 high,
U64 low), unless removed a VarU32 record count and per record a VarU32 type id length, the type id,
a VarU32 payload length and the payload. Every field is a whole number of bytes. The seeds cover
spawns, updates, removals, the component removal record, unknown and identity types, values that
are not finite or not unit, and lists that break each cap or end early.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "net_replication_entries")


def var(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def header(id_, flags, prefab=(0x1111, 0x2222)):
    out = struct.pack("<IB", id_, flags)
    if flags & 2 and not flags & 1:
        out += struct.pack("<QQ", prefab[0], prefab[1])
    return out


def record(type_id, payload):
    t = type_id.encode()
    return var(len(t)) + t + var(len(payload)) + payload


def transform(p=(1.0, 2.0, 3.0), q=(0.0, 0.0, 0.0, 1.0), s=(1.0, 1.0, 1.0)):
    return struct.pack("<10f", *p, *q, *s)


def entry(id_, flags, records, prefab=(0x1111, 0x2222)):
    out = header(id_, flags, prefab)
    if not flags & 1:
        out += var(len(records)) + b"".join(records)
    return out


def listing(entries, count=None):
    return var(len(entries) if count is None else count) + b"".join(entries)


NAN = float("nan")
INF = float("inf")

SEEDS = {
    "empty": b"",
    "count-zero": listing([]),
    "spawn-one": listing([entry(1, 2, [record("net.Transform", transform())])]),
    "update-unknown": listing([entry(7, 0, [record("net.Transform", transform((4.0, 0.0, 0.0)))])]),
    "spawn-update-remove": listing([entry(1, 2, [record("net.Transform", transform())]),
                                    entry(1, 0, [record("net.Transform", transform((9.0, 9.0, 9.0)))]),
                                    entry(1, 1, [])]),
    "remove-unknown": listing([entry(99, 1, [])]),
    "remove-component": listing([entry(2, 2, [record("net.Transform", transform())]),
                                 entry(2, 0, [record("net.Transform", b"")])]),
    "three-announced-two": listing([entry(1, 0, [record("net.Transform", transform())]),
                                    entry(2, 2, [record("net.Transform", transform())])], count=3),
    "truncated-payload": listing([entry(1, 0, [record("net.Transform", transform())])])[:-7],
    "short-payload": listing([entry(1, 0, [record("net.Transform", transform()[:20])])]),
    "unknown-and-identity-types": listing([entry(3, 0, [record("no.Such", b"\x01\x02"),
                                                        record("net.Network", b"\x05\x00\x00\x00"),
                                                        record("net.Transform", transform())])]),
    "type-id-over-cap": listing([entry(1, 0, [record("x" * 65, b"\x01")])]),
    "payload-over-cap": listing([entry(1, 0, [record("net.Transform", bytes(1025))])]),
    "payload-length-beyond-input": listing([header(1, 0) + var(1) + var(13) + b"net.Transform" + var(0xFFFFFFFF)]),
    "records-over-cap": listing([entry(1, 0, [record("x", b"\x01")] * 65), entry(2, 0, [])]),
    "entries-over-cap": listing([entry(i + 1, 0, []) for i in range(4097)]),
    "id-zero": listing([entry(0, 2, [record("net.Transform", transform())]),
                        entry(4, 0, [record("net.Transform", transform())])]),
    "nan-position": listing([entry(1, 0, [record("net.Transform", transform((NAN, 0.0, 0.0)))])]),
    "infinite-scale": listing([entry(1, 0, [record("net.Transform", transform(s=(INF, 1.0, 1.0)))])]),
    "huge-rotation": listing([entry(1, 0, [record("net.Transform", transform(q=(3e38, 3e38, 0.0, 3e38)))])]),
    "zero-rotation": listing([entry(1, 0, [record("net.Transform", transform(q=(0.0, 0.0, 0.0, 0.0)))])]),
    "count-varint-long": b"\xff\xff\xff\xff\x0f",
    "spawn-nil-prefab": listing([entry(5, 2, [record("net.Transform", transform())], prefab=(0, 0))]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

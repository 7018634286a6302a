#!/usr/bin/env python3
"""Writes the seeds of the net_replicated_state fuzz target into Fuzz/corpus/net_replicated_state.

A step is an f64 time (its bit pattern), a u8 repeat count and one state of the target's object,
packed least significant bit first with no alignment. The states carry the values of the field
encoding table, one row per seed, and a few runs that rewind time, repeat one time past the
timeline cap, carry a NaN or end early.
"""
import math
import os
import struct

# The object's replicated properties in list order: (name, kind).
FIELDS = [("flag", "bool"), ("f32", "f32"), ("f64", "f64"), ("i8", "i8"), ("u8", "u8"), ("i16", "i16"),
          ("u16", "u16"), ("i32", "i32"), ("u32", "u32"), ("pinned", "f32"), ("i64", "i64"), ("u64", "u64"),
          ("f2", "f32x2"), ("f3", "f32x3"), ("f4", "f32x4"), ("q", "f32x4")]

DEFAULTS = {"flag": False, "f32": 0.0, "f64": 0.0, "i8": 0, "u8": 0, "i16": 0, "u16": 0, "i32": 0, "u32": 0,
            "pinned": 0.25, "i64": 0, "u64": 0, "f2": (0.0, 0.0), "f3": (0.0, 0.0, 0.0),
            "f4": (0.0, 0.0, 0.0, 0.0), "q": (0.0, 0.0, 0.0, 1.0)}

# The encoding table: one value per field type.
TABLE = {"flag": True, "f32": 1.0, "f64": 1.0, "i8": -1, "u8": 200, "i16": -2, "u16": 0x1234, "i32": -3,
         "u32": 0xDEADBEEF, "i64": -4, "u64": 0x0123456789ABCDEF, "f2": (1.0, -2.0), "f3": (1.0, 2.0, 3.0),
         "f4": (1.0, 2.0, 3.0, 4.0), "q": (0.5, -0.5, 0.25, 1.0)}


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, width):
        self.value |= (value & ((1 << width) - 1)) << self.count
        self.count += width

    def data(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def f32(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def put_field(bits, kind, value):
    if kind == "bool":
        bits.put(1 if value else 0, 1)
    elif kind == "f32":
        bits.put(f32(value), 32)
    elif kind == "f64":
        bits.put(struct.unpack("<Q", struct.pack("<d", value))[0], 64)
    elif kind in ("i8", "u8"):
        bits.put(value, 8)
    elif kind in ("i16", "u16"):
        bits.put(value, 16)
    elif kind in ("i32", "u32"):
        bits.put(value, 32)
    elif kind in ("i64", "u64"):
        bits.put(value, 64)
    else:
        for component in value:
            bits.put(f32(component), 32)


def put_step(bits, time, repeats, values):
    bits.put(struct.unpack("<Q", struct.pack("<d", time))[0], 64)
    bits.put(repeats, 8)
    state = dict(DEFAULTS)
    state.update(values)
    for name, kind in FIELDS:
        put_field(bits, kind, state[name])


def seed(*steps):
    bits = Bits()
    for step in steps:
        put_step(bits, *step)
    return bits.data()


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "net_replicated_state")
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for name, value in TABLE.items():
        seeds["row-" + name] = seed((1000.0, 0, {name: value}))
    seeds["table-then-defaults"] = seed((1000.0, 0, TABLE), (1100.0, 0, {}))
    seeds["rewound-time"] = seed((1000.0, 0, TABLE), (900.0, 0, {}), (1050.0, 0, {"f3": (9.0, 9.0, 9.0)}))
    seeds["nan-position"] = seed((1000.0, 0, {"f3": (1.0, math.nan, 3.0)}), (1100.0, 0, TABLE))
    seeds["nan-time"] = seed((math.nan, 3, TABLE), (math.inf, 0, {}), (5.0, 0, {}))
    seeds["one-time-past-cap"] = seed((5.0, 255, TABLE), (5.0, 255, {}))
    seeds["far-apart"] = seed((-1.7e308, 0, {"f32": -3.0e38, "f3": (3.0e38, 0.0, -3.0e38)}),
                              (1.7e308, 0, {"f32": 3.0e38, "f3": (-3.0e38, 0.0, 3.0e38), "q": (-1.0, 0.0, 0.0, 0.0)}))
    seeds["truncated"] = seed((1000.0, 0, TABLE))[:40]
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the particle_behaviors fuzz target into Fuzz/corpus/particle_behaviors.

A seed is a selector byte (even: XML, odd: binary), a settings byte, then the thirteen behaviors
as the target visits them: one object per behavior holding its entries in Serialize order. The
binary form is the values alone, little-endian; the XML form is the serializer's element tree.
Counts are written as given, and the records that follow them are as many as the reader takes
(a shape count clamped to 0..4, a curve key count to 0..8).
"""
import math
import os
import struct


def f32(name, value):
    return ("f32", name, value)


def i32(name, value):
    return ("i32", name, value)


def obj(name, *entries):
    return ("object", name, list(entries))


def vec(name, *values):
    return obj(name, *[f32(axis, v) for axis, v in zip("xyzw", values)])


def clamp(count, top):
    return max(0, min(top, count))


def float_curve(count, keys):
    return [i32("keyCount", count)] + [obj("key", f32("t", t), f32("v", v), f32("in", a), f32("out", b))
                                       for (t, v, a, b) in keys[:clamp(count, 8)]]


def float2_curve(count, keys):
    return [i32("keyCount", count)] + [obj("key", f32("t", t), vec("v", *v), vec("in", *a), vec("out", *b))
                                       for (t, v, a, b) in keys[:clamp(count, 8)]]


def color_curve(count, keys):
    return [i32("keyCount", count)] + [obj("key", f32("t", t), vec("c", *c)) for (t, c) in keys[:clamp(count, 8)]]


def collision(planes, spheres, boxes, counts, factors):
    entries = [i32("planeCount", counts[0]), i32("sphereCount", counts[1]), i32("boxCount", counts[2])]
    entries += [obj("plane", vec("normal", *n), f32("distance", d)) for (n, d) in planes[:clamp(counts[0], 4)]]
    entries += [obj("sphere", vec("center", *c), f32("radius", r)) for (c, r) in spheres[:clamp(counts[1], 4)]]
    entries += [obj("box", vec("center", *c), vec("halfExtents", *h)) for (c, h) in boxes[:clamp(counts[2], 4)]]
    entries += [f32(name, v) for name, v in zip(("radius", "bounce", "friction", "lifetimeLoss"), factors)]
    return entries


def behaviors(odd):
    nan, inf = float("nan"), float("inf")
    if not odd:
        return [
            ("gravity", [f32("multiplier", 1), vec("direction", 0, -1, 0)]),
            ("drag", [f32("drag", 1)]),
            ("wind", [vec("force", 1, 0, 0), f32("turbulence", 0)]),
            ("turbulence", [f32("strength", 1), f32("frequency", 1), f32("speed", 1)]),
            ("vortex", [f32("strength", 1), vec("center", 0, 0, 0), vec("axis", 0, 1, 0)]),
            ("attractor", [f32("strength", 1), vec("position", 0, 0, 0), f32("radius", 0)]),
            ("radial", [f32("strength", 1)]),
            ("collision", collision([((0, 1, 0), 0)], [], [], (1, 0, 0), (0, 0.5, 0.1, 0))),
            ("color", color_curve(2, [(0, (1, 1, 1, 1)), (1, (1, 0, 0, 0))])),
            ("alpha", float_curve(0, [])),
            ("size", float2_curve(2, [(0, (0.1, 0.1), (0, 0), (0, 0)), (1, (1, 2), (0, 0), (0, 0))])),
            ("rotation", float_curve(0, [])),
            ("speed", float_curve(2, [(0, 1, -1, -1), (1, 0, -1, -1)])),
        ]
    # Crafted values: zero and huge vectors, reversed ranges, counts outside their slots, keys out
    # of order, and (binary only, where they can be stored) NaN and infinity.
    special = nan if odd == "binary" else -1e30
    huge = inf if odd == "binary" else 3e38
    planes = [((0, 1, 0), 0), ((0, 0, 0), 1), ((0, 2, 0), -1), ((1, 1, 1), 0.5), ((0, -1, 0), 9)]
    spheres = [((0, 0, 0), 1)]
    boxes = [((0, 0, 0), (0.5, 0.5, 0.5)), ((1, 0, 0), (0, 0, 0)), ((0, 1, 0), (-1, 2, -3))]
    keys8 = [(0.9 - 0.1 * k, float(k), 1e6, -1e6) for k in range(8)]
    return [
        ("gravity", [f32("multiplier", 1e30), vec("direction", 0, 0, 0)]),
        ("drag", [f32("drag", -5)]),
        ("wind", [vec("force", huge, -1e20, 0), f32("turbulence", -1)]),
        ("turbulence", [f32("strength", special), f32("frequency", 1000), f32("speed", -1e6)]),
        ("vortex", [f32("strength", 1e10), vec("center", 0, 0, 0), vec("axis", 0, 0, 0)]),
        ("attractor", [f32("strength", 1e20), vec("position", 0, 0, 0), f32("radius", -1)]),
        ("radial", [f32("strength", -4)]),
        ("collision", collision(planes, spheres, boxes, (7, -2, 3), (-0.5, 3, -1, 2))),
        ("color", color_curve(12, [(1.0 - 0.125 * k, (k, -k, special, 2)) for k in range(8)])),
        ("alpha", float_curve(-3, [])),
        ("size", float2_curve(2, [(0.5, (1, 1), (huge, 0), (0, 0)), (0.5, (2, 2), (0, 0), (0, 0))])),
        ("rotation", float_curve(8, keys8)),
        ("speed", float_curve(3, [(0, -1, 0, 0), (0.5, 2, 0, 0), (1, -3, 0, 0)])),
    ]


def number(value):
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return repr(struct.unpack("<f", struct.pack("<f", value))[0])


def xml(entries, depth):
    out = ""
    for kind, name, value in entries:
        tabs = "\t" * depth
        if kind == "object":
            out += f'{tabs}<object name="{name}">\n{xml(value, depth + 1)}{tabs}</object>\n'
        else:
            out += f'{tabs}<{kind} name="{name}">{number(value)}</{kind}>\n'
    return out


def binary(entries):
    out = b""
    for kind, _, value in entries:
        if kind == "object":
            out += binary(value)
        elif kind == "i32":
            out += struct.pack("<i", value)
        else:
            out += struct.pack("<f", value)
    return out


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "particle_behaviors")
    os.makedirs(folder, exist_ok=True)
    seeds = {
        # name: (selector, settings, variant)
        "xml-defaults": (0x20, 0x0E, None),
        "xml-odd-values": (0x20, 0x3F, "xml"),
        "binary-defaults": (0x01, 0x14, None),
        "binary-odd-values": (0x01, 0xFF, "binary"),
    }
    for name, (selector, settings, variant) in seeds.items():
        tree = [obj(key, *entries) for key, entries in behaviors(variant)]
        if selector & 1:
            body = binary(tree)
        else:
            body = ("<root>\n" + xml(tree, 1) + "</root>").encode()
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(bytes([selector, settings]) + body)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the net_transport_packet fuzz target into Fuzz/corpus/net_transport_packet.

A seed is a list of records: a little-endian u16 whose top bit names the sending endpoint and whose
low 15 bits are the length of the datagram that follows. Each seed opens with a connect request,
then carries the protocol's golden datagrams or the three fragments of a 3000-byte message.
"""
import os


class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, bits):
        self.acc |= (value & ((1 << bits) - 1)) << self.n
        self.n += bits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def var(self, value):
        while True:
            group = value & 0x7F
            value >>= 7
            self.put(group | (0x80 if value else 0), 8)
            if not value:
                break

    def data(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
            self.acc, self.n = 0, 0
        return bytes(self.out)


def data_packet(seq, ack, bits, messages):
    w = Bits()
    w.put(0xDCE7, 16)
    w.put(2, 8)
    w.put(seq, 16)
    w.put(ack, 16)
    w.put(bits, 32)
    w.var(len(messages))
    for m in messages:
        w.put(m["channel"], 8)
        w.put(1 if m.get("reliable") else 0, 1)
        if m.get("reliable"):
            w.put(m["id"], 16)
            frag = "group" in m
            w.put(1 if frag else 0, 1)
            if frag:
                w.var(m["group"])
                w.var(m["index"])
                w.var(m["count"])
        w.var(len(m["payload"]))
        for b in m["payload"]:
            w.put(b, 8)
    return w.data()


CONNECT = bytes([0xE7, 0xDC, 0x00])
ACCEPT = bytes([0xE7, 0xDC, 0x01])
DISCONNECT = bytes([0xE7, 0xDC, 0x03])
TWELVE = bytes([0xE7, 0xDC, 0x02, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00])
SIXTEEN = bytes([0xE7, 0xDC, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0x02, 0x54, 0x01])
EIGHTEEN = bytes([0xE7, 0xDC, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0x01, 0x00, 0x04, 0xA8, 0x02])

message = bytes((i * 31 + 7) % 253 for i in range(3000))
FRAGMENTS = [
    data_packet(i, 0, 0, [{"channel": 9, "reliable": True, "id": i, "group": 0, "index": i, "count": 3,
                           "payload": message[i * 1136:(i + 1) * 1136]}])
    for i in range(3)
]

SEEDS = {
    "control-packets": [(0, CONNECT), (1, CONNECT), (0, ACCEPT), (1, DISCONNECT), (1, CONNECT)],
    "golden-data": [(0, CONNECT), (0, TWELVE), (0, SIXTEEN), (0, EIGHTEEN), (0, EIGHTEEN)],
    "three-fragments": [(0, CONNECT)] + [(0, f) for f in FRAGMENTS],
    "fragments-two-peers": [(0, CONNECT), (1, CONNECT), (1, FRAGMENTS[2]), (0, FRAGMENTS[0]), (1, FRAGMENTS[0]),
                            (0, FRAGMENTS[1]), (1, FRAGMENTS[1]), (0, FRAGMENTS[2])],
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "net_transport_packet")
    os.makedirs(out, exist_ok=True)
    for name, records in SEEDS.items():
        blob = bytearray()
        for endpoint, datagram in records:
            header = len(datagram) | (endpoint << 15)
            blob += bytes([header & 0xFF, header >> 8]) + datagram
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(blob))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of the net_transport_packet fuzz target into Fuzz/corpus/net_transport_packet.

A seed is a list of records: a little-endian u16 whose top bit names the sending endpoint and whose
low 15 bits are the length of the datagram that follows. Each seed opens with a connect request and
the request again with its cookie (the target fixes the handshake's keys, so the cookies and
tokens are known here), then carries the protocol's golden datagrams or the three fragments of a
3000-byte message; one seed tries disconnects with and without the token.
"""
import os

MASK = (1 << 64) - 1
COOKIE_KEY = (0x6B6F6F63, 0x65696B6F)  # as the fuzz target sets them
TOKEN_KEY = (0x6E656B6F, 0x74)
PEER_ENDPOINTS = (2, 3)  # the simulated sockets of the two peers; the server is 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sip_round(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & MASK; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK; v3 = rotl(v3, 16); v3 ^= v2
    v0 = (v0 + v3) & MASK; v3 = rotl(v3, 21); v3 ^= v0
    v2 = (v2 + v1) & MASK; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]


def keyed_hash(key, word0, word1):
    """SipHash-2-4 of the two words as 16 little-endian bytes, as the transport's KeyedHash."""
    k0, k1 = key
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    for m in (word0, word1, 16 << 56):
        v[3] ^= m
        v = sip_round(sip_round(v))
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(4):
        v = sip_round(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def nonzero(x):
    return x if x else 1


def word_packet(kind, word):
    return bytes([0xE7, 0xDC, kind]) + word.to_bytes(8, "little")


def echo(peer):
    """The connect request with the peer's cookie of the first time slot (the challenge as sent)."""
    return word_packet(0, nonzero(keyed_hash(COOKIE_KEY, PEER_ENDPOINTS[peer], 0)))


def token(made, peer):
    """The token of the `made`-th connection (0 first), made for `peer`."""
    return nonzero(keyed_hash(TOKEN_KEY, made, PEER_ENDPOINTS[peer]))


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

def join(peer):
    return [(peer, CONNECT), (peer, echo(peer))]


SEEDS = {
    "control-packets": join(0) + join(1) + [(0, ACCEPT), (1, DISCONNECT), (1, CONNECT)],
    "golden-data": join(0) + [(0, TWELVE), (0, SIXTEEN), (0, EIGHTEEN), (0, EIGHTEEN)],
    "three-fragments": join(0) + [(0, f) for f in FRAGMENTS],
    "fragments-two-peers": join(0) + join(1) + [(1, FRAGMENTS[2]), (0, FRAGMENTS[0]), (1, FRAGMENTS[0]),
                                                (0, FRAGMENTS[1]), (1, FRAGMENTS[1]), (0, FRAGMENTS[2])],
    # A challenge's cookie from the wrong peer, the right one, then disconnects: plain, with the
    # other connection's token, with a wrong one, and with the right one; then back again.
    "challenge-and-tokens": [(0, CONNECT), (1, echo(0)), (0, echo(0)), (0, echo(0)), (1, CONNECT), (1, echo(1)),
                             (1, DISCONNECT), (1, word_packet(3, token(0, 0))), (1, word_packet(3, token(1, 1) ^ 1)),
                             (0, TWELVE), (1, word_packet(3, token(1, 1))), (1, TWELVE)] + join(1),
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

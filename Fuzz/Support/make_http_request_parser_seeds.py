#!/usr/bin/env python3
"""Writes the seeds of the http_request_parser fuzz target into Fuzz/corpus/http_request_parser.

A seed is one byte giving the number of chunk sizes that follow (the byte modulo 8, plus one),
those sizes (each byte plus one), then the request bytes.
"""
import os

SEEDS = {
    "get-root": ([255], b"GET / HTTP/1.1\r\n\r\n"),
    "get-byte-by-byte": ([0], b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    "post-length-5-of-7": ([3, 9], b"POST /p HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcdefg"),
    "http-2": ([255], b"GET / HTTP/2.0\r\n\r\n"),
    "empty-target": ([255], b"GET  / HTTP/1.1\r\n\r\n"),
    "header-without-colon": ([255], b"GET / HTTP/1.1\r\nHost\r\n\r\n"),
    "chunked": ([255], b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
    "empty-transfer-coding": ([255], b"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n"),
    "two-lengths": ([255], b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
    "length-at-limit": ([255, 255], b"POST / HTTP/1.1\r\nContent-Length: 4096\r\n\r\n" + b"b" * 4096),
    "length-above-limit": ([255], b"POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n" + b"b" * 300),
    "closed-early": ([1], b"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab"),
}


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "http_request_parser")
    os.makedirs(root, exist_ok=True)
    for name, (sizes, request) in SEEDS.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(bytes([len(sizes) - 1]) + bytes(sizes) + request)


if __name__ == "__main__":
    main()

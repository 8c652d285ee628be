#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_sink_invoke (see fuzz_sink_invoke.cpp for the format) into
fuzz/corpus/sink_invoke: every event with well-formed arguments, then the usual mistakes."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "sink_invoke")

FILE_LINE = [1, 2, 3, 4]
TEXT = [13, 14, 15, 17, 19, 21, 23]


def dispid(d):
    return bytes([d + 2])


def shape(count, named=0, queued=False, null_params=False):
    return bytes([count | (named << 3) | (0x40 if queued else 0) | (0x80 if null_params else 0)])


def text(s):
    # Type 0 (BSTR); each character as a "pick" byte below 32: 'a' + pick % 26.
    return bytes([0, len(s)]) + bytes((ord(c) - ord("a")) % 26 for c in s)


def raw_text(units):
    # Any UTF-16 code units: a pick byte of 0xA0 or above takes the next two bytes, little-endian.
    return bytes([0, len(units)]) + b"".join(bytes([0xA0]) + struct.pack("<H", u) for u in units)


def null_text():
    return bytes([2])


def long(n):
    return bytes([3]) + struct.pack("<i", n)


def call(d, *args, named=(), queued=False, null_params=False):
    return dispid(d) + shape(len(args), len(named), queued, null_params) + b"".join(args) + bytes(
        p & 0xFF for p in named)


def event(d, queued=False):
    if d in FILE_LINE:
        return call(d, long(42), text("motor"), queued=queued)  # positional: last argument first
    if d in TEXT:
        return call(d, text("counter"), queued=queued)
    return call(d, queued=queued)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "all_events": b"".join(event(d) for d in range(1, 24)),
        "all_events_queued": b"".join(event(d, queued=True) for d in range(1, 24)),
        "named_arguments": call(1, text("motor"), long(7), named=(0, 1)) + call(2, long(7), text("x"), named=(1,)),
        "bad_counts": call(1, text("motor")) + call(5, long(1)) + call(13) + call(13, null_params=True),
        "bad_types": call(1, text("motor"), long(3)) + call(13, long(9)) + call(3, null_text(), long(1)),
        "null_texts": call(1, long(1), null_text()) + call(17, null_text()),
        "surrogates": call(19, raw_text([0xD800, 0x41, 0xDC00, 0xD83D, 0xDE00, 0])) + call(1, long(-1), raw_text([0, 0x42])),
        "unknown_ids": call(0) + call(24) + call(-1) + b"\xf0\xff\xff\xff\x7f\x00",
        "bad_named": call(1, text("a"), long(1), named=(1, 1)) + call(1, text("a"), long(1), named=(-1, 5)),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

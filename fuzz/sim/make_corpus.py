#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_sim (see fuzz_sim.cpp for the format) into fuzz/corpus/sim."""
import os
import struct

MAGIC = b"KESTRIX\0"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "sim")


def control(kind, flag, number):
    return bytes([kind, flag]) + struct.pack("<H", number) + b"\0\0\0\0" + MAGIC


def connect(length=1472):
    return (control(0x03, 0, 1) + bytes(length))[:length]


def request_message(command, sub, ident, params=b""):
    if len(params) % 2:
        params += b"\0"
    return bytes([0, 0, 0, 0, 0, 2, command, sub, ident]) + params


def cut(message, first, packlen):
    piece = packlen - 4
    packets = []
    for offset in range(0, len(message), piece):
        chunk = message[offset:offset + piece]
        more = 1 if offset + piece < len(message) else 0
        packets.append(bytes([0x11, more]) + struct.pack("<H", first + len(packets)) + chunk)
    return packets


def datagram(body, client=0):
    return bytes([client]) + struct.pack("<H", len(body)) + body


def wait(units):
    return bytes([2, units])


def hook(what):
    return bytes([3, what])


def session(packlen, calls, client=0):
    out = datagram(connect(packlen), client) + datagram(control(0x02, 0, 1), client)
    out += datagram(control(0x22, 1, 1), client)
    number = 1
    for ident, (command, sub, params) in enumerate(calls, start=1):
        for packet in cut(request_message(command, sub, ident, params), number, packlen):
            out += datagram(packet, client)
            number += 1
        out += wait(5)
    return out


def text(s):
    return s.encode() + b"\0"


CALLS = [
    (0x71, 1, b""),
    (0x74, 0x10, b""),
    (0x72, 2, text("b.s \\motor_c\\55")),
    (0x72, 2, text("do start")),
    (0x74, 0x22, b""),
    (0x74, 0x60, struct.pack("<I", 0x20000 + 4 * 55)),
    (0x72, 2, text("print v.value(counter)")),
    (0x76, 0, b""),
    (0x74, 0x62, text("\\motor_c\\1")),
    (0x74, 0x61, b""),
    (0x74, 0x54, bytes([129, 0])),
    (0x72, 2, text("Go.Up")),
]

SEEDS = {
    "session_1024": session(1024, CALLS) + hook(8 * 0) + hook(200 & ~7) + datagram(control(0x04, 0, 0)),
    "session_16_acks": session(16, CALLS) + datagram(control(0x07, 0, 0)) + wait(255),
    "faults": hook(1) + hook(1 + 8) + hook(1 + 16) + hook(1 + 32) + session(64, CALLS[:6]) + wait(100),
    "second_client": session(1472, CALLS[:2]) + datagram(connect(200), 1) + datagram(control(0x02, 0, 1), 1),
    "garbage": datagram(b"") + datagram(b"\x11") + datagram(bytes([0x11, 0, 5, 0])) + datagram(control(0x99, 0, 0)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)

#!/usr/bin/env python3
"""Writes the seed corpus of host_handshake_fuzz (run by hand).

Each seed is one flag byte (bit 0: the host sends; bit 1: it offers the stream protocol; bit 2:
the client answers the host's salt and nonce with the right proof) followed by what the client
writes."""
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent / "host_handshake_corpus"

N = 0x534B594C4F4F4D01
V = 0x534B594C4F4F4D76
M_RECEIVE = 0x534B594C4F4F4D30
M_SEND = 0x534B594C4F4F4D31


def u64(*values):
    return b"".join(struct.pack(">Q", v) for v in values)


seeds = {
    "stream_client_sends": b"\x06" + u64(8, M_SEND),
    "stream_client_receives": b"\x07" + u64(8, M_RECEIVE),
    "stream_wrong_proof": b"\x02" + u64(8, M_SEND) + b"\x5a" * 64,
    "stream_proof_cut_short": b"\x02" + u64(8, M_SEND) + b"\x5a" * 40,
    "stream_same_direction": b"\x02" + u64(8, M_RECEIVE),
    "stream_cut_inside_mode": b"\x06" + u64(8) + u64(M_SEND)[:4],
    "version8_client_of_an_offering_host": b"\x02" + u64(8, 1, 3),
    "version8_host": b"\x00" + u64(8, 0),
    "mode_value_without_offer": b"\x00" + u64(8, M_SEND),
    "older_client": b"\x02" + u64(7),
    "newer_client": b"\x02" + u64(9, 2, 1),
    "newer_client_rejects": b"\x03" + u64(N, 0),
}

OUT.mkdir(exist_ok=True)
for name, data in seeds.items():
    (OUT / name).write_bytes(data)

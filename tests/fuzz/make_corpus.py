#!/usr/bin/env python3
"""Writes the seed corpus of receive_file_fuzz (needs python3-cryptography; run by hand).

Each seed is one flag byte (bit 0: the last file's acknowledgement is awaited with the time
limit) followed by what a sender writes for one or more files, under the fuzzer's key
SHA-256("fuzz"), against the folder the fuzzer prepares ("a.txt" holding "xyz", folder "sub",
link "link" to a folder outside)."""
import hashlib
import os
import struct
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY = hashlib.sha256(b"fuzz").digest()
OUT = Path(__file__).resolve().parent / "corpus"


def u64(v):
    return struct.pack(">Q", v)


def details(name, size):
    return u64(len(name)) + name + u64(size)


def frame(plain, key=KEY):
    nonce = os.urandom(12)
    body = nonce + AESGCM(key).encrypt(nonce, plain, None)
    return u64(len(body)) + body


def file(name, content, chunks=1):
    step = max(1, -(-len(content) // chunks))
    frames = b"".join(frame(content[i:i + step]) for i in range(0, len(content), step))
    return details(name, len(content)) + frames + u64(0) + u64(1)


seeds = {
    "new_file": b"\x00" + file(b"b.txt", b"abc"),
    "same_length_other_content": b"\x00" + details(b"a.txt", 3) + hashlib.sha256(b"abc").digest()
    + frame(b"abc") + u64(0) + u64(1),
    "identical_skipped_then_nested": b"\x00" + details(b"a.txt", 3)
    + hashlib.sha256(b"xyz").digest() + file(b"sub/deeper/f.txt", b"deep" * 100, chunks=3),
    "empty_file_last": b"\x01" + file(b"e", b""),
    "empty_chunk_ends": b"\x00" + details(b"c.txt", 3) + frame(b"abc") + frame(b"") + u64(1),
    "dots_and_slashes": b"\x00" + file(b"./x//y.txt", b"hi"),
    "hostile_parent": b"\x00" + file(b"../a.txt", b"xyz"),
    "hostile_absolute": b"\x00" + file(b"/tmp/a.txt", b"xyz"),
    "through_link": b"\x00" + file(b"link/a.txt", b"xyz"),
    "long_name_length": b"\x00" + u64(5000) + b"x" * 16,
    "long_body_length": b"\x00" + details(b"d.txt", 3) + u64(17 * 1024 * 1024),
    "short_body": b"\x00" + details(b"d.txt", 3) + u64(20) + b"\x00" * 20,
    "wrong_key": b"\x00" + details(b"w.txt", 3) + frame(b"abc", hashlib.sha256(b"x").digest()),
    "four_files": b"\x01" + b"".join(file(b"m%d.txt" % i, b"%d" % i) for i in range(4)),
    "more_than_announced": b"\x00" + details(b"o.txt", 3) + frame(b"abcd") + frame(b"efgh")
    + u64(0) + u64(1) + file(b"p.txt", b"after"),
    "folder_under_the_name": b"\x00" + file(b"sub", b"into the free name"),
    "name_grown_by_replacement": b"\x00" + file(b"\xff" * 200 + b"/" + b"\xfe" * 200 + b".txt",
                                                b"long"),
}

OUT.mkdir(exist_ok=True)
for name, data in seeds.items():
    (OUT / name).write_bytes(data)

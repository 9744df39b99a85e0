#!/usr/bin/env python3
"""Writes the seed corpus of stream_receiver_fuzz (run by hand).

Each seed is a run of frame plaintexts, each as a u16 length and that many bytes, holding the
messages a sender writes, against the folder the fuzzer prepares ("a.txt" holding "xyz",
"b.txt.part" holding "ab", folder "sub", link "link" to a folder outside)."""
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent / "stream_receiver_corpus"


def transfer(files, size):
    return b"\x01" + struct.pack(">QQ", files, size)


def file(size, name):
    return b"\x02" + struct.pack(">QH", size, len(name)) + name


def begin(offset):
    return b"\x03" + struct.pack(">Q", offset)


def data(b):
    return b"\x04" + struct.pack(">I", len(b)) + b


def end(how, n):
    return b"\x05" + struct.pack(">BQ", how, n)


SKIP = b"\x06"
FINISH = b"\x07"


def frames(*parts):
    return b"".join(struct.pack(">H", len(p)) + p for p in parts)


def whole(name, content):
    return file(len(content), name), begin(0) + (data(content) if content else b"") + end(0, len(content))


seeds = {
    "new_file": frames(transfer(1, 3) + b"".join(whole(b"c.txt", b"abc")) + FINISH),
    "identical_skipped": frames(transfer(1, 3) + file(3, b"a.txt") + SKIP + FINISH),
    "same_size_other_contents": frames(transfer(1, 3) + file(3, b"a.txt") + begin(0)
                                       + data(b"abc") + end(0, 3) + FINISH),
    "resumed": frames(transfer(1, 4) + file(4, b"b.txt"), begin(2) + data(b"cd") + end(0, 4) + FINISH),
    "stale_part_sent_whole": frames(transfer(1, 4) + file(4, b"b.txt"),
                                    begin(0) + data(b"wxyz") + end(0, 4) + FINISH),
    "nested_and_empty": frames(transfer(2, 5) + file(0, b"sub/deeper/e") + file(5, b"sub/f.txt"),
                               begin(0) + end(0, 0) + begin(0) + data(b"he") + data(b"llo")
                               + end(0, 5), FINISH),
    "shrank": frames(transfer(1, 9) + file(9, b"s.bin") + begin(0) + data(b"abc") + end(1, 3) + FINISH),
    "through_link": frames(transfer(1, 3) + b"".join(whole(b"link/a.txt", b"xyz")) + FINISH),
    "hostile_parent": frames(transfer(1, 3) + b"".join(whole(b"../a.txt", b"xyz")) + FINISH),
    "dots_and_slashes": frames(transfer(1, 2) + b"".join(whole(b"./x//y.txt", b"hi")) + FINISH),
    "abort": frames(transfer(1, 3) + file(3, b"q.txt") + begin(0) + data(b"q")
                    + b"\x7f\x01" + struct.pack(">H", 9) + b"cancelled"),
}

OUT.mkdir(exist_ok=True)
for name, content in seeds.items():
    (OUT / name).write_bytes(content)

#!/usr/bin/env python3
"""Packs PNG renderings (<folder>/<size>.png) into a Windows .ico and a macOS .icns file.

Both formats store the PNG data as it is: .ico entries of 16 to 256 pixels, .icns entries
of the PNG types from 16 to 1024 pixels."""
import struct
import sys
from pathlib import Path


def png(folder: Path, size: int) -> bytes:
    data = (folder / f"{size}.png").read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{size}.png is not a PNG file")
    return data


def write_ico(folder: Path, out: Path) -> None:
    sizes = [16, 24, 32, 48, 64, 256]
    images = [png(folder, s) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out.write_bytes(header + entries + b"".join(images))


def write_icns(folder: Path, out: Path) -> None:
    types = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
             (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
             (b"ic14", 512)]
    body = b""
    for kind, size in types:
        data = png(folder, size)
        body += kind + struct.pack(">I", 8 + len(data)) + data
    out.write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    folder, ico, icns = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    write_ico(folder, ico)
    write_icns(folder, icns)

#!/usr/bin/env python3
"""Renders the icons from icon.svg with ImageMagick and packs icon.ico and icon.icns.

Run by hand after changing icon.svg; the outputs are committed. It also writes the decoded first
image of icon.ico (by ImageMagick, independent of the build's own decoder) as a test fixture.
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SVG = HERE / "icon.svg"
FIXTURE = HERE.parent / "tests" / "fixtures" / "context" / "icon-32x32.rgba"
# The first image is the window icon.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
              (b"ic13", 256), (b"ic08", 256)]


def render(size: int, out: pathlib.Path) -> bytes:
    subprocess.run(["convert", "-background", "none", "-density", "288", str(SVG),
                    "-resize", f"{size}x{size}", "-strip",
                    "-define", "png:exclude-chunks=date,time", f"PNG32:{out}"], check=True)
    return out.read_bytes()


def pack_ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def pack_icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        pngs = {size: render(size, work / f"{size}.png") for size in {16, 24, 32, 48, 64, 128, 256}}
    (HERE / "32x32.png").write_bytes(pngs[32])
    (HERE / "128x128.png").write_bytes(pngs[128])
    (HERE / "128x128@2x.png").write_bytes(pngs[256])
    (HERE / "icon.ico").write_bytes(pack_ico([(s, pngs[s]) for s in ICO_SIZES]))
    (HERE / "icon.icns").write_bytes(pack_icns([(k, pngs[s]) for k, s in ICNS_TYPES]))
    FIXTURE.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", f"{HERE / 'icon.ico'}[0]", "-depth", "8", f"rgba:{FIXTURE}"],
                   check=True)


if __name__ == "__main__":
    main()

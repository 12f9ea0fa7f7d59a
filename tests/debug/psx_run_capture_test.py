#!/usr/bin/env python3
"""psx-run --debug-port with a guest that never touches the GPU: the picture commands write their
files into the captures folder of the working folder, a VRAM band of the reset GPU decodes as a
black PNG, the disabled display is refused and reported, the display ring and the GPU's records are
empty, and the capture mark freezes and releases.

    psx_run_capture_test.py PSX_RUN PROGRAM
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402


def decode_png(path):
    """Width, height and the rows of an 8-bit RGB PNG without interlacing, filters undone."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[:8], b"\x89PNG\r\n\x1a\n", "PNG signature")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    expect((depth, colour, interlace), (8, 2, 0), "8-bit RGB, not interlaced")
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind != 0:
                raise AssertionError("filter %d not expected from a stored PNG" % kind)
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def check(port, captures):
    expect(dbg.ask(port, {"cmd": "screenshot_file", "id": 1}),
           {"id": 1, "ok": False, "error": "display disabled"}, "screenshot_file of a disabled display")
    state = dbg.ask(port, {"cmd": "gpu_state", "id": 2})
    expect((state["ok"], state["disabled"], state["depth"]), (True, 1, 15), "gpu_state of the reset GPU")
    expect(list(state["ws"])[:3], ["configured", "active", "game_mode"], "gpu_state ws order")

    expect(dbg.ask(port, {"cmd": "dump_buffer", "id": 3, "y": 400, "path": "band/vram.png"}),
           {"id": 3, "ok": True, "path": "band/vram.png", "y": 400}, "dump_buffer")
    width, height, rows = decode_png(os.path.join(captures, "band", "vram.png"))
    expect((width, height), (512, 240), "dump_buffer size")
    expect(set(rows), {bytes(512 * 3)}, "a reset VRAM is black")
    expect(dbg.ask(port, {"cmd": "dump_buffer", "id": 4, "path": "../outside.png"}),
           {"id": 4, "ok": False, "error": "cannot open file"}, "dump_buffer outside the captures folder")

    expect(dbg.ask(port, {"cmd": "display_ring_stats", "id": 5}),
           {"id": 5, "ok": True, "capacity": 64, "valid": 0, "oldest_frame": 0, "newest_frame": 0},
           "no displayed frame is recorded")
    expect(dbg.ask(port, {"cmd": "display_ring_get", "id": 5, "frame": 0, "path": "r.png"}),
           {"id": 5, "ok": False, "error": "frame not in display ring"}, "display_ring_get of a frame not shown")
    # A fresh GPU's records are empty.
    expect(dbg.ask(port, {"cmd": "gpu_opcodes", "id": 6}), {"id": 6, "ok": True, "opcodes": {}}, "gpu_opcodes")
    expect(dbg.ask(port, {"cmd": "get_quads", "id": 6}), {"id": 6, "ok": True, "count": 0, "quads": []},
           "get_quads without capture_quads")
    expect(dbg.ask(port, {"cmd": "a0_history", "id": 6}), {"id": 6, "ok": True, "count": 0, "uploads": []},
           "a0_history")
    expect(dbg.ask(port, {"cmd": "c0_history", "id": 6}), {"id": 6, "ok": True, "count": 0, "total": 0, "reads": []},
           "c0_history")
    mark = dbg.ask(port, {"cmd": "capture_mark", "id": 7, "op": "mark"})
    expect((mark["frozen"], mark["count"], mark["wide_ok"]), (1, 1, 0), "capture_mark mark")
    expect(mark["wide_path"], "capture_mark_%d_wide.png" % mark["mark_frame"], "the mark's wide picture")
    release = dbg.ask(port, {"cmd": "capture_mark", "id": 8, "op": "release"})
    expect((release["frozen"], release["count"], release["mark_frame"]), (0, 1, mark["mark_frame"]), "release")


def main(psx_run, program):
    port = free_port()
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.Popen([psx_run, "--frames", "100000", "--debug-port", str(port), program], cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
            check(port, os.path.join(work, "captures"))
            expect(os.path.exists(os.path.join(work, "outside.png")), False, "nothing written outside")
            expect(dbg.ask(port, {"cmd": "quit", "id": 9}), {"id": 9, "ok": True}, "quit")
            expect(run.wait(timeout=10), 0, "exit status after quit")
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))

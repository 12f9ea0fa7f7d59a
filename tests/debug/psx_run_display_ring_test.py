#!/usr/bin/env python3
"""psx-run's display ring costs nothing until a client asks for display history:
  - paired runs of a program that shows a picture every frame, one with --debug-port and no
    client, one without: their peak resident sizes lie within 10 MiB of each other (a ring
    filled every frame holds 64 MiB of VRAM copies);
  - with a client: the ring holds no frame from before the client's first display-history
    question (which display_ring_get answers "display ring not started"), and the frames after it
    are read back as pictures of the displayed size.

    psx_run_display_ring_test.py PSX_RUN PROGRAM
"""
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port  # noqa: E402

PAIRED_FRAMES = 200
RSS_APART_LIMIT_KIB = 10 * 1024
ASK_AT_FRAME = 100


def peak_resident_kib(args, folder):
    """Runs to the end and answers the run's status and its peak resident size in KiB."""
    run = subprocess.Popen(args, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(run.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def paired_runs(psx_run, program):
    with tempfile.TemporaryDirectory() as folder:
        plain_status, plain = peak_resident_kib([psx_run, "--frames", str(PAIRED_FRAMES), program], folder)
        served_status, served = peak_resident_kib(
            [psx_run, "--frames", str(PAIRED_FRAMES), "--debug-port", str(free_port()), program], folder)
    expect((plain_status, served_status), (0, 0), "statuses of the paired runs")
    if served - plain > RSS_APART_LIMIT_KIB:
        raise AssertionError("--debug-port without a client: peak resident %d KiB against %d KiB without" %
                             (served, plain))


def wait_for_frame_line(run, frame, seconds=60.0):
    """Reads the program's TTY on standard error until it says it reached the frame."""
    wanted = b"tty: frame %d " % frame
    deadline = time.monotonic() + seconds
    pending = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([run.stderr], [], [], 0.2)
        if not ready:
            continue
        chunk = os.read(run.stderr.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        lines = pending.split(b"\n")
        pending = lines.pop()
        if any(line.startswith(wanted) for line in lines):
            return
    raise AssertionError("the program never said %r" % wanted)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    expect(head[:8], b"\x89PNG\r\n\x1a\n", "PNG signature of %s" % path)
    return struct.unpack(">II", head[16:24])


def ring_after_asking(psx_run, program):
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.Popen([psx_run, "--frames", "100000", "--debug-port", str(port), program], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0)
        try:
            wait_for_frame_line(run, ASK_AT_FRAME)
            # Every frame recorded before the question is older than this one.
            asked_at = dbg.ask(port, {"cmd": "frame", "id": 1})["frame"]
            expect(dbg.ask(port, {"cmd": "display_ring_get", "id": 1, "frame": asked_at - 1, "path": "r.png"}),
                   {"id": 1, "ok": False, "error": "display ring not started"}, "the first question")
            deadline = time.monotonic() + 60.0
            while True:
                stats = dbg.ask(port, {"cmd": "display_ring_stats", "id": 2})
                if stats["valid"] >= 2:
                    break
                if time.monotonic() > deadline:
                    raise AssertionError("no frame recorded after the question: %r" % stats)
                time.sleep(0.05)
            if stats["oldest_frame"] < asked_at:
                raise AssertionError("the ring holds a frame from before the question: %r" % stats)
            newest = stats["newest_frame"]
            got = dbg.ask(port, {"cmd": "display_ring_get", "id": 3, "frame": newest, "path": "r.png"})
            expect(got, {"id": 3, "ok": True, "frame": newest, "path": "r.png", "width": 320, "height": 240,
                         "depth24": 0}, "display_ring_get of a recorded frame")
            expect(png_size(os.path.join(folder, "captures", "r.png")), (320, 240), "the picture's size")
            expect(dbg.ask(port, {"cmd": "quit", "id": 9}), {"id": 9, "ok": True}, "quit")
            expect(run.wait(timeout=30), 0, "status after quit")
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()


def main(psx_run, program):
    paired_runs(psx_run, program)
    ring_after_asking(psx_run, program)
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:3])))

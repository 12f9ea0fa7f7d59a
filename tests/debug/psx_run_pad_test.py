#!/usr/bin/env python3
"""psx-run with a guest that reads port 1 once per frame and prints each change of the button word
with its frame (pad_frames.exe): a "press" sent over TCP is seen by exactly its frames of reads, a
"press" of no frames and a "set_input" hold until "clear_input" or the next "set_input", and a
digital route file given with --input-route plays from the first frame.

    psx_run_pad_test.py PSX_RUN PROGRAM
"""
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402

CHANGE = re.compile(r"tty: pad_frames: frame (\d+) word ([0-9a-f]+)\n")


def next_change(run, seconds=20.0):
    """The guest's next printed change (the guest's console goes to standard error): (frame, word);
    fails after seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([run.stderr], [], [], 0.2)
        if not ready:
            continue
        line = run.stderr.readline()
        if not line:
            break
        match = CHANGE.fullmatch(line)
        if match:
            return int(match.group(1)), int(match.group(2), 16)
    raise AssertionError("no pad change printed within %s s" % seconds)


def held_frames(run, word):
    """Reads the change to word and the change back to nothing held: the frames word was seen."""
    start, got = next_change(run)
    expect(got, word, "pressed word")
    end, released = next_change(run)
    expect(released, 0xFFFF, "word after the press")
    return end - start


def no_change_for(run, seconds):
    """Fails when the guest prints a change within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([run.stderr], [], [], 0.1)
        if ready and CHANGE.fullmatch(run.stderr.readline()):
            raise AssertionError("the word changed while the press of no frames was held")


def check_held_until_clear(port, run):
    """A press of no frames holds on every frame (no change printed) until clear_input releases it."""
    expect(dbg.ask(port, {"cmd": "press", "id": 5, "buttons": 0xFFDF, "frames": 0}), {"id": 5, "ok": True},
           "press of no frames")
    start, got = next_change(run)
    expect(got, 0xFFDF, "held press word")
    no_change_for(run, 0.5)
    expect(dbg.ask(port, {"cmd": "clear_input", "id": 6}), {"id": 6, "ok": True}, "clear_input")
    end, released = next_change(run)
    expect(released, 0xFFFF, "word after clear_input")
    # More reads than the two of a press without frames.
    if end - start < 3:
        raise AssertionError("press of no frames held for %d frames only" % (end - start))


def check_commands(port, run):
    expect(next_change(run), (0, 0xFFFF), "first frame")
    expect(dbg.ask(port, {"cmd": "press", "id": 1, "buttons": 65471}), {"id": 1, "ok": True}, "press")
    expect(held_frames(run, 0xFFBF), 2, "reads of a press without frames")
    dbg.ask(port, {"cmd": "press", "id": 2, "buttons": 0xFFEF, "frames": 5})
    expect(held_frames(run, 0xFFEF), 5, "reads of a five-frame press")
    dbg.ask(port, {"cmd": "set_input", "id": 3, "buttons": "0xfffe"})
    start, got = next_change(run)
    expect(got, 0xFFFE, "set_input word")
    time.sleep(0.5)
    dbg.ask(port, {"cmd": "set_input", "id": 4, "buttons": "ffff"})
    end, released = next_change(run)
    expect(released, 0xFFFF, "word after the next set_input")
    if end - start < 2:
        raise AssertionError("set_input held for %d frames only" % (end - start))
    check_held_until_clear(port, run)


def commands(psx_run, program):
    port = free_port()
    run = subprocess.Popen([psx_run, "--pad1", "FFFF", "--frames", "1000000", "--debug-port", str(port), program],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
        check_commands(port, run)
        expect(dbg.ask(port, {"cmd": "quit", "id": 9}), {"id": 9, "ok": True}, "quit")
        expect(run.wait(timeout=10), 0, "exit status after quit")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()


def route(psx_run, program):
    words = [0xFFFF, 0xFFFF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFEF, 0xFFFF]
    records = b"".join(struct.pack("<IHH", i + 1, w, 0) for i, w in enumerate(words))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "route.bin")
        with open(path, "wb") as f:
            f.write(b"QFRNTI1\0" + struct.pack("<IIII", 1, 8, len(words), 0) + records)
        done = subprocess.run([psx_run, "--input-route", path, "--frames", "12", program], capture_output=True,
                              text=True, timeout=60)
    expect(done.returncode, 0, "route run status")
    expect(done.stdout.splitlines(keepends=True)[0], "input_route_preloaded: start_frame=0 frames=7 steps=4\n",
           "preload line")
    lines = done.stderr.splitlines(keepends=True)
    changes = [(int(m.group(1)), int(m.group(2), 16)) for m in map(CHANGE.fullmatch, lines) if m]
    # The guest's frame n reads the word of route frame n + 1; past the route nothing is held.
    expect(changes, [(0, 0xFFFF), (2, 0xFFBF), (5, 0xFFEF), (6, 0xFFFF)], "route words the guest read")


def main(psx_run, program):
    commands(psx_run, program)
    route(psx_run, program)
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

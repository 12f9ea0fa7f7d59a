#!/usr/bin/env python3
"""psx-run with a guest that reads port 1 once per frame and prints each change of the button word
with its frame (pad_frames.exe): a route built with "input_route_append" and started with
"input_route_start" is seen by the guest step by step, each step for its number of reads, and
"clear_input" ends a route before its last step.

    psx_run_route_commands_test.py PSX_RUN PROGRAM
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_pad_test import next_change  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402


def append(port, frames, buttons):
    reply = dbg.ask_raw(port, '{"cmd":"input_route_append","id":1,"frames":%d,"buttons":%d}' % (frames, buttons))
    expect(reply.decode().endswith("}\n\n"), True, "append reply ends with an empty line")


def check_route(port, run):
    expect(next_change(run), (0, 0xFFFF), "first frame")
    for frames, buttons in ((2, 0xFFBF), (3, 0xFFEF), (1, 0x7FFF)):
        append(port, frames, buttons)
    started = dbg.ask(port, {"cmd": "input_route_start", "id": 2, "port": 1})
    expect((started["ok"], started["steps"], started["waiting_for_load"]), (True, 3, False), "start reply")
    first, word = next_change(run)
    expect(word, 0xFFBF, "first step")
    seen = [(frame - first, word) for frame, word in (next_change(run), next_change(run), next_change(run))]
    expect(seen, [(2, 0xFFEF), (5, 0x7FFF), (6, 0xFFFF)], "each step for its reads, then nothing held")
    append(port, 1000, 0xFFFE)
    expect(dbg.ask(port, {"cmd": "input_route_clear", "id": 3}), {"id": 3, "ok": True}, "clear")
    append(port, 1000, 0xFFFE)
    expect(dbg.ask(port, {"cmd": "input_route_start", "id": 4})["steps"], 1, "a cleared route holds the new step")
    expect(next_change(run)[1], 0xFFFE, "the long step plays")
    expect(dbg.ask(port, {"cmd": "clear_input", "id": 5}), {"id": 5, "ok": True}, "clear_input")
    expect(next_change(run)[1], 0xFFFF, "clear_input ends the route")


def main(psx_run, program):
    port = free_port()
    run = subprocess.Popen([psx_run, "--pad1", "FFFF", "--frames", "1000000", "--debug-port", str(port), program],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
        check_route(port, run)
        expect(dbg.ask(port, {"cmd": "quit", "id": 9}), {"id": 9, "ok": True}, "quit")
        expect(run.wait(timeout=10), 0, "exit status after quit")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

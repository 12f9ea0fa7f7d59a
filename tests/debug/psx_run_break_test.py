#!/usr/bin/env python3
"""psx-run --debug-port with a guest that calls one function in a loop: the function trace finds
the function, and the dispatch break and the cycle watch armed on it fire, as the function trace
sees its entries.

    psx_run_break_test.py PSX_RUN PROGRAM
"""
import collections
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402

LOAD = 0x80010000


def in_program(text):
    return LOAD <= int(text, 16) < LOAD + 0x10000


def poll(port, request, done, what, seconds=20.0):
    """The reply once done(reply) holds; fails after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        reply = dbg.ask(port, request)
        if done(reply):
            return reply
        if time.monotonic() > deadline:
            raise AssertionError("%s: %r" % (what, reply))
        time.sleep(0.05)


def called_function(port):
    """The program's function the trace saw entered most often, with different first arguments."""
    expect(dbg.ask(port, {"cmd": "fntrace_arm", "id": 1, "target": "0xFFFFFFFF"})["ok"], True, "trace everything")
    dump = poll(port, {"cmd": "fntrace_dump", "id": 2, "count": 64},
                lambda r: sum(in_program(e["target"]) for e in r["entries"]) >= 8, "no function entries traced")
    entries = [e for e in dump["entries"] if in_program(e["target"])]
    target, _ = collections.Counter(e["target"] for e in entries).most_common(1)[0]
    arguments = {e["a0"] for e in entries if e["target"] == target}
    if len(arguments) < 2:
        raise AssertionError("the looped call's argument does not change: %r" % entries)
    expect(dbg.ask(port, {"cmd": "fntrace_arm", "id": 3, "target": "0"})["ok"], True, "trace nothing")
    return int(target, 16)


def check_break(port, function):
    armed = dbg.ask(port, {"cmd": "dirty_break_range", "id": 4, "lo": "0x%08X" % function,
                           "hi": "0x%08X" % (function + 4)})
    expect(armed["ok"], True, "break armed")
    state = poll(port, {"cmd": "dirty_break_state", "id": 5}, lambda r: r["hits"] >= 1, "the break never fired")
    expect((state["active"], state["target"]), (False, "0x%08X" % function), "the break's hit")
    if not in_program(state["ra"]):
        raise AssertionError("the hit's return address is not in the program: %r" % state)
    if int(state["a0"], 16) == 0:
        raise AssertionError("the hit's first argument is the loop's count, never 0: %r" % state)


def check_cycle_watch(port, function):
    armed = dbg.ask(port, {"cmd": "cyc_watch", "id": 6, "pc": "0x%08X" % function, "n": 4})
    expect((armed["ok"], armed["max_hits"]), (True, 4), "cycle watch armed")
    dump = poll(port, {"cmd": "cyc_watch_dump", "id": 7}, lambda r: r["hits"] >= 4, "the cycle watch never fired")
    expect(dump["armed"], 0, "the watch disarms at its limit")
    expect([e["pc"] for e in dump["entries"]], ["0x%08X" % (function & 0x1FFFFFFF)] * 4, "hits at the function")
    cycles = [e["cycles"] for e in dump["entries"]]
    if cycles != sorted(cycles) or len(set(cycles)) != 4:
        raise AssertionError("hits not at rising guest cycles: %r" % dump)


def main(psx_run, program):
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        command = [os.path.abspath(psx_run), "--frames", "100000", "--debug-port", str(port), os.path.abspath(program)]
        run = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
            function = called_function(port)
            check_break(port, function)
            check_cycle_watch(port, function)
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

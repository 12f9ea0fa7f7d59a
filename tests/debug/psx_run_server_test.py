#!/usr/bin/env python3
"""psx-run --debug-port with a guest that never returns: the server listens on the loopback
address, answers the probe on its I/O thread and commands on the emulation thread (the freeze check
while the guest spins), refuses a second server on the same port, and "quit" ends the run with
status 0.

    psx_run_server_test.py PSX_RUN PROGRAM
"""
import os
import select
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_line(proc, wanted, seconds=20.0):
    """Reads the runner's standard output until the wanted line; fails after seconds."""
    deadline = time.monotonic() + seconds
    seen = []
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
            if line == wanted:
                return
    raise AssertionError("no %r in %r" % (wanted, seen))


def expect(got, wanted, what):
    if got != wanted:
        raise AssertionError("%s: got %r, wanted %r" % (what, got, wanted))


def main(psx_run, program):
    port = free_port()
    run = subprocess.Popen([psx_run, "--frames", "100000", "--debug-port", str(port), program],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
        pong = dbg.ask_raw(port, '{"cmd":"ping","id":7}')
        expect(pong, b'{"id":0,"ok":true,"pong":true,"io_thread":true}\n', "quoted ping")
        expect(dbg.ask(port, {"cmd": "nosuch", "id": 3}),
               {"id": 3, "ok": False, "error": "unknown command"}, "unknown command")
        expect(dbg.ask(port, "{\"cmd\":\"nosuch\",\"id\":0x10}\r"),
               {"id": 16, "ok": False, "error": "unknown command"}, "hex id")
        frozen = dbg.ask(port, {"cmd": "freeze_check", "id": 4, "window": 0})
        expect((frozen["ok"], frozen["paused"], frozen["window"]), (True, 0, 1), "freeze check of a spinning guest")
        second = subprocess.run([psx_run, "--frames", "1", "--debug-port", str(port), program],
                                capture_output=True, text=True, timeout=60)
        if "quillfern: debug server bind(%d) FAILED\n" % port not in second.stdout:
            raise AssertionError("a second server on the port: %r" % second.stdout)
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

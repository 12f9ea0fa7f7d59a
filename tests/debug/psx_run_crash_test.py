#!/usr/bin/env python3
"""psx-run's ways out and the last-run report they leave, each run in a fresh directory:
  - a fatal halt without a debug server ends with status 1 and the fatal reason's report;
  - with --debug-port the halt prints its FATAL line and keeps answering over TCP until "quit",
    which ends the run with status 0 and leaves the fatal report in place;
  - SIGINT and SIGUSR1 end a running guest with status 0 through the exit handlers;
  - SIGSEGV while the interpreter turns in a guest loop of one branch: the last-run report and the
    freeze dump both name that branch's address (nm reads it from the program's ELF) as the pc.

    psx_run_crash_test.py PSX_RUN RECURSION_PROGRAM SPIN_PROGRAM LOOP_PROGRAM NM
"""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402

REPORT = "psx_last_run_report.json"
REASON = ("dispatch recursion guard tripped \u2014 runaway self-call (see dispatch_depth + dirty_block cycle "
          "for the recursing PC)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_line(stream, wanted, seconds=30.0):
    """Reads an unbuffered pipe until the wanted line; fails after seconds. Raw reads keep select
    truthful: no line waits in a Python buffer that select cannot see."""
    deadline = time.monotonic() + seconds
    pending = b""
    seen = []
    want = wanted.encode("utf-8")
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if not ready:
            continue
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            seen.append(line + b"\n")
            if line + b"\n" == want:
                return
    raise AssertionError("no %r in %r" % (wanted, seen))


def expect(got, wanted, what):
    if got != wanted:
        raise AssertionError("%s: got %r, wanted %r" % (what, got, wanted))


def report_in(folder):
    with open(os.path.join(folder, REPORT), encoding="utf-8") as f:
        return json.load(f)


def freeze_dumps_in(folder):
    return [n for n in os.listdir(folder) if n.startswith("psx_freeze_dump_")]


def start(args, folder):
    return subprocess.Popen(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)


def stop(run):
    if run.poll() is None:
        run.kill()
        run.wait()


def fatal_without_server(psx_run, program):
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([psx_run, program], cwd=folder, capture_output=True, text=True, encoding="utf-8",
                              timeout=60)
        expect(done.returncode, 1, "status of a fatal halt without a server")
        report = report_in(folder)
        expect(report["reason"], REASON, "reason")
        expect(report["exit_origin"], "unknown", "exit origin")
        expect(len(freeze_dumps_in(folder)), 1, "freeze dumps")


def fatal_with_server(psx_run, program):
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        run = start([psx_run, "--debug-port", str(port), program], folder)
        try:
            wait_for_line(run.stderr, "FATAL: %s \u2014 emulation halted; TCP debug server stays live on port %d "
                          "for post-mortem ring queries.\n" % (REASON, port))
            # Requests are served by the halt's poll loop on the emulation thread.
            for request_id in (3, 4):
                expect(dbg.ask(port, {"cmd": "nosuch", "id": request_id}),
                       {"id": request_id, "ok": False, "error": "unknown command"}, "a request after the halt")
            expect(run.poll(), None, "still running after the requests")
            expect(dbg.ask(port, {"cmd": "quit", "id": 9}), {"id": 9, "ok": True}, "quit")
            expect(run.wait(timeout=10), 0, "status after quit")
        finally:
            stop(run)
        report = report_in(folder)
        expect(report["reason"], REASON, "the fatal report stays after quit")
        expect(len(freeze_dumps_in(folder)), 1, "freeze dumps")


def soft_signal(psx_run, program, signal_number, origin):
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        run = start([psx_run, "--frames", "100000", "--debug-port", str(port), program], folder)
        try:
            wait_for_line(run.stdout, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
            run.send_signal(signal_number)
            expect(run.wait(timeout=10), 0, "status after signal %d" % signal_number)
        finally:
            stop(run)
        report = report_in(folder)
        expect(report["reason"], "atexit", "reason after signal %d" % signal_number)
        expect(report["exit_origin"], origin, "exit origin after signal %d" % signal_number)
        expect(freeze_dumps_in(folder), [], "freeze dumps after a soft exit")


def symbol_address(nm, elf, name):
    """The symbol's address as a 32-bit guest address (this nm widens MIPS addresses to 64 bits)."""
    listing = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16) & 0xFFFFFFFF
    raise AssertionError("no %s in %s" % (name, elf))


def interpreted_instructions(port):
    return dbg.ask(port, {"cmd": "dirty_ram_stats", "id": 1, "lo": "0x00010000", "hi": "0x00010000"})["insns_run"]


def wait_for_turns(port, turns, seconds=30.0):
    """Waits until the interpreter has run this many more instructions: the guest, a few
    instructions past its line, is then turning in its loop."""
    start = interpreted_instructions(port)
    deadline = time.monotonic() + seconds
    while interpreted_instructions(port) - start < turns:
        if time.monotonic() > deadline:
            raise AssertionError("the interpreter ran fewer than %d instructions in %g s" % (turns, seconds))
        time.sleep(0.05)


def segv_in_interpreted_loop(psx_run, program, nm):
    loop_pc = symbol_address(nm, os.path.splitext(program)[0] + ".elf", "pc_loop_turn")
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        run = start([psx_run, "--frames", "100000000", "--debug-port", str(port), program], folder)
        try:
            wait_for_line(run.stderr, "tty: pc_loop: turning\n")
            wait_for_turns(port, 100000)
            run.send_signal(signal.SIGSEGV)
            expect(run.wait(timeout=30), -signal.SIGSEGV, "status after SIGSEGV")
        finally:
            stop(run)
        report = report_in(folder)
        expect(report["reason"], "signal_%d" % signal.SIGSEGV, "reason after SIGSEGV")
        expect(int(report["cpu"]["pc"], 16), loop_pc, "the report's pc")
        dumps = freeze_dumps_in(folder)
        expect(len(dumps), 1, "freeze dumps after SIGSEGV")
        with open(os.path.join(folder, dumps[0]), encoding="utf-8") as f:
            dump = json.load(f)
        expect(int(dump["cpu"]["pc"], 16), loop_pc, "the freeze dump's pc")


def main(psx_run, recursion_program, spin_program, loop_program, nm):
    fatal_without_server(psx_run, recursion_program)
    fatal_with_server(psx_run, recursion_program)
    soft_signal(psx_run, spin_program, signal.SIGINT, "signal_sigint")
    soft_signal(psx_run, spin_program, signal.SIGUSR1, "signal_soft")
    segv_in_interpreted_loop(psx_run, loop_program, nm)
    print("5 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:5]), sys.argv[5]))

#!/usr/bin/env python3
"""psx-run --debug-port with a guest that never returns: a byte written with "write_ram" reads back
through "read_ram" and "dump_ram" over TCP, the registers of the running CPU are reported, VRAM is
peeked from the software renderer, the OpenGL-only reads are refused and the removed "step" names
what to use instead.

    psx_run_inspect_test.py PSX_RUN PROGRAM
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402

import subprocess  # noqa: E402

SCRATCH = 0x80180000


def check(port):
    expect(dbg.ask(port, {"cmd": "write_ram", "id": 1, "addr": "0x%08X" % SCRATCH, "val": "1A5"}),
           {"id": 1, "ok": True}, "write_ram")
    dbg.ask(port, {"cmd": "write_ram", "id": 2, "addr": SCRATCH + 1, "val": "5a"})
    wanted = {"id": 3, "ok": True, "addr": "0x%08X" % SCRATCH, "len": 2, "hex": "a55a"}
    expect(dbg.ask(port, {"cmd": "read_ram", "id": 3, "addr": "%08X" % SCRATCH, "len": 2}), wanted, "read_ram")
    expect(dbg.ask(port, {"cmd": "dump_ram", "id": 3, "addr": SCRATCH, "len": 2}), wanted, "dump_ram")
    whole = dbg.ask(port, {"cmd": "read_ram", "id": 4, "addr": "0x80000000", "len": 99999999}, timeout=30.0)
    expect(len(whole["hex"]), 2 * whole["len"], "whole RAM hex digits")
    expect(whole["hex"][2 * (SCRATCH & 0x1FFFFF):2 * (SCRATCH & 0x1FFFFF) + 4], "a55a", "whole RAM holds the bytes")

    registers = dbg.ask(port, {"cmd": "get_registers", "id": 5})
    expect(len(registers["gpr"]), 32, "gpr count")
    expect(registers["gpr"][0], "0x00000000", "r0")
    expect(list(registers)[-9:], ["gpr", "hi", "lo", "cop0_sr", "cop0_cause", "cop0_epc", "i_stat", "i_mask", "pc"],
           "register order")
    expect(len(dbg.ask(port, {"cmd": "gte_state", "id": 6})["gte_data"]), 32, "gte data count")

    peek = dbg.ask(port, {"cmd": "vram_peek", "id": 7, "x": 1020, "w": 8})
    expect(peek["hex"][16:], "0" * 16, "pixels past the right edge")
    expect(dbg.ask(port, {"cmd": "gl_fbo_peek", "id": 8})["error"], "GL pipeline inactive or rect out of range",
           "gl_fbo_peek without OpenGL")
    expect(dbg.ask(port, {"cmd": "gl_vram_diff", "id": 9})["error"], "GL pipeline inactive", "gl_vram_diff without OpenGL")
    expect(dbg.ask(port, {"cmd": "step", "id": 10})["error"],
           "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously",
           "step")


def main(psx_run, program):
    port = free_port()
    run = subprocess.Popen([psx_run, "--frames", "100000", "--debug-port", str(port), program],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
        check(port)
        expect(dbg.ask(port, {"cmd": "quit", "id": 11}), {"id": 11, "ok": True}, "quit")
        expect(run.wait(timeout=10), 0, "exit status after quit")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/env python3
"""psx-run --debug-port started with the debug server's start-up switches set, as a developer
would: the pad type, PC probe and cycle watch lines on standard output, a refused pad type on
standard error, and the boot write-ring ranges accepted or refused with their reason.

    psx_run_switches_test.py PSX_RUN PROGRAM
"""
import os
import socket
import subprocess
import sys

SWITCHES = ("PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_RECORD_FRAME", "PSX_READ_WATCH", "PSX_KW_INTRO_PROBE",
            "PSX_PC_PROBE", "PSX_CYC_WATCH", "PSX_CYC_WATCH_N", "PSX_FN_FILTER",
            "PSX_WTRACE_BOOT_RANGES", "PSX_FNTRACE_ARM")
REFUSED = "quillfern: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(psx_run, program, switches):
    env = {k: v for k, v in os.environ.items() if k not in SWITCHES}
    env.update(switches)
    port = free_port()
    done = subprocess.run([psx_run, "--frames", "1", "--debug-port", str(port), program], env=env,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("psx-run failed (%d): %r %r" % (done.returncode, done.stdout, done.stderr))
    if "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port not in done.stdout:
        raise AssertionError("no listening line: %r" % done.stdout)
    return done.stdout, done.stderr


def expect_in(line, text, what):
    if line not in text:
        raise AssertionError("%s: no %r in %r" % (what, line, text))


def expect_out(line, text, what):
    if line in text:
        raise AssertionError("%s: unexpected %r in %r" % (what, line, text))


def main(psx_run, program):
    cases = 0
    out, err = run(psx_run, program, {
        "PSX_KW_INTRO_PROBE": "2", "PSX_PC_PROBE": "0x80044580",
        "PSX_CYC_WATCH": "0x80010000-0x80010100", "PSX_CYC_WATCH_N": "5000",
        "PSX_DEBUG_INITIAL_PAD_TYPE": "1", "PSX_WTRACE_BOOT_RANGES": "1000-2000, 0x80003000-0x80004000"})
    expect_in("quillfern: pc_probe armed (8 pcs)\n", out, "intro probe 2 and a repeated address")
    expect_in("quillfern: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n", out, "cycle watch")
    expect_in("quillfern: debug cold-boot pad type=1\n", out, "pad type")
    expect_out("refused", out, "two well-formed ranges")
    expect_out("invalid", err, "a valid pad type")
    cases += 1

    for pad, ranges, reason in (("3", "100-200 300-400", "range 2: expected hex lo-hi"),
                                ("1x", "2000-1000", "range 1: hi must exceed lo (physical)"),
                                ("2a", ",".join("%x-%x" % (i * 16, i * 16 + 8) for i in range(1, 10)),
                                 "more than 8 ranges")):
        out, err = run(psx_run, program, {"PSX_DEBUG_INITIAL_PAD_TYPE": pad, "PSX_WTRACE_BOOT_RANGES": ranges,
                                          "PSX_CYC_WATCH": "0x80020000"})
        expect_in("quillfern: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n" % pad, err, pad)
        expect_out("cold-boot", out, pad)
        expect_in(REFUSED % reason, out, ranges)
        expect_in("quillfern: cyc_watch armed from boot pc=0x80020000 end=0x00000000 n=16\n", out, "default limit")
        expect_out("pc_probe", out, "no probe switch")
        cases += 1
    print("%d passed, 0 failed" % cases)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

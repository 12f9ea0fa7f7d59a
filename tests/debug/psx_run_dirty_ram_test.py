#!/usr/bin/env python3
"""psx-run --debug-port with a guest whose code the runner copied into RAM, so that the dirty-RAM
interpreter runs it: the block-entry log holds its newest block, the log's dump file and the RAM
dump land in the captures folder of the run's working folder, and the break state and probe trace
read as idle.

    psx_run_dirty_ram_test.py PSX_RUN PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402

LOAD = 0x80010000
BLOCK_KEYS = ["seq", "target", "ra", "a0", "a1", "a2", "a3", "sp", "t0", "t1", "t2", "frame"]
FILE_KEYS = ["seq", "target", "ra", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "sp", "frame"]


def entered_block_log(port, seconds=10.0):
    """The block log once the interpreter entered a block; fails after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        log = dbg.ask(port, {"cmd": "dirty_block_log", "id": 1})
        if log["total"] >= 1:
            return log
        if time.monotonic() > deadline:
            raise AssertionError("no block entered: %r" % log)
        time.sleep(0.05)


def check_block_log(port, folder):
    log = entered_block_log(port)
    expect((log["available"], log["emitted"], len(log["entries"])), (1, 1, 1), "one retained record")
    entry = log["entries"][0]
    expect(list(entry), BLOCK_KEYS, "block record keys")
    expect(entry["seq"], log["total"] - 1, "the record is the newest")
    if not LOAD <= int(entry["target"], 16) < LOAD + 0x10000:
        raise AssertionError("block outside the program: %r" % entry)
    outside = dbg.ask(port, {"cmd": "dirty_block_log", "id": 2, "target_lo": "0x90000000"})
    expect((outside["entries"], outside["emitted"]), ([], 0), "a record outside the range")

    expect(dbg.ask(port, {"cmd": "dirty_block_dump_file", "id": 3}),
           {"id": 3, "ok": True, "file": "dirty_block_log.json", "entries": 1}, "block dump")
    with open(os.path.join(folder, "captures", "dirty_block_log.json")) as f:
        records = json.load(f)
    expect(list(records[0]), FILE_KEYS, "block file keys")
    expect(dbg.ask(port, {"cmd": "dirty_block_dump_file", "id": 4, "path": "../escape.json"}),
           {"id": 4, "ok": False, "error": "open failed"}, "dump outside the captures folder")
    expect(os.path.exists(os.path.join(folder, "escape.json")), False, "nothing written outside")


def check_ram_dump(port, folder):
    dump = dbg.ask(port, {"cmd": "overlay_dump", "id": 5, "lo": "0x10000"})
    if not dump["regions"] or dump["regions"][0]["addr"] != "0x00010000":
        raise AssertionError("the program's pages are not listed first: %r" % dump)
    for region in dump["regions"]:
        with open(os.path.join(folder, "captures", "overlays", region["file"]), "rb") as f:
            data = f.read()
        expect(len(data), region["size"], "dumped size")
        crc = "0x%08X" % zlib.crc32(data)
        expect((region["crc32"], region["file"]), (crc, crc[2:] + ".bin"), "file named by its CRC-32")


def check_idle_records(port):
    idle = {"id": 6, "ok": True, "active": False, "lo": "0x00000000", "hi": "0x00000000", "hits": 0,
            "target": "0x00000000", "ra": "0x00000000", "a0": "0x00000000", "a1": "0x00000000",
            "a2": "0x00000000", "a3": "0x00000000", "sp": "0x00000000", "frame": 0, "paused": False}
    expect(dbg.ask(port, {"cmd": "dirty_break_state", "id": 6}), idle, "break state")
    expect(dbg.ask_raw(port, '{"cmd":"probe_trace","id":7,"count":0}'),
           b'{"id":7,"ok":true,"total":0,"available":0,"entries":[\n]}\n\n', "probe trace")
    stats = dbg.ask(port, {"cmd": "dirty_ram_stats", "id": 8, "skip": 1000000})
    if stats["per_pc_matching"] < 1:
        raise AssertionError("no interpreted block counted: %r" % stats)
    expect((stats["per_pc"], stats["per_pc_skipped"], stats["per_pc_emitted"]), ([], stats["per_pc_matching"], 0),
           "every match skipped")


def main(psx_run, program):
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        command = [os.path.abspath(psx_run), "--frames", "100000", "--debug-port", str(port), os.path.abspath(program)]
        run = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
            check_block_log(port, folder)
            check_ram_dump(port, folder)
            check_idle_records(port)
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

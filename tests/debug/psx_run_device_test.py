#!/usr/bin/env python3
"""psx-run --debug-port with a guest that sets the devices up and spins (device_state.exe: I_MASK
written, root counter 2 armed, an ordering-table DMA run), a pad on port 1, a card folder whose
first card starts with two zero bytes, and a patched copy of the BIOS ROM: the device queries
report what the guest set up, in their member order, and change nothing they read.

    psx_run_device_test.py PSX_RUN PROGRAM ROM
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbg  # noqa: E402
from psx_run_server_test import expect, free_port, wait_for_line  # noqa: E402

DICR_STORE = 0x800F0000
NOTHING_DUE = 4294967295
HEX4 = re.compile(r"0x[0-9A-F]{4}")
HEX8_BARE = re.compile(r"[0-9A-F]{8}")


def guest_word(port, address):
    hex_bytes = dbg.ask(port, {"cmd": "read_ram", "id": 90, "addr": "0x%08X" % address, "len": 4})["hex"]
    return int.from_bytes(bytes.fromhex(hex_bytes), "little")


def wait_for_setup(port, seconds=20.0):
    """Waits (bounded) until the guest stored the DMA interrupt register it read after its DMA."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if guest_word(port, DICR_STORE):
            return
        time.sleep(0.05)
    raise AssertionError("the guest did not set its devices up within %s s" % seconds)


def check_interrupts_and_timers(port):
    irq = dbg.ask(port, {"cmd": "irq_state", "id": 1})
    expect(list(irq), ["id", "ok", "i_stat", "i_mask", "pending", "cop0_sr", "IEc", "IM2", "BEV", "dpcr", "dicr"],
           "irq_state member order")
    expect(irq["i_mask"], "0x00000041", "I_MASK the guest wrote")
    expect(int(irq["pending"], 16), int(irq["i_stat"], 16) & 0x41, "pending = I_STAT & I_MASK")
    read_by_guest = guest_word(port, DICR_STORE)
    expect(read_by_guest & 0x80000000, 0x80000000, "the guest saw DICR bit 31 after its DMA")
    expect(irq["dicr"], "0x%08X" % read_by_guest, "dicr as the guest read it")

    events = dbg.ask(port, {"cmd": "cycles_to_next_event", "id": 2})
    expect([events[k] for k in ("cdrom", "dma", "sio")], [NOTHING_DUE] * 3, "sources with nothing due")
    if not events["timers"] < NOTHING_DUE or events["cycles_to_next_event"] > events["timers"]:
        raise AssertionError("armed counter 2 not reported: %r" % events)

    timers = dbg.ask(port, {"cmd": "timers_state", "id": 3})["timers"]
    expect([t["ch"] for t in timers], [0, 1, 2], "counter order")
    for t in timers:
        if not HEX4.fullmatch(t["mode"]):
            raise AssertionError("mode %r is not 0x%%04X" % t["mode"])
    expect(timers[2]["target"], 0x1234, "counter 2's target")


def check_dma_and_bios(port):
    dma = dbg.ask(port, {"cmd": "dma_state", "id": 4})
    expect([c["ch"] for c in dma["channels"]], list(range(7)), "channel order")
    expect(dma["channels"][6]["bcr"], "0x00000040", "the ordering-table clear's block count")
    expect(dma["gpu_ot_cancels"], [], "no walk cancelled")

    raw = dbg.ask_raw(port, '{"cmd":"bios_info","id":5}').decode()
    if not raw.endswith("}\n\n"):
        raise AssertionError("bios_info does not end with an empty line: %r" % raw[-8:])
    bios = json.loads(raw)
    for key in ("crc32", "image_wordsum", "loaded_wordsum"):
        if not HEX8_BARE.fullmatch(bios[key]):
            raise AssertionError("%s %r is not eight bare hex digits" % (key, bios[key]))
    expect(bios["match"], 0, "the patched ROM's word sum differs from the image's")


def check_ports_and_cards(port):
    cards = dbg.ask(port, {"cmd": "mc_status", "id": 6})
    expect((cards["slot0"]["present"], cards["slot0"]["magic"], cards["slot0"]["magic_hex"]), (True, "??", "0000"),
           "a card starting with two zero bytes")
    expect((cards["slot1"]["magic"], cards["slot1"]["magic_hex"]), ("MC", "4D43"), "a freshly formatted card")

    pad = dbg.ask(port, {"cmd": "pad_status", "id": 7})
    expect((pad["override"], pad["override_pad_type"], pad["override_axes_valid"]), (-1, -1, False), "no override")
    expect(pad["pad"], pad["slot0"]["buttons"], "pad is port 1's word")
    dbg.ask(port, {"cmd": "press", "id": 8, "buttons": 0xFFBF, "frames": 0})
    expect(dbg.ask(port, {"cmd": "pad_status", "id": 9})["override"], 0xFFBF, "override of a held press")
    dbg.ask(port, {"cmd": "clear_input", "id": 10})

    pace = dbg.ask(port, {"cmd": "pace_state", "id": 11})
    expect((pace["sio_model"], pace["sio_quantum_cycles"]), ("cycle_paced", 64), "pacing model")
    expect(dbg.ask(port, {"cmd": "sio_burst_stats", "id": 12})["last_break_reason"], "n/a", "burst break reason")
    first = dbg.ask(port, {"cmd": "sio_state", "id": 13})
    second = dbg.ask(port, {"cmd": "sio_state", "id": 13})
    expect((second["sio_stat"], second["sio_rx"]), (first["sio_stat"], first["sio_rx"]),
           "serial-port registers unchanged by reading them")


def check_media(port):
    cd = dbg.ask(port, {"cmd": "cdrom_state", "id": 14})
    expect((cd["read_hold_cycles"], cd["read_hold_events"]), (0, 0), "read holds")
    expect(dbg.ask(port, {"cmd": "fmv_state", "id": 15})["config_path"], "(null)", "no game configuration")
    ram = dbg.ask(port, {"cmd": "spu_ram", "id": 16, "addr": 524280, "len": 100})
    expect((ram["addr"], ram["len"], len(ram["hex"])), ("0x7FFF8", 8, 16), "sound RAM window cut at its end")


def main(psx_run, program, rom):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "card1.mcd"), "wb") as card:
            card.write(bytes(131072))
        patched = os.path.join(folder, "patched.rom")
        shutil.copyfile(rom, patched)
        with open(patched, "r+b") as image:
            image.seek(0x40000)
            byte = image.read(1)
            image.seek(0x40000)
            image.write(bytes([byte[0] ^ 0x5A]))
        port = free_port()
        run = subprocess.Popen([psx_run, "--pad1", "FFFF", "--card-dir", folder, "--bios", patched, "--frames",
                                "1000000", "--debug-port", str(port), program],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for_line(run, "quillfern: debug server LISTENING on 127.0.0.1:%d\n" % port)
            wait_for_setup(port)
            check_interrupts_and_timers(port)
            check_dma_and_bios(port)
            check_ports_and_cards(port)
            check_media(port)
            expect(dbg.ask(port, {"cmd": "quit", "id": 99}), {"id": 99, "ok": True}, "quit")
            expect(run.wait(timeout=10), 0, "exit status after quit")
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))

#!/usr/bin/env python3
"""Compiles the windows of an overlay capture into overlay libraries in the cache.

Run by the runtime's autocompile (with the arguments and the five PSX_OVERLAY_* variables it
passes) or by hand. Each window of the capture, split by the segment its entries were dispatched
in, is one unit: quillfern-game translates it to C, gcc or tcc compiles it, and the library lands
in <out-dir>/<game id>/<gcc|tcc>/linux-x64/cg19_<codegen hash>_gc<config hash>_f0[/seg-...] as
<window address>_<window CRC-32>.so, its ".ranges" manifest written first. A unit whose library
is already there, loads and answers this toolchain's ABI tag is skipped; any other is built again.
Everything published is writable by its owner alone, whatever the umask: the loader trusts no
cache tree that others can write. Output lines are what autocompile reads: "COMPILE ERROR: ..." and
"SHARD FAIL [class] ..." per failed unit, and last "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u".
"""
import argparse
import base64
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zlib

CODEGEN_VERSION = 19
FLAVOUR = 0
ARCH_ABI = "linux-x64"
CAPTURE_CAP = 256 * 1024 * 1024
LINE_MAX = 1000
SEGMENT_DIRS = {"kseg0": "", "kuseg": "seg-kuseg", "kseg1": "seg-kseg1"}
# Dispatch planes of a window and the segment directory their entries compile into.
PLANES = (("kuseg", "kuseg"), ("kseg0", "kseg0"), ("kseg1", "kseg1"))


class Fatal(Exception):
    pass


def say(text):
    """One output line: a single LF-ended line well under autocompile's 1,024 characters."""
    text = text.replace("\r", " ").replace("\n", " ")
    sys.stdout.write(text[:LINE_MAX] + "\n")
    sys.stdout.flush()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--captures")
    parser.add_argument("--game-toml", default="game.toml")
    parser.add_argument("--davorailer", help="the code generator (quillfern-game)")
    parser.add_argument("--runtime-include")
    parser.add_argument("--project-root")
    parser.add_argument("--out-dir")
    parser.add_argument("--cps", action="store_true", help="range-dispatch mode (entries stay the same)")
    parser.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    parser.add_argument("--gcc")
    parser.add_argument("--tcc")
    return parser.parse_args(argv)


def codegen_hash(include_dir):
    path = os.path.join(include_dir, "overlay_codegen_hash.h")
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            text = f.read(4096)
    except OSError as e:
        raise Fatal("cannot read %s: %s" % (path, e.strerror))
    found = re.search(r"PSX_OVERLAY_CODEGEN_HASH\s+(0[xX][0-9A-Fa-f]+|\d+)", text)
    if not found:
        raise Fatal("%s names no PSX_OVERLAY_CODEGEN_HASH" % path)
    return int(found.group(1), 0) & 0xFFFFFFFF


def abi_tag(include_dir):
    path = os.path.join(include_dir, "exec", "overlay_abi.h")
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            text = f.read(65536)
    except OSError as e:
        raise Fatal("cannot read %s: %s" % (path, e.strerror))
    found = re.search(r"#define\s+PSX_OVERLAY_ABI_TAG\s+(\d+)", text)
    if not found:
        raise Fatal("%s names no PSX_OVERLAY_ABI_TAG" % path)
    return int(found.group(1))


# Loads a library in a process of its own (a broken one cannot take the script down) and prints
# what its overlay_abi answers, -1 when it does not load or has no such function.
ABI_PROBE = """
import ctypes, sys
try:
    print(ctypes.CDLL(sys.argv[1]).overlay_abi() & 0xFFFFFFFF)
except (OSError, AttributeError):
    print(-1)
"""
ABI_PROBE_SECONDS = 30


def library_answers(library, tag):
    try:
        done = subprocess.run([sys.executable, "-c", ABI_PROBE, library], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=ABI_PROBE_SECONDS)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and done.stdout.strip() == str(tag)


def game_identity(tool_dir, game_toml):
    """(game id, configuration hash) as the loader gets them, from our small tool."""
    tool = os.path.join(tool_dir, "overlay-game-config")
    try:
        done = subprocess.run([tool, game_toml], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Fatal("cannot run %s: %s" % (tool, e))
    if done.returncode != 0:
        raise Fatal((done.stderr.strip() or "overlay-game-config failed").splitlines()[0])
    values = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
    try:
        return values["game_id"], int(values["config_hash"], 16)
    except (KeyError, ValueError):
        raise Fatal("overlay-game-config answered nothing usable")


def read_capture(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise Fatal("cannot open the capture %s: %s" % (path, e.strerror))
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise Fatal("the capture %s is not a regular file" % path)
        data = f.read(CAPTURE_CAP + 1)
    if len(data) > CAPTURE_CAP:
        raise Fatal("the capture %s is larger than %d bytes" % (path, CAPTURE_CAP))
    try:
        windows = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise Fatal("the capture %s is not JSON: %s" % (path, e))
    if not isinstance(windows, list):
        raise Fatal("the capture %s is not a list of windows" % path)
    return windows


def hex_list(values):
    out = []
    if not isinstance(values, list):
        return out
    for v in values:
        try:
            out.append(int(v, 16) & 0xFFFFFFFF)
        except (TypeError, ValueError):
            pass
    return out


class CapturedWindow:
    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise TypeError("a window is not an object")
        self.obj = obj
        self.base = int(obj["load_addr"], 16) & 0x1FFFFFFF
        data = base64.b64decode(obj["bytes_b64"], validate=True)
        guard = int(obj.get("guard_bytes", 0))
        self.code = data[:len(data) - guard] if 0 <= guard <= len(data) else data
        self.crc = zlib.crc32(self.code) & 0xFFFFFFFF

    def holds(self, address):
        phys = address & 0x1FFFFFFF
        return self.base <= phys < self.base + len(self.code)

    def word(self, address):
        at = (address & 0x1FFFFFFF) - self.base
        return int.from_bytes(self.code[at:at + 4], "little") if 0 <= at <= len(self.code) - 4 else None


def jal_targets(windows):
    """Targets of every JAL that ran, anywhere in the capture (KSEG0 addresses)."""
    targets = set()
    for w in windows:
        for pc in hex_list(w.obj.get("executed_pcs")):
            word = w.word(pc)
            if word is not None and word >> 26 == 3:
                targets.add(0x80000000 | ((((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2)) & 0x1FFFFFFF))
    return targets


def units_of(window, targets):
    """{segment: sorted entries} of one window: dispatch entries by the plane they were dispatched
    in (KSEG0 when none says), and the JAL targets inside it."""
    units = {}
    planes = window.obj.get("dispatch_entry_segments")
    if not isinstance(planes, dict):
        planes = {}
    placed = set()
    for plane, segment in PLANES:
        for e in hex_list(planes.get(plane)):
            units.setdefault(segment, set()).add(e & 0x1FFFFFFF)
            placed.add(e & 0x1FFFFFFF)
    for e in hex_list(window.obj.get("seeds")):
        if e & 0x1FFFFFFF not in placed:
            units.setdefault("kseg0", set()).add(e & 0x1FFFFFFF)
    for t in targets:
        if window.holds(t):
            units.setdefault("kseg0", set()).add(t & 0x1FFFFFFF)
    return {seg: sorted(e for e in entries if window.holds(e)) for seg, entries in units.items()}


def first_error(text):
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    for l in lines:
        if "error" in l.lower():
            return l
    return lines[0] if lines else "no message"


class Compiler:
    def __init__(self, args):
        self.name = args.compiler
        if self.name == "tcc":
            self.program = args.tcc or "tcc"
        else:
            self.program = args.gcc or "gcc"
        self.include = args.runtime_include

    def command(self, source, library):
        if self.name == "tcc":
            return [self.program, "-shared", "-I", self.include, "-o", library, source]
        return [self.program, "-shared", "-fPIC", "-O2", "-std=gnu11", "-fno-strict-aliasing", "-I", self.include,
                "-o", library, source]


class Run:
    def __init__(self, args, tag_dir, scratch, tag):
        self.args = args
        self.abi_tag = tag
        self.tag_dir = tag_dir
        self.scratch = scratch
        self.compiler = Compiler(args)
        self.ok = self.failed = self.skipped = 0

    def fail(self, cls, unit, error):
        say("%sCOMPILE ERROR: %s" % ("TCC " if self.compiler.name == "tcc" else "", error))
        say("SHARD FAIL [%s] %s" % (cls, unit))
        self.failed += 1

    def unit(self, window, segment, entries):
        name = "%08X_%08X" % (0x80000000 | window.base, window.crc)
        out_dir = os.path.join(self.tag_dir, SEGMENT_DIRS[segment]) if SEGMENT_DIRS[segment] else self.tag_dir
        library = os.path.join(out_dir, name + ".so")
        label = "%s (%s)" % (name, segment)
        if (os.path.isfile(library) and os.path.isfile(os.path.join(out_dir, name + ".ranges")) and
                library_answers(library, self.abi_tag)):
            self.skipped += 1
            return
        work = os.path.join(self.scratch, "%s-%s" % (name, segment))
        os.makedirs(work, exist_ok=True)
        window_json = os.path.join(work, "window.json")
        with open(window_json, "w", encoding="utf-8") as f:
            json.dump(window.obj, f)
        source, ranges = os.path.join(work, "unit.c"), os.path.join(work, "unit.ranges")
        built = os.path.join(work, "unit.so")
        translate = [sys.executable, self.args.davorailer, "--window", window_json, "--segment", segment,
                     "--entries", ",".join("%08X" % e for e in entries), "--c-out", source, "--ranges-out", ranges]
        done = subprocess.run(translate, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            self.fail("translate", label, first_error(done.stderr + done.stdout))
            return
        try:
            done = subprocess.run(self.compiler.command(source, built), stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
        except OSError as e:
            self.fail("compiler", label, "cannot run %s: %s" % (self.compiler.program, e.strerror))
            return
        if done.returncode != 0:
            self.fail("compile", label, first_error(done.stderr + done.stdout))
            return
        self.publish(out_dir, name, ranges, built)
        self.ok += 1

    def publish(self, out_dir, name, ranges, built):
        """The manifest first, then the library: a library in the cache always has its manifest."""
        os.makedirs(out_dir, exist_ok=True)
        temp = os.path.join(out_dir, ".%s.%d.tmp" % (name, os.getpid()))
        shutil.copyfile(ranges, temp)
        os.replace(temp, os.path.join(out_dir, name + ".ranges"))
        shutil.copyfile(built, temp)
        os.chmod(temp, 0o755)
        os.replace(temp, os.path.join(out_dir, name + ".so"))


def publish_privately():
    """Group and others lose write permission on all the script creates from here on."""
    os.umask(os.umask(0) | 0o022)


def run(args):
    publish_privately()
    cache = args.out_dir or os.environ.get("PSX_OVERLAY_CACHE_DIR")
    captures = args.captures or os.environ.get("PSX_OVERLAY_CAPTURES")
    if not cache or not captures:
        raise Fatal("no %s given" % ("--out-dir" if not cache else "--captures"))
    arch = os.environ.get("PSX_OVERLAY_ARCH_ABI") or ARCH_ABI
    flavour = os.environ.get("PSX_OVERLAY_FLAVOR") or str(FLAVOUR)
    if arch != ARCH_ABI or flavour != str(FLAVOUR):
        raise Fatal("this toolchain builds %s flavour %d, not %s flavour %s" % (ARCH_ABI, FLAVOUR, arch, flavour))
    here = os.path.dirname(os.path.abspath(__file__))
    args.davorailer = args.davorailer or os.path.join(here, "quillfern-game")
    args.runtime_include = args.runtime_include or os.path.join(here, "include")
    game_id, config_hash = game_identity(here, args.game_toml)
    tag = "cg%d_%08x_gc%08x_f%d" % (CODEGEN_VERSION, codegen_hash(args.runtime_include), config_hash, FLAVOUR)
    tag_dir = os.path.join(cache, game_id, args.compiler, ARCH_ABI, tag)
    windows = []
    for obj in read_capture(captures):
        try:
            windows.append(CapturedWindow(obj))
        except (KeyError, TypeError, ValueError) as e:
            say("capture window skipped: %s" % e)
    targets = jal_targets(windows)
    with tempfile.TemporaryDirectory(prefix="quillfern-overlays-") as scratch:
        job = Run(args, tag_dir, scratch, abi_tag(args.runtime_include))
        for window in windows:
            units = {seg: entries for seg, entries in units_of(window, targets).items() if entries}
            if not units:
                job.skipped += 1
            for segment in sorted(units):
                job.unit(window, segment, units[segment])
    say("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" % (job.ok, job.failed, job.skipped))
    return 0 if job.failed == 0 else 1


def main(argv):
    args = parse_args(argv)
    try:
        return run(args)
    except Fatal as e:
        say("quillfern overlays: %s" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

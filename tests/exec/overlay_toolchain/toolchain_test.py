#!/usr/bin/env python3
"""The staged overlay toolchain on small hand-assembled captures: the compile script's units,
result lines and library files, and the code generator's manifests. Run by ctest with the staged
toolchain folder in OVERLAY_TOOLCHAIN."""
import base64
import binascii
import ctypes
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLCHAIN = os.environ.get("OVERLAY_TOOLCHAIN", "")

# The game.toml whose codegen-configuration hash is 0x9814D3AD (the configuration tests' golden
# value for this minimal game); it names no id, so its cache folder is "UNKNOWN".
MINIMAL_GAME = """[game]
name = "Test"
exe = "game.exe"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
%s
[davorailer]
seeds = "seeds.txt"
"""
TAG = "cg19_976cef21_gc9814d3ad_f0"

NOP = 0x00000000
JR_RA = 0x03E00008
SYSCALL = 0x0000000C
BAD = 0xFFFFFFFF  # opcode 0x3F: nothing the R3000A defines


def window(load_addr, words, seeds=(), executed=(), planes=None):
    """A capture window of one page holding words at its start (the rest zero), 4 guard bytes."""
    data = struct.pack("<%dI" % len(words), *words)
    data += b"\0" * (4096 - len(data)) + b"\0\0\0\0"
    seeds = ["0x%08X" % s for s in seeds]
    planes = planes or {"kuseg": [], "kseg0": list(seeds), "kseg1": []}
    return {"schema": "quillfern overlay capture v3", "load_addr": "0x%08X" % load_addr, "size": len(data),
            "guard_bytes": 4, "bytes_b64": base64.b64encode(data).decode(),
            "executed_pcs": ["0x%08X" % p for p in executed], "dispatch_entry_pcs": seeds,
            "dispatch_entry_segments": planes, "function_entry_pcs": [], "seeds": seeds}


def crc_of(*word_runs):
    data = b"".join(struct.pack("<%dI" % len(run), *run) for run in word_runs)
    return binascii.crc32(data) & 0xFFFFFFFF


def abi_of(library):
    """What a library's overlay_abi answers, -1 when it does not load or has none; in a process of
    its own, so that no library stays loaded in this one."""
    probe = "import ctypes, sys\ntry:\n    print(ctypes.CDLL(sys.argv[1]).overlay_abi())\nexcept (OSError, AttributeError):\n    print(-1)\n"
    done = subprocess.run([sys.executable, "-c", probe, library], capture_output=True, text=True, timeout=60)
    return int(done.stdout)


def window_crc(words):
    data = struct.pack("<%dI" % len(words), *words)
    return binascii.crc32(data + b"\0" * (4096 - len(data))) & 0xFFFFFFFF


class CompileScript(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.isfile(os.path.join(TOOLCHAIN, "compile_overlays.py")),
                        "OVERLAY_TOOLCHAIN=%r names no staged toolchain" % TOOLCHAIN)
        self.scratch = tempfile.TemporaryDirectory(prefix="overlay-toolchain-test-")
        self.dir = self.scratch.name
        self.cache = os.path.join(self.dir, "cache")
        self.game_toml = self.write_game("")

    def tearDown(self):
        self.scratch.cleanup()

    def write_game(self, id_line):
        project = os.path.join(self.dir, "project")
        os.makedirs(os.path.join(project, "licenses"), exist_ok=True)
        open(os.path.join(project, "licenses", "quillfern-LICENSE"), "w").close()
        path = os.path.join(project, "game.toml")
        with open(path, "w") as f:
            f.write(MINIMAL_GAME % id_line)
        return path

    def run_script(self, windows, compiler="gcc", compiler_path=None, captures=None, extra=(), env=None,
                   paths_in_env=False, umask=None):
        if captures is None:
            captures = os.path.join(self.dir, "overlay_captures.json")
            with open(captures, "w") as f:
                json.dump(windows, f)
        t = TOOLCHAIN
        child_env = dict(os.environ, **(env or {}))
        paths = ["--captures", captures, "--out-dir", self.cache]
        if paths_in_env:
            child_env.update(PSX_OVERLAY_CAPTURES=captures, PSX_OVERLAY_CACHE_DIR=self.cache)
            paths = []
        args = [os.path.join(t, "python", "bin", "python3"), os.path.join(t, "compile_overlays.py")] + paths + [
                "--game-toml", self.game_toml, "--davorailer", os.path.join(t, "quillfern-game"),
                "--runtime-include", os.path.join(t, "include"), "--project-root", t, "--compiler", compiler] + list(extra)
        if compiler == "gcc":
            with open(os.path.join(t, "compiler.txt")) as f:
                args += ["--gcc", compiler_path or f.read().strip()]
        else:
            args += ["--tcc", compiler_path or os.path.join(t, "tcc", "tcc")]
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=child_env, preexec_fn=None if umask is None else (lambda: os.umask(umask)))
        return done.returncode, done.stdout

    def tag_dir(self, game="UNKNOWN", compiler="gcc", segment=""):
        return os.path.join(self.cache, game, compiler, "linux-x64", TAG, segment)

    def manifest(self, name, **where):
        with open(os.path.join(self.tag_dir(**where), name + ".ranges")) as f:
            return [l for l in f.read().splitlines() if not l.startswith("#")]

    def assert_lines_well_formed(self, output):
        self.assertTrue(output.endswith(b"\n"), output)
        for line in output.split(b"\n")[:-1]:
            self.assertLess(len(line) + 1, 1024)
            self.assertNotIn(b"\r", line)

    def test_manifest_names_the_reached_words_with_every_delay_slot_inside_a_range(self):
        words = [0x10A00003,  # beq a1, zero, +0x10
                 NOP,
                 JR_RA,
                 0x24020001,  # addiu v0, zero, 1 (the return's delay slot)
                 0x08048008,  # j 0x80120020
                 0x24020002,  # addiu v0, zero, 2 (the jump's delay slot)
                 BAD, BAD,    # never reached: outside every range
                 JR_RA,
                 NOP,
                 BAD]
        code, out = self.run_script([window(0x80120000, words, seeds=[0x80120000])])
        self.assertEqual(code, 0, out)
        self.assertEqual(out, b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")
        name = "80120000_%08X" % window_crc(words)
        self.assertEqual(self.manifest(name), ["F 80120000 %08X" % crc_of(words[0:6], words[8:10]),
                                               "R 80120000 18", "R 80120020 8"])
        library = ctypes.CDLL(os.path.join(self.tag_dir(), name + ".so"))
        self.assertEqual(library.overlay_abi(), 37)
        for symbol in ("overlay_init", "overlay_flush_cycles", "func_80120000"):
            self.assertTrue(hasattr(library, symbol), symbol)
        self.assertEqual(sorted(os.listdir(self.tag_dir())), [name + ".ranges", name + ".so"])

    def test_an_untranslatable_instruction_fails_only_its_unit(self):
        good = [JR_RA, NOP]
        bad = [SYSCALL, JR_RA, NOP]
        code, out = self.run_script([window(0x80120000, good, seeds=[0x80120000]),
                                     window(0x80130000, bad, seeds=[0x80130000])])
        self.assertEqual(code, 1, out)
        self.assert_lines_well_formed(out)
        self.assertEqual(out.decode().splitlines(), [
            "COMPILE ERROR: error: cannot translate: SPECIAL function 0x0C (word 0000000C)",
            "SHARD FAIL [translate] 80130000_%08X (kseg0)" % window_crc(bad),
            "PSX_SHARD_RESULT ok=1 failed=1 skipped=0"])
        self.assertEqual(sorted(os.listdir(self.tag_dir())),
                         ["80120000_%08X.ranges" % window_crc(good), "80120000_%08X.so" % window_crc(good)])

        # Built units are not built again; the failing one is tried again.
        code, out = self.run_script([window(0x80120000, good, seeds=[0x80120000]),
                                     window(0x80130000, bad, seeds=[0x80130000])])
        self.assertEqual(out.decode().splitlines()[-1], "PSX_SHARD_RESULT ok=0 failed=1 skipped=1")

    def test_a_load_whose_delay_slot_reads_the_loaded_register_fails_its_unit(self):
        words = [0x8C890000,  # lw t1, 0(a0)
                 0x00491021,  # addu v0, v0, t1: would see the old t1 on the console
                 JR_RA, NOP]
        code, out = self.run_script([window(0x80120000, words, seeds=[0x80120000])])
        self.assertEqual(out.decode().splitlines()[0],
                         "COMPILE ERROR: error: cannot translate: load delay slot of 80120000 reads the loaded register")
        self.assertEqual(out.decode().splitlines()[-1], "PSX_SHARD_RESULT ok=0 failed=1 skipped=0")

    def test_targets_of_executed_jals_become_entries_of_the_window_holding_them(self):
        caller = [0x0C04C004,  # jal 0x80130010
                  NOP, JR_RA, NOP]
        callee = [BAD, BAD, BAD, BAD, JR_RA, 0x24020007]  # the entry is word 4: addiu v0, zero, 7 in its slot
        code, out = self.run_script([window(0x80120000, caller, seeds=[0x80120000], executed=[0x80120000]),
                                     window(0x80130000, callee)])
        self.assertEqual(code, 0, out)
        self.assertEqual(out, b"PSX_SHARD_RESULT ok=2 failed=0 skipped=0\n")
        self.assertEqual(self.manifest("80130000_%08X" % window_crc(callee)),
                         ["F 80130010 %08X" % crc_of(callee[4:6]), "R 80130010 8"])

    def test_entries_dispatched_in_kuseg_and_kseg1_build_in_their_segment_folders(self):
        words = [JR_RA, NOP]
        planes = {"kuseg": ["0x00120000"], "kseg0": [], "kseg1": ["0xA0120000"]}
        code, out = self.run_script([window(0x80120000, words, seeds=[0x80120000], planes=planes)])
        self.assertEqual(out, b"PSX_SHARD_RESULT ok=2 failed=0 skipped=0\n")
        name = "80120000_%08X" % window_crc(words)
        crc = crc_of(words)
        self.assertEqual(self.manifest(name, segment="seg-kuseg"), ["S 00000000", "F 00120000 %08X" % crc,
                                                                    "R 80120000 8"])
        self.assertEqual(self.manifest(name, segment="seg-kseg1"), ["S A0000000", "F A0120000 %08X" % crc,
                                                                    "R 80120000 8"])
        self.assertFalse(os.path.exists(os.path.join(self.tag_dir(), name + ".so")))
        self.assertTrue(hasattr(ctypes.CDLL(os.path.join(self.tag_dir(segment="seg-kuseg"), name + ".so")),
                                "func_00120000"))

    def test_a_window_without_entries_is_skipped(self):
        code, out = self.run_script([window(0x80120000, [JR_RA, NOP])])
        self.assertEqual((code, out), (0, b"PSX_SHARD_RESULT ok=0 failed=0 skipped=1\n"))
        self.assertFalse(os.path.exists(self.cache) and os.listdir(self.tag_dir()))

    def test_a_compiler_error_is_reported_with_its_first_error_line(self):
        fake = os.path.join(self.dir, "broken-cc")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'unit.c: In function f:' >&2\necho \"unit.c:3:1: error: expected ';'\" >&2\n"
                    "echo 'unit.c:9:1: error: later' >&2\nexit 1\n")
        os.chmod(fake, 0o755)
        words = [JR_RA, NOP]
        for compiler, header in (("gcc", "COMPILE ERROR"), ("tcc", "TCC COMPILE ERROR")):
            code, out = self.run_script([window(0x80120000, words, seeds=[0x80120000])], compiler, fake)
            self.assertEqual(out.decode().splitlines(), [
                "%s: unit.c:3:1: error: expected ';'" % header,
                "SHARD FAIL [compile] 80120000_%08X (kseg0)" % window_crc(words),
                "PSX_SHARD_RESULT ok=0 failed=1 skipped=0"])

    def test_the_tcc_tier_builds_into_its_own_tree(self):
        code, out = self.run_script([window(0x80120000, [JR_RA, NOP], seeds=[0x80120000])], "tcc")
        self.assertEqual((code, out), (0, b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"))
        name = "80120000_%08X" % window_crc([JR_RA, NOP])
        self.assertEqual(ctypes.CDLL(os.path.join(self.tag_dir(compiler="tcc"), name + ".so")).overlay_abi(), 37)

    def test_the_game_id_is_reduced_to_the_loaders_folder_name(self):
        self.game_toml = self.write_game('id = "TEST:01 x"')
        code, out = self.run_script([window(0x80120000, [JR_RA, NOP], seeds=[0x80120000])])
        self.assertEqual(code, 0, out)
        self.assertEqual(os.listdir(self.cache), ["TEST_01_x"])

    def test_malformed_windows_are_skipped_with_a_line_and_the_rest_still_compile(self):
        good = window(0x80120000, [JR_RA, NOP], seeds=[0x80120000])
        broken = []
        for key, value in (("bytes_b64", "not base64!"), ("load_addr", "0xZZ"), ("guard_bytes", "four"),
                           ("load_addr", None), ("executed_pcs", 5), ("dispatch_entry_segments", [1]),
                           ("seeds", {"a": 1})):
            w = window(0x80130000, [JR_RA, NOP], seeds=[0x80130000])
            w[key] = value
            broken.append(w)
        code, out = self.run_script([good, 7, ["x"]] + broken)
        self.assert_lines_well_formed(out)
        lines = out.decode().splitlines()
        self.assertEqual(len([l for l in lines if l.startswith("capture window skipped: ")]), 6, out)
        # The last three broken windows keep their entries through what is left of them; all three
        # hold the same code, so the first builds it and the other two find it built.
        self.assertEqual(lines[-1], "PSX_SHARD_RESULT ok=2 failed=0 skipped=2", out)

    def test_the_child_variables_stand_in_for_the_paths_and_must_name_this_toolchains_target(self):
        w = [window(0x80120000, [JR_RA, NOP], seeds=[0x80120000])]
        live = {"PSX_OVERLAY_LIVE_AUTOCOMPILE": "1", "PSX_OVERLAY_FLAVOR": "0", "PSX_OVERLAY_ARCH_ABI": "linux-x64"}
        code, out = self.run_script(w, env=live, paths_in_env=True, extra=["--cps"])
        self.assertEqual((code, out), (0, b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"))
        self.assertEqual(len(os.listdir(self.tag_dir())), 2)
        for name, value in (("PSX_OVERLAY_ARCH_ABI", "linux-arm64"), ("PSX_OVERLAY_FLAVOR", "1")):
            code, out = self.run_script(w, env=dict(live, **{name: value}))
            self.assertEqual(code, 2)
            self.assertRegex(out.decode(), r"^quillfern overlays: this toolchain builds linux-x64 flavour 0, not .*\n$")

    def test_what_is_published_is_writable_by_its_owner_alone_whatever_the_umask(self):
        words = [JR_RA, NOP]
        code, out = self.run_script([window(0x80120000, words, seeds=[0x80120000])], umask=0o002)
        self.assertEqual((code, out), (0, b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"))
        name = "80120000_%08X" % window_crc(words)
        # Every step the loader's trust rule walks, from the cache folder down to the library.
        steps, path = [self.cache], self.cache
        for part in os.path.relpath(os.path.join(self.tag_dir(), name + ".so"), self.cache).split(os.sep):
            path = os.path.join(path, part)
            steps.append(path)
        steps.append(os.path.join(self.tag_dir(), name + ".ranges"))
        for step in steps:
            self.assertEqual(os.stat(step).st_mode & 0o022, 0, "%s is %o" % (step, os.stat(step).st_mode))

    def test_a_library_that_does_not_load_or_answers_another_abi_is_built_again(self):
        words = [JR_RA, NOP]
        windows = [window(0x80120000, words, seeds=[0x80120000])]
        library = os.path.join(self.tag_dir(), "80120000_%08X.so" % window_crc(words))
        source = os.path.join(self.dir, "abi36.c")
        with open(source, "w") as f:
            f.write("unsigned overlay_abi(void) { return 36; }\n")
        with open(os.path.join(TOOLCHAIN, "compiler.txt")) as f:
            gcc = f.read().strip()

        def garbage():
            with open(library, "wb") as f:
                f.write(b"\x7fELF" + b"\x5a" * 4000)

        def another_abi():
            subprocess.run([gcc, "-shared", "-fPIC", "-o", library, source], check=True)

        self.assertEqual(self.run_script(windows)[1], b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")
        for what, spoil, abi in (("garbage", garbage, -1), ("another ABI", another_abi, 36)):
            spoil()
            self.assertEqual(abi_of(library), abi, what)
            code, out = self.run_script(windows)
            self.assertEqual((code, out), (0, b"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), what)
            self.assertEqual(abi_of(library), 37, what)
        self.assertEqual(self.run_script(windows)[1], b"PSX_SHARD_RESULT ok=0 failed=0 skipped=1\n")

    def test_no_result_line_without_a_readable_capture_or_game(self):
        code, out = self.run_script(None, captures=os.path.join(self.dir, "missing.json"))
        self.assertEqual(code, 2)
        self.assertRegex(out.decode(), r"^quillfern overlays: cannot open the capture .*missing\.json: .*\n$")
        self.game_toml = os.path.join(self.dir, "no-game.toml")
        code, out = self.run_script([window(0x80120000, [JR_RA, NOP], seeds=[0x80120000])])
        self.assertEqual(code, 2)
        self.assertNotIn(b"PSX_SHARD_RESULT", out)
        self.assertTrue(re.match(rb"^quillfern overlays: cannot read the game configuration: ", out), out)


if __name__ == "__main__":
    unittest.main()

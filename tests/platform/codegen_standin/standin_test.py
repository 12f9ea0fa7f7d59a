#!/usr/bin/env python3
"""The test-only stand-in code generator (platform/codegen_standin/) as the setup host drives it:
a fixture project laid out by make_fixture_project.py, the exact command lines of the host, the
JSON-lines events, the generated sources, the fast rebuild's run recorder, the test switches and
the disc-set script. Run by ctest with the source folder in CODEGEN_STANDIN_DIR."""
import json
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

STANDIN = os.environ.get("CODEGEN_STANDIN_DIR",
                         os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                      "platform", "codegen_standin"))
sys.path.insert(0, STANDIN)
import make_fixture_project  # noqa: E402

MARKER = "SLUS_090.17_dispatch.c"
STEP_TIMEOUT = 60
SWITCHES = ("QUILLFERN_STANDIN_FAST", "QUILLFERN_STANDIN_PHASE_MS", "QUILLFERN_STANDIN_NAME_FILE",
            "QUILLFERN_STANDIN_NO_PRODUCT", "QUILLFERN_STANDIN_FAIL", "QUILLFERN_STANDIN_REFUSE_DISC",
            "QUILLFERN_STANDIN_TOOLCHAIN_BIN", "QUILLFERN_STANDIN_DISCSET_FAIL")


def clean_env(**more):
    """Our environment without the test switches, and with Python's usual output buffering (the
    stand-in must flush each line itself)."""
    env = {k: v for k, v in os.environ.items() if k not in SWITCHES and k != "PYTHONUNBUFFERED"}
    env.update(more)
    return env


def events_of(output):
    """The JSON lines of a run, checked as the host reads them: each parses, is written compactly
    (so every string value follows its key's colon directly), and its pct lies in 0..1 and never
    falls during the run."""
    events, last_pct = [], 0.0
    for line in output.splitlines():
        if not line.startswith("{"):
            continue
        event = json.loads(line)
        if line != json.dumps(event, separators=(",", ":")):
            raise AssertionError(f"not compact: {line}")
        for key, value in event.items():
            if isinstance(value, str) and f'"{key}":"' not in line:
                raise AssertionError(f"{key} does not follow its colon directly: {line}")
        if "pct" in event:
            pct = event["pct"]
            if not isinstance(pct, (int, float)) or not 0 <= pct <= 1 or pct < last_pct:
                raise AssertionError(f"pct {pct!r} after {last_pct}: {line}")
            last_pct = pct
        events.append(event)
    return events


def sources_missing(root):
    """The setup host's sources-missing rule for this game's record: the game dispatch file and the
    SCPH1001 backend (full file, dispatch file holding the backend symbol within one line)."""
    generated = os.path.join(root, "quillfern", "generated")
    if not os.path.isfile(os.path.join(root, "generated", MARKER)):
        return 1
    if not os.path.isfile(os.path.join(generated, "SCPH1001_full.c")):
        return 1
    try:
        with open(os.path.join(generated, "SCPH1001_dispatch.c"), encoding="utf-8", errors="replace") as f:
            return 0 if any("SCPH1001_psx_bios_backend" in line[:4095] for line in f) else 1
    except OSError:
        return 1


class Fixture(unittest.TestCase):
    """A fixture project and a build folder under a per-test temporary folder whose name holds a
    blank and both kinds of quote."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="standin-")
        self.top = os.path.join(self.temp.name, "my \"quoted\" 'game'")
        self.root = os.path.join(self.top, "pro ject")
        os.makedirs(self.root)
        make_fixture_project.make_fixture_project(self.root)
        self.build = os.path.join(self.top, "build release")
        self.disc = os.path.join(self.top, "disc one \"a\".bin")
        with open(self.disc, "wb") as f:
            f.write(b"\0" * 4096)
        self.cli = os.path.join(self.root, "quillfern", "quillfern_cli.py")

    def tearDown(self):
        self.temp.cleanup()

    def run_cli(self, args, **env):
        result = subprocess.run([sys.executable, self.cli, *args], capture_output=True, text=True,
                                env=clean_env(**env), timeout=STEP_TIMEOUT, stdin=subprocess.DEVNULL)
        return result.returncode, events_of(result.stdout), result.stdout

    def generate_args(self, disc=None, bios=None, marker=MARKER):
        args = ["generate", "--project-root", self.root, "--config", os.path.join(self.root, "game.toml"),
                "--disc", disc or self.disc]
        if bios:
            args += ["--bios", bios, "--bios-stem", "SCPH1001"]
        return args + ["--gen-marker", marker, "--json-progress"]

    def rebuild_args(self, ending=("--no-pgo", "--prune-after", "build-intermediates", "--json-progress"),
                     disc=None):
        args = ["rebuild", "--project-root", self.root, "--config", os.path.join(self.root, "game.toml"),
                "--build-dir", self.build, "--target", "psx-runtime", "--exe-basename", "Cobalt_Rails_Davorailed"]
        if disc:
            args += ["--disc", disc]
        return args + list(ending)

    def tree(self):
        """Every path under the temporary folder, with each file's contents."""
        found = {}
        for folder, dirs, files in os.walk(self.temp.name):
            for name in dirs:
                found[os.path.join(folder, name)] = None
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.join(folder, name)] = f.read()
        return found


class CommandLines(Fixture):
    def test_only_the_hosts_argument_vectors_are_accepted(self):
        good_generate = self.generate_args()
        good_rebuild = self.rebuild_args()
        refused = [
            [],
            ["translate"],
            good_generate[:-1],
            good_generate + ["--extra"],
            good_generate[:1] + good_generate[3:5] + good_generate[1:3] + good_generate[5:],
            good_generate[:7] + ["--bios", self.disc] + good_generate[7:],
            good_generate[:7] + ["--bios", self.disc, "--bios-stem", "SCPH5502"] + good_generate[7:],
            good_rebuild[:-2] + ["--json-progress"],
            good_rebuild[:-4] + ["--force-pgo", "--json-progress"],
            good_rebuild[:-4] + ["--diagnostic-only", "--json-progress"],
            good_rebuild[:11] + good_rebuild[13:],
            ["diagnostics"],
            ["diagnostics", "--project-root", self.root, "--json-progress"],
        ]
        before = self.tree()
        for argv in refused:
            with self.subTest(argv=argv):
                code, events, _ = self.run_cli(argv)
                self.assertEqual(code, 2)
                self.assertEqual([e["event"] for e in events], ["error"])
                self.assertIn("unknown command line", events[0]["message"])
        self.assertEqual(self.tree(), before)

    def test_diagnostics_prints_a_plain_summary(self):
        code, events, out = self.run_cli(["diagnostics", "--project-root", self.root])
        self.assertEqual(code, 0)
        self.assertEqual(events, [])
        self.assertIn(self.root, out)
        self.assertIn("game.toml: present", out)
        self.assertIn("quillfern/generated: missing", out)


class Generate(Fixture):
    def test_a_fresh_project_gets_the_game_and_bios_sources(self):
        self.assertEqual(sources_missing(self.root), 1)
        before = self.tree()
        code, events, out = self.run_cli(self.generate_args())
        self.assertEqual(code, 0, out)
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-2], {"event": "phase", "phase": "done", "pct": 1.0, "message": "Generate finished"})
        self.assertTrue(any(not line.startswith("{") for line in out.splitlines()), "no plain lines")
        self.assertEqual(sources_missing(self.root), 0)
        written = sorted(set(self.tree()) - set(before))
        generated = os.path.join(self.root, "quillfern", "generated")
        self.assertEqual(written, sorted([os.path.join(self.root, "generated"),
                                          os.path.join(self.root, "generated", MARKER),
                                          generated, os.path.join(generated, "SCPH1001_dispatch.c"),
                                          os.path.join(generated, "SCPH1001_full.c")]))
        os.remove(os.path.join(generated, "SCPH1001_dispatch.c"))
        self.assertEqual(sources_missing(self.root), 1)

    def test_the_generated_sources_compile_as_c(self):
        self.assertEqual(self.run_cli(self.generate_args())[0], 0)
        for path in (os.path.join(self.root, "generated", MARKER),
                     os.path.join(self.root, "quillfern", "generated", "SCPH1001_full.c"),
                     os.path.join(self.root, "quillfern", "generated", "SCPH1001_dispatch.c")):
            with self.subTest(path=path):
                result = subprocess.run(["cc", "-x", "c", "-std=c99", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                         path], capture_output=True, text=True, timeout=STEP_TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_bios_must_be_a_full_dump(self):
        bios = os.path.join(self.top, "scph 1001.bin")
        for size, code in ((524288, 0), (524287, 1), (0, 1)):
            with self.subTest(size=size):
                with open(bios, "wb") as f:
                    f.write(b"\x5a" * size)
                result, events, out = self.run_cli(self.generate_args(bios=bios))
                self.assertEqual(result, code, out)
                self.assertEqual(events[-1]["event"], "result" if code == 0 else "error")

    def test_an_unreadable_disc_fails(self):
        for disc in (os.path.join(self.top, "missing.bin"), self.top):
            with self.subTest(disc=disc):
                code, events, _ = self.run_cli(self.generate_args(disc=disc))
                self.assertEqual(code, 1)
                self.assertEqual(events[-1]["event"], "error")
                self.assertIn(disc, events[-1]["message"])
                self.assertNotIn("refused_given_disc", events[-1])
        self.assertEqual(sources_missing(self.root), 1)

    def test_a_refused_disc_exits_3_and_flags_the_disc(self):
        result = subprocess.run([sys.executable, self.cli, *self.generate_args()], capture_output=True, text=True,
                                env=clean_env(QUILLFERN_STANDIN_REFUSE_DISC=self.disc), timeout=STEP_TIMEOUT)
        self.assertEqual(result.returncode, 3)
        last = result.stdout.splitlines()[-1]
        self.assertTrue(last.startswith('{"event":"error","message":"'), last)
        self.assertIn('"refused_given_disc":true', last)
        self.assertEqual(events_of(result.stdout)[-1]["refused_given_disc"], True)
        self.assertEqual(sources_missing(self.root), 1)
        # Another disc is not refused.
        self.assertEqual(self.run_cli(self.generate_args(), QUILLFERN_STANDIN_REFUSE_DISC=self.disc + "x")[0], 0)

    def test_a_marker_outside_the_generated_folder_is_refused(self):
        before = self.tree()
        for marker in ("../escape.c", "..", "a/b.c", ""):
            with self.subTest(marker=marker):
                code, events, _ = self.run_cli(self.generate_args(marker=marker))
                self.assertEqual(code, 2)
                self.assertEqual(events[-1]["event"], "error")
        self.assertEqual(self.tree(), before)


class Switches(Fixture):
    def test_a_requested_failure_stops_at_its_phase(self):
        cases = [(self.generate_args(), "verify-disc"), (self.generate_args(), "translate-bios"),
                 (self.generate_args(), "write-sources"), (self.rebuild_args(), "configure"),
                 (self.rebuild_args(), "build")]
        for args, phase in cases:
            with self.subTest(phase=phase):
                code, events, _ = self.run_cli(args, QUILLFERN_STANDIN_FAIL=phase, QUILLFERN_STANDIN_FAST="1")
                self.assertEqual(code, 1)
                self.assertEqual(events[-2]["phase"], phase)
                self.assertEqual(events[-1]["event"], "error")
                self.assertIn(phase, events[-1]["message"])
                self.assertEqual(sources_missing(self.root), 1)
                self.assertFalse(os.path.exists(os.path.join(self.build, "Cobalt_Rails_Davorailed")))

    def test_the_result_names_the_toolchain_only_when_it_is_a_folder(self):
        folder = os.path.join(self.top, "tool chain", "bin")
        os.makedirs(folder)
        a_file = os.path.join(self.top, "not a folder")
        open(a_file, "w").close()
        for value, expected in ((folder, folder), (a_file, None), (os.path.join(self.top, "gone"), None)):
            with self.subTest(value=value):
                code, events, _ = self.run_cli(self.generate_args(), QUILLFERN_STANDIN_TOOLCHAIN_BIN=value)
                self.assertEqual(code, 0)
                self.assertEqual(events[-1].get("toolchain_bin"), expected)

    def test_events_arrive_while_the_child_runs(self):
        """The child pauses 60 s after its first phase event: that event must arrive long before
        (a buffered event would come only with the next flushed line, after the pause)."""
        child = subprocess.Popen([sys.executable, self.cli, *self.generate_args()], stdout=subprocess.PIPE,
                                 env=clean_env(QUILLFERN_STANDIN_PHASE_MS="60000"))
        try:
            received = b""
            deadline = time.monotonic() + 20
            while b"\n{" not in b"\n" + received and time.monotonic() < deadline:
                ready, _, _ = select.select([child.stdout], [], [], max(0.0, deadline - time.monotonic()))
                if ready:
                    received += os.read(child.stdout.fileno(), 4096)
            first = next((line for line in received.decode().splitlines() if line.startswith("{")), None)
            self.assertIsNotNone(first, "no event within 20 s")
            self.assertEqual(events_of(first)[0]["phase"], "verify-disc")
            self.assertIsNone(child.poll())
        finally:
            child.kill()
            child.wait(timeout=STEP_TIMEOUT)
            child.stdout.close()

    def test_no_product_succeeds_without_one(self):
        code, events, _ = self.run_cli(self.rebuild_args(), QUILLFERN_STANDIN_NO_PRODUCT="1")
        self.assertEqual(code, 0)
        self.assertEqual(events[-1]["event"], "result")
        self.assertFalse(os.path.exists(os.path.join(self.build, "Cobalt_Rails_Davorailed")))

    def test_a_name_file_names_the_product(self):
        code, _, out = self.run_cli(self.rebuild_args(), QUILLFERN_STANDIN_FAST="1",
                                    QUILLFERN_STANDIN_NAME_FILE="Renamed Game")
        self.assertEqual(code, 0, out)
        with open(os.path.join(self.build, "quillfern_exe_name-psx-runtime.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "Renamed Game\n")
        self.assertTrue(os.access(os.path.join(self.build, "Renamed Game"), os.X_OK))
        self.assertFalse(os.path.exists(os.path.join(self.build, "Cobalt_Rails_Davorailed")))
        for bad in ("../up", "..", "a/b"):
            with self.subTest(name=bad):
                self.assertEqual(self.run_cli(self.rebuild_args(), QUILLFERN_STANDIN_FAST="1",
                                              QUILLFERN_STANDIN_NAME_FILE=bad)[0], 2)


class FastRebuild(Fixture):
    def recorded_runs(self, folder):
        with open(os.path.join(folder, "product-runs.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_the_recorder_is_the_product_and_records_its_start(self):
        code, events, out = self.run_cli(self.rebuild_args(disc=self.disc), QUILLFERN_STANDIN_FAST="1")
        self.assertEqual(code, 0, out)
        product = os.path.join(self.build, "Cobalt_Rails_Davorailed")
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-1]["product"], product)
        work = os.path.join(self.top, "work dir")
        os.mkdir(work)
        env = {"PATH": os.environ.get("PATH", ""), "PSX_HEADLESS": "1", "QUILLFERN_TOOLCHAIN_DIR": "/opt/tc \"x\""}
        for args in (["--launcher"], ["--disc", "a \"b\"\\c\n.bin"]):
            self.assertEqual(subprocess.run([product, *args], cwd=work, env=env, timeout=STEP_TIMEOUT).returncode, 0)
        runs = self.recorded_runs(self.build)
        self.assertEqual(runs[0], {"argv": [product, "--launcher"], "cwd": work, "PSX_NO_LAUNCHER": None,
                                   "PSX_HEADLESS": "1", "DAZ_SCRIPT": None,
                                   "QUILLFERN_TOOLCHAIN_DIR": "/opt/tc \"x\""})
        self.assertEqual(runs[1]["argv"], [product, "--disc", "a \"b\"\\c\n.bin"])
        self.assertEqual(len(runs), 2)

    def test_every_rebuild_mode_leaves_a_product(self):
        diagnostic = os.path.join(self.root, "build-diagnostic")
        cases = [(("--force-pgo", "--pgo-video", "--json-progress"), self.build),
                 (("--diagnostic-only", "--diagnostic-dir", diagnostic, "--json-progress"), diagnostic)]
        for ending, folder in cases:
            with self.subTest(ending=ending):
                code, events, out = self.run_cli(self.rebuild_args(ending), QUILLFERN_STANDIN_FAST="1")
                self.assertEqual(code, 0, out)
                self.assertEqual(events[-1]["product"], os.path.join(folder, "Cobalt_Rails_Davorailed"))
                self.assertTrue(os.access(events[-1]["product"], os.X_OK))

    def test_children_inherit_the_environment_unchanged(self):
        """A cc on PATH that records its arguments and environment, then runs the real compiler."""
        real_cc = shutil.which("cc")
        bin_dir = os.path.join(self.top, "fake bin")
        os.mkdir(bin_dir)
        record = os.path.join(self.top, "cc-run.json")
        with open(os.path.join(bin_dir, "cc"), "w", encoding="utf-8") as f:
            f.write(f"#!{sys.executable}\nimport json, os, sys\n"
                    f"with open({record!r}, 'w') as out:\n"
                    f"    json.dump({{'argv': sys.argv[1:], 'env': dict(os.environ)}}, out)\n"
                    f"os.execv({real_cc!r}, [{real_cc!r}] + sys.argv[1:])\n")
        os.chmod(os.path.join(bin_dir, "cc"), 0o755)
        env = clean_env(QUILLFERN_STANDIN_FAST="1", PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                        ODD_VALUE="a 'b' \"c\" $(d)", LC_ALL="C.UTF-8")
        result = subprocess.run([sys.executable, self.cli, *self.rebuild_args()], capture_output=True, text=True,
                                env=env, timeout=STEP_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(record, encoding="utf-8") as f:
            seen = json.load(f)
        self.assertEqual(seen["env"], env)
        self.assertEqual(seen["argv"][-1], os.path.join(STANDIN_SOURCE_TREE, "platform", "codegen_standin",
                                                          "product_recorder.c"))


STANDIN_SOURCE_TREE = make_fixture_project.DEFAULT_SOURCE


class DiscSet(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="discset-")
        self.toml = os.path.join(self.temp.name, "game.toml")
        self.script = os.path.join(STANDIN, "update_disc_set.py")

    def tearDown(self):
        self.temp.cleanup()

    def run_script(self, *discs, **env):
        return subprocess.run([sys.executable, self.script, "--game-toml", self.toml, *discs], capture_output=True,
                              text=True, env=clean_env(**env), timeout=STEP_TIMEOUT).returncode

    def test_the_discs_array_is_rewritten_and_every_other_line_kept(self):
        discs = ["disc 1.bin", "d\"2\".cue", "c:\\x\\3.chd"]
        new = 'discs = ["disc 1.bin", "d\\"2\\".cue", "c:\\\\x\\\\3.chd"]\n'
        cases = [
            ("one line", '# head\n[game]\nname = "G"\ndiscs = ["old.bin"]  # boot\nexe = "E"\n\n[davorailer]\n'
             'discs = ["kept"]\n',
             '# head\n[game]\nname = "G"\n' + new + 'exe = "E"\n\n[davorailer]\ndiscs = ["kept"]\n'),
            ("several lines", '[game]\ndiscs = [\n  "a]b.bin", # one\n  "b.bin",\n]\nexe = "E"\n',
             '[game]\n' + new + 'exe = "E"\n'),
            ("no key", '[game]\nname = "G"\n\n[davorailer]\nseeds = "s"\n',
             '[game]\nname = "G"\n' + new + '\n[davorailer]\nseeds = "s"\n'),
            ("no game table", 'x = 1', 'x = 1\n[game]\n' + new),
        ]
        for name, before, after in cases:
            with self.subTest(name):
                with open(self.toml, "w", encoding="utf-8") as f:
                    f.write(before)
                self.assertEqual(self.run_script(*discs), 0)
                with open(self.toml, encoding="utf-8") as f:
                    text = f.read()
                self.assertEqual(text, after)
                self.assertEqual(tomllib.loads(text)["game"]["discs"], discs)
        self.assertEqual(os.listdir(self.temp.name), ["game.toml"])

    def test_a_failure_leaves_the_file_alone(self):
        with open(self.toml, "w", encoding="utf-8") as f:
            f.write('[game]\ndiscs = ["a.bin"]\n')
        os.chmod(self.toml, 0o640)
        self.assertEqual(self.run_script("b.bin", QUILLFERN_STANDIN_DISCSET_FAIL="1"), 1)
        self.assertEqual(self.run_script(), 2)
        self.assertEqual(self.run_script("b.bin", ""), 2)
        with open(self.toml, encoding="utf-8") as f:
            self.assertEqual(f.read(), '[game]\ndiscs = ["a.bin"]\n')
        self.assertEqual(self.run_script("b.bin"), 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.toml).st_mode), 0o640)
        os.remove(self.toml)
        os.mkdir(self.toml)
        self.assertEqual(self.run_script("b.bin"), 1)


class FixtureLayout(unittest.TestCase):
    def test_the_fixture_project_holds_the_tool_and_names_the_source_tree(self):
        with tempfile.TemporaryDirectory(prefix="fixture-") as root:
            result = subprocess.run([sys.executable, os.path.join(STANDIN, "make_fixture_project.py"), root],
                                    timeout=STEP_TIMEOUT)
            self.assertEqual(result.returncode, 0)
            with open(os.path.join(root, "game.toml"), "rb") as f:
                self.assertEqual(tomllib.load(f)["game"]["discs"], ["disc1.bin"])
            for rel in ("quillfern/quillfern_cli.py", "quillfern/tools/new_project_layout/update_disc_set.py"):
                self.assertTrue(os.access(os.path.join(root, rel), os.X_OK), rel)
            with open(os.path.join(root, "quillfern", "standin.json"), encoding="utf-8") as f:
                source = json.load(f)["source_dir"]
            self.assertTrue(os.path.isfile(os.path.join(source, "platform", "codegen_standin", "quillfern_cli.py")))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The stand-in code generator's real rebuild, as the setup host runs it after a generate: CMake
and Ninja build the product from our source tree with the generated sources linked in; the product
in build-release boots the disc demo headless with the interpreter-only backend's ROM; a second
rebuild compiles nothing. Run by ctest (label "slow") with the ROM in PSX_INTERP_ROM and the disc
demo's PS-X EXE in DISC_DEMO_EXE."""
import os
import subprocess
import sys
import tempfile
import unittest

from standin_test import MARKER, clean_env, events_of, make_fixture_project, sources_missing

BUILD_TIMEOUT = 3600
RUN_TIMEOUT = 120
# The fixture project's game.toml names SLUS-09017, and the product refuses any other disc.
SYSTEM_CNF = b"BOOT = cdrom:\\SLUS_090.17;1\r\nTCB = 4\r\nEVENT = 10\r\n"


class RealRebuild(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="standin-real-")
        self.root = os.path.join(self.temp.name, "real project")
        os.makedirs(self.root)
        make_fixture_project.make_fixture_project(self.root)
        self.cli = os.path.join(self.root, "quillfern", "quillfern_cli.py")
        self.play = os.path.join(self.temp.name, "play")
        self.disc = os.path.join(self.play, "demo.iso")
        self.make_demo_disc()

    def tearDown(self):
        self.temp.cleanup()

    def make_demo_disc(self):
        tree = os.path.join(self.temp.name, "disc tree")
        os.makedirs(tree)
        os.makedirs(self.play)
        with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
            f.write(SYSTEM_CNF)
        with open(os.environ["DISC_DEMO_EXE"], "rb") as src, open(os.path.join(tree, "SLUS_090.17"), "wb") as f:
            f.write(src.read())
        with open(os.path.join(tree, "DATA.BIN"), "wb") as f:
            f.write(bytes(range(256)) * 20)
        subprocess.run(["genisoimage", "-quiet", "-V", "DEMO", "-sysid", "PLAYSTATION", "-o", self.disc, tree],
                       check=True, timeout=RUN_TIMEOUT)

    def run_cli(self, args, timeout):
        result = subprocess.run([sys.executable, self.cli, *args], capture_output=True, text=True, timeout=timeout,
                                env=clean_env(), stdin=subprocess.DEVNULL)
        return result.returncode, events_of(result.stdout), result.stdout

    def rebuild(self):
        return self.run_cli(["rebuild", "--project-root", self.root, "--config", os.path.join(self.root, "game.toml"),
                             "--build-dir", os.path.join(self.root, "build-release"), "--target", "psx-runtime",
                             "--exe-basename", "Cobalt_Rails_Davorailed", "--disc", self.disc, "--no-pgo",
                             "--prune-after", "build-intermediates", "--json-progress"], BUILD_TIMEOUT)

    def test_the_built_product_boots_the_demo_and_a_second_rebuild_is_incremental(self):
        code, _, out = self.run_cli(["generate", "--project-root", self.root, "--config",
                                     os.path.join(self.root, "game.toml"), "--disc", self.disc,
                                     "--gen-marker", MARKER, "--json-progress"], RUN_TIMEOUT)
        self.assertEqual(code, 0, out)
        self.assertEqual(sources_missing(self.root), 0)

        code, events, out = self.rebuild()
        self.assertEqual(code, 0, out[-4000:])
        product = os.path.join(self.root, "build-release", "Cobalt_Rails_Davorailed")
        self.assertEqual(events[-1]["product"], product)
        self.assertTrue(any(e.get("phase") == "build" and e["pct"] < 1 for e in events), "no Ninja progress")
        symbols = subprocess.run(["nm", product], capture_output=True, text=True, timeout=RUN_TIMEOUT).stdout
        self.assertIn(" T SCPH1001_psx_bios_backend\n", symbols)

        home = os.path.join(self.temp.name, "home")
        env = {"PATH": os.environ.get("PATH", ""), "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "XDG_STATE_HOME": os.path.join(home, ".local/state"), "SDL_AUDIODRIVER": "dummy",
               "SDL_VIDEODRIVER": "dummy"}
        boot = subprocess.run([product, "--headless", "--no-launcher", "--bios", os.environ["PSX_INTERP_ROM"],
                               "--disc", "demo.iso"], cwd=self.play, env=env, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(boot.returncode, 0, boot.stdout[-2000:] + boot.stderr[-2000:])
        self.assertIn("quillfern runtime: execution completed, PC=0x00000000\n", boot.stdout)
        self.assertIn("tty: hello from disc\n", boot.stderr)

        code, events, out = self.rebuild()
        self.assertEqual(code, 0, out[-4000:])
        compiled = [e for e in events if e.get("message", "").startswith(("Building", "Linking"))]
        self.assertEqual(compiled, [], "the second rebuild compiled again")


if __name__ == "__main__":
    unittest.main()

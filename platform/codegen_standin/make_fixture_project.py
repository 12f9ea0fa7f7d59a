#!/usr/bin/env python3
"""Test-only: lays out a game project around the stand-in code generator in DIR.

make_fixture_project.py DIR [--source TREE] writes DIR/game.toml, DIR/quillfern/quillfern_cli.py,
DIR/quillfern/tools/new_project_layout/update_disc_set.py and DIR/quillfern/standin.json, which
names the source tree the stand-in builds the product from (by default the tree this script lies
in). Files already there are replaced; nothing else in DIR is touched. The texts are ours.
"""
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = os.path.dirname(os.path.dirname(HERE))

GAME_TOML = """[game]
name = "Stand-in Fixture"
id = "SLUS-09017"
exe = "SLUS_090.17"
load_address = "80010000"
entry_pc = "80010000"
text_size = "00001000"
stack_base = "801FFF00"
discs = ["disc1.bin"]

[davorailer]
seeds = "seeds.txt"
"""


def copy_script(name, dest):
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(os.path.join(HERE, name), dest)
    os.chmod(dest, 0o755)


def make_fixture_project(root, source=DEFAULT_SOURCE):
    tool = os.path.join(root, "quillfern")
    os.makedirs(tool, exist_ok=True)
    with open(os.path.join(root, "game.toml"), "w", encoding="utf-8") as f:
        f.write(GAME_TOML)
    copy_script("quillfern_cli.py", os.path.join(tool, "quillfern_cli.py"))
    copy_script("update_disc_set.py", os.path.join(tool, "tools", "new_project_layout", "update_disc_set.py"))
    with open(os.path.join(tool, "standin.json"), "w", encoding="utf-8") as f:
        json.dump({"source_dir": os.path.abspath(source)}, f)
        f.write("\n")


def main(argv):
    if len(argv) == 1:
        make_fixture_project(argv[0])
    elif len(argv) == 3 and argv[1] == "--source":
        make_fixture_project(argv[0], argv[2])
    else:
        print("usage: make_fixture_project.py DIR [--source TREE]", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

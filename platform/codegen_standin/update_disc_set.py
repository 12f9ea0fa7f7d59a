#!/usr/bin/env python3
"""Test-only stand-in for the code generator project's disc-set script
(quillfern/tools/new_project_layout/update_disc_set.py).

update_disc_set.py --game-toml G DISC...: rewrites the "discs" array of G's [game] table with the
given discs, in order, keeping every other line as it was; a game.toml without one gains it at the
end of its [game] table. QUILLFERN_STANDIN_DISCSET_FAIL=1 makes it fail (exit 1) without writing.
The texts are ours.
"""
import json
import os
import re
import sys
import tempfile

MAX_TOML_BYTES = 1 << 20
SECTION = re.compile(r"^\s*\[")
GAME_SECTION = re.compile(r"^\s*\[\s*game\s*\]\s*(#.*)?$")
DISCS_KEY = re.compile(r"^\s*discs\s*=")


def toml_string(text):
    # JSON's escapes are a subset of TOML's basic-string escapes.
    return json.dumps(text, ensure_ascii=False)


def discs_line(discs):
    return "discs = [" + ", ".join(toml_string(d) for d in discs) + "]\n"


def bracket_depth_change(line):
    """Opening minus closing brackets outside strings and comments."""
    depth, quote, escaped = 0, None, False
    for c in line:
        if quote:
            if escaped:
                escaped = False
            elif c == "\\" and quote == '"':
                escaped = True
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "#":
            break
        elif c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
    return depth


def array_end(lines, start):
    """Index of the last line of the array value that begins on lines[start]."""
    depth = 0
    for i in range(start, len(lines)):
        depth += bracket_depth_change(lines[i])
        if depth <= 0:
            return i
    return len(lines) - 1


def rewrite(lines, discs):
    new = discs_line(discs)
    game = next((i for i, line in enumerate(lines) if GAME_SECTION.match(line)), None)
    if game is None:
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        return lines + ["[game]\n", new]
    end = next((i for i in range(game + 1, len(lines)) if SECTION.match(lines[i])), len(lines))
    for i in range(game + 1, end):
        if DISCS_KEY.match(lines[i]):
            return lines[:i] + [new] + lines[array_end(lines, i) + 1:]
    last = end
    while last > game + 1 and not lines[last - 1].strip():
        last -= 1
    if last > 0 and not lines[last - 1].endswith("\n"):
        lines[last - 1] += "\n"
    return lines[:last] + [new] + lines[last:]


def main(argv):
    if len(argv) < 3 or argv[0] != "--game-toml" or not all(argv[1:]):
        print("usage: update_disc_set.py --game-toml GAME_TOML DISC...", file=sys.stderr)
        return 2
    path, discs = argv[1], argv[2:]
    if os.environ.get("QUILLFERN_STANDIN_DISCSET_FAIL") == "1":
        print("update_disc_set: failure requested by the test", file=sys.stderr)
        return 1
    try:
        if not os.path.isfile(path):
            raise OSError("not a regular file")
        with open(path, "rb") as f:
            data = f.read(MAX_TOML_BYTES + 1)
        if len(data) > MAX_TOML_BYTES:
            raise OSError("larger than 1 MiB")
        lines = data.decode("utf-8").splitlines(keepends=True)
        folder = os.path.dirname(os.path.abspath(path))
        fd, temp = tempfile.mkstemp(prefix=".game.toml.", dir=folder)
        try:
            with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
                f.writelines(rewrite(lines, discs))
            os.chmod(temp, os.stat(path).st_mode & 0o7777)
            os.replace(temp, path)
        except BaseException:
            os.unlink(temp)
            raise
    except (OSError, UnicodeDecodeError) as e:
        print(f"update_disc_set: cannot rewrite {path}: {e}", file=sys.stderr)
        return 1
    print(f"update_disc_set: {path} names {len(discs)} disc(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

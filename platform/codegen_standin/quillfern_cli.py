#!/usr/bin/env python3
"""Test-only stand-in for the game project's code generator (quillfern/quillfern_cli.py).

It accepts exactly the command lines the setup host issues (generate, rebuild in its three modes,
diagnostics), speaks the host's JSON-lines progress protocol, and writes small C sources of ours in
place of translated code. All texts are ours. Anything else on the command line is refused with an
error event and exit code 2.

Test switches (environment):
  QUILLFERN_STANDIN_FAST=1             rebuild compiles the run recorder with cc as the product
  QUILLFERN_STANDIN_PHASE_MS=n         waits n ms after each phase event
  QUILLFERN_STANDIN_NAME_FILE=N        names the product N and writes the build's name file
  QUILLFERN_STANDIN_NO_PRODUCT=1       rebuild succeeds without a product
  QUILLFERN_STANDIN_FAIL=<phase>       fails at that phase (error event, exit 1)
  QUILLFERN_STANDIN_REFUSE_DISC=<path> generate refuses that disc (exit 3)
  QUILLFERN_STANDIN_TOOLCHAIN_BIN=<d>  the result event names d as the toolchain's bin folder
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

BIOS_SIZE = 524288
BIOS_STEM = "SCPH1001"
NINJA_STEP = re.compile(r"^\[(\d+)/(\d+)\]")


class Failure(Exception):
    def __init__(self, message, code=1, **extra):
        super().__init__(message)
        self.code = code
        self.extra = extra


class Progress:
    """Writes the events; the fraction it reports never falls within one run."""

    def __init__(self):
        self.pct = 0.0

    @staticmethod
    def emit(event, **fields):
        print(json.dumps({"event": event, **fields}, separators=(",", ":")), flush=True)

    def phase(self, name, pct, message=None):
        self.pct = max(self.pct, min(1.0, pct))
        fields = {"phase": name, "pct": round(self.pct, 4)}
        if message:
            fields["message"] = message
        self.emit("phase", **fields)
        if os.environ.get("QUILLFERN_STANDIN_FAIL") == name:
            raise Failure(f"{name} failed (failure requested by the test)")
        pause = os.environ.get("QUILLFERN_STANDIN_PHASE_MS", "")
        if pause.isdigit():
            time.sleep(int(pause) / 1000.0)

    def log(self, message):
        self.emit("log", message=message)


def say(line):
    """A plain line, as the real tool prints between its events."""
    print(line, flush=True)


# ---- Command lines ----

def take_pairs(args, names):
    """The values of the option pairs `names` at the head of args, in that order, or None."""
    if len(args) < 2 * len(names):
        return None, args
    values = {}
    for i, name in enumerate(names):
        if args[2 * i] != name:
            return None, args
        values[name] = args[2 * i + 1]
    return values, args[2 * len(names):]


def parse_generate(args):
    opts, rest = take_pairs(args, ["--project-root", "--config", "--disc"])
    if opts is None:
        return None
    if rest[:1] == ["--bios"]:
        bios, rest = take_pairs(rest, ["--bios", "--bios-stem"])
        if bios is None or bios["--bios-stem"] != BIOS_STEM:
            return None
        opts.update(bios)
    marker, rest = take_pairs(rest, ["--gen-marker"])
    if marker is None or rest != ["--json-progress"]:
        return None
    opts.update(marker)
    return opts


REBUILD_ENDINGS = {
    "rebuild": ["--no-pgo", "--prune-after", "build-intermediates", "--json-progress"],
    "pgo": ["--force-pgo", "--pgo-video", "--json-progress"],
}


def parse_rebuild(args):
    opts, rest = take_pairs(args, ["--project-root", "--config", "--build-dir", "--target", "--exe-basename"])
    if opts is None:
        return None
    if rest[:1] == ["--disc"]:
        disc, rest = take_pairs(rest, ["--disc"])
        if disc is None:
            return None
        opts.update(disc)
    for mode, ending in REBUILD_ENDINGS.items():
        if rest == ending:
            opts["mode"] = mode
            return opts
    if len(rest) == 4 and rest[0] == "--diagnostic-only" and rest[1] == "--diagnostic-dir" and rest[3] == "--json-progress":
        opts["mode"] = "diagnostic"
        opts["--diagnostic-dir"] = rest[2]
        return opts
    return None


def parse_diagnostics(args):
    opts, rest = take_pairs(args, ["--project-root"])
    return opts if opts is not None and not rest else None


# ---- Shared checks ----

def single_component(name, what):
    if not name or "/" in name or "\\" in name or name in (".", ".."):
        raise Failure(f"{what} must be a plain file name: {name!r}", code=2)
    return name


def project_root(opts):
    root = opts["--project-root"]
    if not os.path.isdir(root):
        raise Failure(f"project root is not a folder: {root}")
    return root


def standin_source_tree(root):
    """The source tree the fixture project's standin.json names (the product is built from it)."""
    path = os.path.join(root, "quillfern", "standin.json")
    try:
        with open(path, encoding="utf-8") as f:
            source = json.load(f)["source_dir"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise Failure(f"cannot read {path}: {e}")
    if not isinstance(source, str) or not os.path.isfile(os.path.join(source, "CMakeLists.txt")):
        raise Failure(f"standin.json names no source tree: {source!r}")
    return source


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def result_event(message, **fields):
    toolchain_bin = os.environ.get("QUILLFERN_STANDIN_TOOLCHAIN_BIN", "")
    if toolchain_bin and os.path.isdir(toolchain_bin):
        fields["toolchain_bin"] = toolchain_bin
    Progress.emit("result", message=message, **fields)


# ---- generate ----

HEADER = "/* Written by the test-only stand-in code generator: no translated code, only markers. */\n"


def generated_sources(disc_size, bios_given):
    game = HEADER + f"const unsigned long qf_standin_game_disc_size = {disc_size}UL;\n"
    full = HEADER + f"const int {BIOS_STEM}_full_from_retail_dump = {1 if bios_given else 0};\n"
    dispatch = (HEADER + f"int {BIOS_STEM}_psx_bios_backend(void);\n"
                f"int {BIOS_STEM}_psx_bios_backend(void) {{ return {1 if bios_given else 0}; }}\n")
    return game, full, dispatch


def readable_file_size(path, what):
    try:
        if not os.path.isfile(path):
            raise OSError("not a regular file")
        with open(path, "rb") as f:
            f.read(1)
        return os.path.getsize(path)
    except OSError as e:
        raise Failure(f"cannot read the {what} {path}: {e.strerror or e}")


def run_generate(opts):
    progress = Progress()
    root = project_root(opts)
    marker = single_component(opts["--gen-marker"], "--gen-marker")
    disc = opts["--disc"]
    say(f"quillfern generate: project {root}")
    progress.phase("verify-disc", 0.05, "Checking the disc image")
    disc_size = readable_file_size(disc, "disc image")
    if os.environ.get("QUILLFERN_STANDIN_REFUSE_DISC") == disc:
        raise Failure(f"The disc image does not match this game: {disc}", code=3, refused_given_disc=True)
    bios = opts.get("--bios")
    if bios is not None:
        size = readable_file_size(bios, "BIOS image")
        if size != BIOS_SIZE:
            raise Failure(f"the BIOS image must be {BIOS_SIZE} bytes, not {size}: {bios}")
    progress.phase("translate-game", 0.3, "Translating the game's code")
    say(f"quillfern generate: disc image {disc_size} bytes")
    progress.phase("translate-bios", 0.6, "Translating the BIOS" if bios else "Preparing the BIOS backend")
    game, full, dispatch = generated_sources(disc_size, bios is not None)
    progress.phase("write-sources", 0.85, "Writing the generated sources")
    write_text(os.path.join(root, "generated", marker), game)
    generated = os.path.join(root, "quillfern", "generated")
    write_text(os.path.join(generated, f"{BIOS_STEM}_full.c"), full)
    write_text(os.path.join(generated, f"{BIOS_STEM}_dispatch.c"), dispatch)
    progress.phase("done", 1.0, "Generate finished")
    result_event("Generated sources written")
    return 0


# ---- rebuild ----

def product_name(build_dir, target, basename):
    """The product's file name; the test switch renames it and records the name in the build."""
    name = os.environ.get("QUILLFERN_STANDIN_NAME_FILE", "")
    if not name:
        return single_component(basename, "--exe-basename")
    single_component(name, "QUILLFERN_STANDIN_NAME_FILE")
    write_text(os.path.join(build_dir, f"quillfern_exe_name-{single_component(target, '--target')}.txt"), name + "\n")
    return name


def run_child(argv, what):
    """Runs a child with our own environment; its output goes through as plain lines."""
    say("quillfern: " + " ".join(argv))
    try:
        return subprocess.run(argv, stdin=subprocess.DEVNULL).returncode
    except OSError as e:
        raise Failure(f"cannot run {what}: {e.strerror or e}")


def build_with_progress(argv, progress, name, lo, hi):
    """Runs a build, turning Ninja's [n/m] lines into phase events between lo and hi."""
    say("quillfern: " + " ".join(argv))
    try:
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    except OSError as e:
        raise Failure(f"cannot run cmake: {e.strerror or e}")
    with child.stdout:
        for line in child.stdout:
            line = line.rstrip("\r\n")
            step = NINJA_STEP.match(line)
            if step and int(step.group(2)) > 0:
                done = min(int(step.group(1)), int(step.group(2))) / int(step.group(2))
                progress.phase(name, lo + (hi - lo) * done, line[step.end():].strip()[:200] or None)
            else:
                say(line)
    if child.wait() != 0:
        raise Failure(f"the build failed (exit {child.returncode})")


def find_built_program(build_dir, basename):
    """The program the build wrote below the build folder (the top level holds our copy)."""
    for folder, dirs, files in os.walk(build_dir):
        dirs.sort()
        if folder != build_dir and basename in files and os.access(os.path.join(folder, basename), os.X_OK):
            return os.path.join(folder, basename)
    raise Failure(f"the build left no {basename} under {build_dir}")


def real_build(opts, progress, out_dir, phases):
    """Configures and builds the product from our source tree with the generated sources linked in."""
    root = project_root(opts)
    source = standin_source_tree(root)
    configure = ["cmake", "-S", source, "-B", out_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DPSX_INTERP_BIOS_BACKEND=ON", "-DQF_GENERATED_DIR=" + root]
    build = ["cmake", "--build", out_dir, "--target", opts["--target"]]
    progress.phase("configure", 0.01, "Configuring the build")
    if run_child(configure, "cmake") != 0:
        raise Failure("cmake could not configure the build")
    for name, lo, hi in phases:
        progress.phase(name, lo, None)
        if name != "pgo-train":
            build_with_progress(build, progress, name, lo, hi)
    return find_built_program(out_dir, opts["--exe-basename"])


def fast_build(opts, progress, out_dir):
    """Compiles the run recorder with cc in place of the product."""
    source = os.path.join(standin_source_tree(project_root(opts)), "platform", "codegen_standin", "product_recorder.c")
    built = os.path.join(out_dir, ".quillfern-standin-recorder")
    progress.phase("configure", 0.01, "Configuring the build")
    progress.phase("build", 0.5, "Compiling the product")
    if run_child(["cc", "-O1", "-o", built, source], "cc") != 0:
        raise Failure("cc could not build the product")
    return built


def run_rebuild(opts):
    progress = Progress()
    project_root(opts)
    out_dir = opts["--diagnostic-dir"] if opts["mode"] == "diagnostic" else opts["--build-dir"]
    os.makedirs(out_dir, exist_ok=True)
    name = product_name(out_dir, opts["--target"], opts["--exe-basename"])
    if os.environ.get("QUILLFERN_STANDIN_NO_PRODUCT") == "1":
        progress.phase("done", 1.0, "Build finished")
        result_event("Build finished without a product")
        return 0
    if os.environ.get("QUILLFERN_STANDIN_FAST") == "1":
        built = fast_build(opts, progress, out_dir)
    elif opts["mode"] == "pgo":
        built = real_build(opts, progress, out_dir,
                           [("pgo-instrument", 0.05, 0.6), ("pgo-train", 0.7, 0.7), ("pgo-rebuild", 0.75, 0.95)])
    else:
        built = real_build(opts, progress, out_dir, [("build", 0.05, 0.95)])
    product = os.path.join(out_dir, name)
    if os.path.abspath(built) != os.path.abspath(product):
        shutil.copy2(built, product)
    progress.phase("done", 1.0, "Build finished")
    result_event(f"Built {product}", product=product)
    return 0


# ---- diagnostics ----

def run_diagnostics(opts):
    root = project_root(opts)
    say(f"quillfern diagnostics (stand-in): project root {root}")
    for rel in ("game.toml", "quillfern/quillfern_cli.py", "quillfern/generated", "generated",
                "build-release", "build-diagnostic"):
        state = "present" if os.path.exists(os.path.join(root, rel)) else "missing"
        say(f"  {rel}: {state}")
    return 0


COMMANDS = {"generate": (parse_generate, run_generate), "rebuild": (parse_rebuild, run_rebuild),
            "diagnostics": (parse_diagnostics, run_diagnostics)}


def main(argv):
    parse, run = COMMANDS.get(argv[0], (None, None)) if argv else (None, None)
    opts = parse(argv[1:]) if parse else None
    if opts is None:
        Progress.emit("error", message="unknown command line: " + " ".join(argv))
        return 2
    try:
        return run(opts)
    except Failure as e:
        Progress.emit("error", message=str(e), **e.extra)
        return e.code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

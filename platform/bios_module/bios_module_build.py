#!/usr/bin/env python3
"""Builds a BIOS module: translates the player's BIOS image (quillfern-bios), compiles the source
with the compiler it is given, checks the library's exports and publishes it at --out.

It speaks the host's line protocol on standard output: "dump:", "emit:", "compile:" and
"self-check:" lines as it goes, "PSX_BIOS_MODULE_PUBLISHED" once the module is in place. Any
failure prints "error: ..." and exits nonzero, leaving nothing at --out.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

EXPORTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init", "psx_bios_module_backend")
SHT_DYNSYM = 11


class BuildError(Exception):
    pass


def say(line):
    print(line, flush=True)


def defined_dynamic_symbols(path):
    """Names of the defined symbols in an ELF64 little-endian shared object's .dynsym."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise BuildError("the compiler did not write a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = set()
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != SHT_DYNSYM or entsize == 0:
            continue
        strtab_offset = sections[link][4]
        for i in range(size // entsize):
            name_offset, _, _, shndx = struct.unpack_from("<IBBH", data, offset + i * entsize)
            if shndx == 0:
                continue
            end = data.index(b"\0", strtab_offset + name_offset)
            names.add(data[strtab_offset + name_offset:end].decode("ascii", "replace"))
    return names


def compile_command(args, module_dir, source, library):
    includes = ["-I", module_dir, "-I", os.path.join(module_dir, "include")]
    if args.compiler == "tcc":
        if not args.tcc:
            raise BuildError("--compiler tcc needs --tcc")
        return [args.tcc, "-shared", "-fPIC", "-O2"] + includes + ["-o", library, source]
    compiler = args.gcc or shutil.which("gcc") or shutil.which("cc") or shutil.which("clang")
    if not compiler:
        raise BuildError("no C compiler: compiler.txt names none and none is on PATH")
    return [compiler, "-std=c11", "-shared", "-fPIC", "-O2"] + includes + ["-o", library, source]


def publish(library, out):
    """Copies the library next to --out and renames it into place, so that --out is whole or absent."""
    partial = out + ".part"
    with open(library, "rb") as src:
        fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        with os.fdopen(fd, "wb") as dst:
            shutil.copyfileobj(src, dst)
    os.replace(partial, out)


def build(args, work):
    with open(args.dump, "rb") as f:
        image = f.read()
    say(f"dump: {args.dump} ({len(image)} bytes, CRC-32 {zlib.crc32(image) & 0xFFFFFFFF:08X})")

    module_dir = os.path.join(args.toolchain, "bios_module")
    if not os.path.isfile(os.path.join(module_dir, "bios_module.c")):
        raise BuildError(f"no module source in {module_dir}")
    source = os.path.join(work, f"{args.stem}.c")
    translator = [sys.executable, os.path.join(args.toolchain, "quillfern-bios"),
                  "--dump", args.dump, "--stem", args.stem, "--out", source]
    if subprocess.run(translator, stdout=sys.stderr).returncode != 0:
        raise BuildError("quillfern-bios failed")
    say(f"emit: {source}")

    library = os.path.join(work, f"{args.stem}.so")
    command = compile_command(args, module_dir, source, library)
    say("compile: " + " ".join(command))
    if subprocess.run(command, stdout=sys.stderr).returncode != 0:
        raise BuildError(f"{command[0]} failed")

    missing = [name for name in EXPORTS if name not in defined_dynamic_symbols(library)]
    say("self-check: " + ("exports " + ", ".join(EXPORTS) if not missing else "missing " + ", ".join(missing)))
    if missing:
        raise BuildError("the module lacks its exports")

    publish(library, args.out)
    say("PSX_BIOS_MODULE_PUBLISHED")


def main():
    parser = argparse.ArgumentParser(description="Build a BIOS module from a retail BIOS image.")
    parser.add_argument("--dump", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--stem", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--flavor", default="0")
    parser.add_argument("--arch-abi", default="linux-x64")
    parser.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    parser.add_argument("--gcc")
    parser.add_argument("--tcc")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bios_module.")
    try:
        build(args, work)
    except (BuildError, OSError) as error:
        say(f"error: {error}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""An independent, deliberately plain model of the MDEC's block arithmetic (run-length codes,
dequantisation, the two-pass inverse DCT with its 9-bit wrap, colour conversion and the output
formats), written from the console's rules in their untransposed textbook form. It builds a small
stream that walks the awkward cases and writes tests/guest/mdec_golden.h: the tables, the streams
and the pixels the MDEC must produce for them. The decoder's tests and the guest program compare
against that file.

Run it from the repository root after changing the cases:  python3 tests/media/mdec_reference.py
"""
import math
import random
import sys
from pathlib import Path

EOB = 0xFE00
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34,
          27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44,
          51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def s32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def wrap9_clamp(x):
    x &= 0x1FF
    if x & 0x100:
        x -= 0x200
    return max(-128, min(127, x))


def round15(total):
    return s32(s32(total) + 0x4000) >> 15


def sext10(h):
    v = h & 0x3FF
    return v - 0x400 if v & 0x200 else v


def toward_zero(scaled, v):
    if v > 0:
        return scaled - 8
    if v < 0:
        return scaled + 8
    return scaled


def clamp_coefficient(c):
    return max(-16384, min(16383, c))


def decode_block(halfwords, pos, table):
    """Returns (F as rows [v][u], new position) or (None, position) when no block begins."""
    n = len(halfwords)
    while pos < n and halfwords[pos] == EOB:
        pos += 1
    if pos >= n:
        return None, pos
    coefficients = [0] * 64  # row-major: vertical frequency * 8 + horizontal frequency
    first = halfwords[pos]
    pos += 1
    qscale = first >> 10
    v = sext10(first)
    q = table[0]
    coefficients[0] = clamp_coefficient(v * 32 if q == 0 else toward_zero(v * q * 16, v))
    k = 0
    while pos < n:
        h = halfwords[pos]
        pos += 1
        if h == EOB:
            break
        k += (h >> 10) + 1
        if k > 63:
            break
        v = sext10(h)
        q = table[k] * qscale
        c = v * 32 if q == 0 else toward_zero(((v * q) >> 3) * 16, v)
        coefficients[ZIGZAG[k]] = clamp_coefficient(c)
        if k == 63:
            break
    return [coefficients[r * 8:r * 8 + 8] for r in range(8)], pos


def idct(F, M):
    """F[v][u]; M[f][p] as the guest sent it. Answers samples[y][x]."""
    Mp = [[M[f][p] >> 3 for p in range(8)] for f in range(8)]
    T = [[s16(round15(sum(F[v][u] * Mp[v][y] for v in range(8)))) for y in range(8)] for u in range(8)]
    return [[wrap9_clamp(round15(sum(T[u][y] * Mp[u][x] for u in range(8)))) for x in range(8)]
            for y in range(8)]


def rgb(y, cb, cr):
    r = y + ((359 * cr + 128) >> 8)
    g = y + ((((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8)
    b = y + ((454 * cb + 128) >> 8)
    return wrap9_clamp(r), wrap9_clamp(g), wrap9_clamp(b)


def byte(v, signed):
    return v & 0xFF if signed else v + 128


def pixel15(r, g, b, signed, bit15):
    def five(v):
        return min((v + 128 + 4) >> 3, 31)
    p = five(r) | five(g) << 5 | five(b) << 10
    if signed:
        p ^= 0x4210
    if bit15:
        p |= 0x8000
    return [p & 0xFF, p >> 8]


def decode_colour(halfwords, luma, chroma, M, depth24, signed, bit15):
    out = []
    pos = 0
    while pos < len(halfwords):
        blocks = []
        for slot in range(6):
            F, pos = decode_block(halfwords, pos, chroma if slot < 2 else luma)
            if F is None:
                return out, 2 + slot
            blocks.append(idct(F, M))
        cr, cb, y1, y2, y3, y4 = blocks
        for row in range(16):
            for col in range(16):
                yb = [[y1, y2], [y3, y4]][row // 8][col // 8]
                r, g, b = rgb(yb[row % 8][col % 8], cb[row // 2][col // 2], cr[row // 2][col // 2])
                if depth24:
                    out += [byte(r, signed), byte(g, signed), byte(b, signed)]
                else:
                    out += pixel15(r, g, b, signed, bit15)
    return out, 1


def decode_mono(halfwords, luma, M, depth8, signed):
    out = []
    pos = 0
    while pos < len(halfwords):
        F, pos = decode_block(halfwords, pos, luma)
        if F is None:
            break
        samples = [s for row in idct(F, M) for s in row]
        if depth8:
            out += [byte(s, signed) for s in samples]
        else:
            def nibble(s):
                n = min((s + 136) >> 4, 15)
                return n ^ 8 if signed else n
            out += [nibble(samples[i]) | nibble(samples[i + 1]) << 4 for i in range(0, 64, 2)]
    return out


# ---- The cases ----

def scale_matrix():
    """The usual DCT matrix: M[f][p] = 32768 c(f) cos((2p + 1) f pi / 16), c(0) = 1/sqrt 2."""
    m = []
    for f in range(8):
        c = 1 / math.sqrt(2) if f == 0 else 1.0
        m.append([min(32767, round(32768 * c * math.cos((2 * p + 1) * f * math.pi / 16))) for p in range(8)])
    return m


def rle(value, run=0):
    return (run << 10) | (value & 0x3FF)


def colour_stream(rng):
    """Two macroblocks that walk the decoder's corners, then padding."""
    hw = []
    # Macroblock 1. Cr: DC and a few coefficients with runs, closed by an end code.
    hw += [rle(40, 3), rle(-60), rle(25, 2), rle(-7, 5), EOB]
    # Cb: padding before it, a large negative DC that clamps, qscale 0 (every AC taken as v * 32).
    hw += [EOB, EOB, rle(-512, 0), rle(100, 1), rle(-3, 0), EOB]
    # Y1: a full block, every position filled: k reaches 63 and ends the block without taking
    # the end code that follows (it is skipped as padding).
    hw += [rle(rng.randrange(-200, 200), 2)] + [rle(rng.randrange(-40, 40)) for _ in range(63)] + [EOB]
    # Y2: a run that carries k past 63 ends the block; that halfword is consumed and ignored.
    hw += [rle(-100, 4), rle(300, 0), rle(50, 40), rle(77, 30)]
    # Y3: strong coefficients whose sums wrap in the 9-bit clamp.
    hw += [rle(511, 63), rle(511), rle(-512), rle(511, 1), rle(-512, 2), EOB]
    # Y4: DC only.
    hw += [rle(-30, 1), EOB]
    # Macroblock 2: random blocks of moderate content.
    for slot in range(6):
        hw.append(rle(rng.randrange(-300, 300), rng.randrange(1, 8)))
        k = 0
        while True:
            run = rng.randrange(0, 6)
            if k + run + 1 > 63:
                break
            k += run + 1
            hw.append(rle(rng.randrange(-90, 90) or 1, run))
            if rng.random() < 0.08:
                break
        hw.append(EOB)
    hw += [EOB, EOB]  # trailing padding: the decode stops with reason 2, output unchanged
    if len(hw) % 2:
        hw.append(EOB)
    return hw


def mono_stream(rng):
    hw = [rle(64, 1), EOB]  # flat block
    hw += [rle(-200, 3), rle(60), rle(-45, 1), rle(30, 4), EOB]
    hw += [rle(511, 63)] + [rle(rng.randrange(-512, 512), rng.randrange(0, 2)) for _ in range(12)] + [EOB]
    if len(hw) % 2:
        hw.append(EOB)
    return hw


def words(halfwords):
    return [halfwords[i] | halfwords[i + 1] << 16 for i in range(0, len(halfwords), 2)]


def c_array(ctype, name, values, per_line=12, fmt="0x{:02X}"):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    return f"static const {ctype} {name}[{len(values)}] = {{\n" + "\n".join(lines) + "\n};\n"


def main():
    rng = random.Random(0x5EED)
    luma = [2] + [rng.randrange(8, 40) for _ in range(63)]
    luma[10] = 0  # a zero entry: that position's coefficients are taken as v * 32
    chroma = [3] + [rng.randrange(10, 60) for _ in range(63)]
    M = scale_matrix()
    colour = colour_stream(rng)
    mono = mono_stream(rng)

    rgb24, reason24 = decode_colour(colour, luma, chroma, M, True, False, False)
    rgb15, reason15 = decode_colour(colour, luma, chroma, M, False, True, True)
    assert reason24 == reason15 == 2 and len(rgb24) == 2 * 768 and len(rgb15) == 2 * 512
    mono8 = decode_mono(mono, luma, M, True, False)
    mono4 = decode_mono(mono, luma, M, False, True)
    assert len(mono8) == 3 * 64 and len(mono4) == 3 * 32

    scale_words = [s16(M[f][p]) & 0xFFFF for f in range(8) for p in range(8)]
    table_bytes = luma + chroma
    out = [
        "/* Generated by tests/media/mdec_reference.py from its own model of the MDEC's arithmetic;",
        " * do not edit. Tables, two streams and the output the MDEC must produce for them:",
        " * the colour stream as 24-bit unsigned and as 15-bit signed with bit 15 set (it ends with",
        " * padding, stop reason 2), the monochrome stream as 8-bit unsigned and as 4-bit signed. */",
        "#ifndef MDEC_GOLDEN_H",
        "#define MDEC_GOLDEN_H",
        "",
        "#define MDEC_GOLDEN_COLOUR_MACROBLOCKS 2",
        "#define MDEC_GOLDEN_MONO_BLOCKS 3",
        "",
        "/* Command 2 with bit 0 set: the luma table, then the chroma table, 4 bytes a word. */",
        c_array("unsigned", "mdec_golden_tables",
                [sum(table_bytes[i + j] << (8 * j) for j in range(4)) for i in range(0, 128, 4)],
                6, "0x{:08X}"),
        "/* Command 3: the scale matrix, row-major, two entries a word. */",
        c_array("unsigned", "mdec_golden_scale", words(scale_words), 6, "0x{:08X}"),
        c_array("unsigned", "mdec_golden_colour_stream", words(colour), 6, "0x{:08X}"),
        c_array("unsigned", "mdec_golden_mono_stream", words(mono), 6, "0x{:08X}"),
        c_array("unsigned char", "mdec_golden_rgb24", rgb24),
        c_array("unsigned char", "mdec_golden_rgb15_signed_bit15", rgb15),
        c_array("unsigned char", "mdec_golden_mono8", mono8),
        c_array("unsigned char", "mdec_golden_mono4_signed", mono4),
        "#endif",
    ]
    target = Path(__file__).resolve().parents[1] / "guest" / "mdec_golden.h"
    target.write_text("\n".join(out) + "\n")
    print(f"wrote {target}", file=sys.stderr)


if __name__ == "__main__":
    main()

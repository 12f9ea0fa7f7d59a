#!/usr/bin/env python3
"""Works out the codegen-configuration hash of a game.toml on its own, without the C++ reader, so
the golden values pinned in codegen_hash_test.cpp do not come from the code they check.

Only the keys that feed the hash are read; defaults are those of an absent key.
Usage: codegen_hash_golden.py game.toml [more.toml ...]
"""
import sys
import tomllib

FNV_OFFSET = 0x811C9DC5
FNV_PRIME = 0x01000193
PHYS = 0x1FFFFFFF


class Fnv:
    def __init__(self):
        self.h = FNV_OFFSET

    def byte(self, b):
        self.h = ((self.h ^ (b & 0xFF)) * FNV_PRIME) & 0xFFFFFFFF

    def u32(self, v):
        v &= 0xFFFFFFFF
        for i in range(4):
            self.byte(v >> (8 * i))

    def flag(self, x):
        self.u32(1 if x else 0)

    def tag(self, s):
        for b in s.encode():
            self.byte(b)
        self.byte(0)

    def words(self, name, values):
        self.tag(name)
        unique = sorted(set(v & 0xFFFFFFFF for v in values))
        self.u32(len(unique))
        for v in unique:
            self.u32(v)


def hx(text):
    return int(text, 16) & 0xFFFFFFFF


def hexes(table, key, default=()):
    """A list of hex strings; `default` (numbers) when the key is absent."""
    if key not in table:
        return list(default)
    return [hx(v) for v in table[key]]


# Lists whose default is not empty: the screen-width and screen-height SLTI immediates.
W_IMMS_DEFAULT = [320, 321]
H_IMMS_DEFAULT = [224, 241]


def config_hash(doc):
    dav = doc.get("davorailer", {})
    ws = doc.get("widescreen", {})
    cull = ws.get("cull", {})
    cone = cull.get("aspect_cone", {})
    netplay = doc.get("netplay", {})
    h = Fnv()
    h.tag("quillfern-overlay-config-v1")
    h.words("sprite_tag_funcs", hexes(ws, "sprite_tag_funcs"))
    h.words("mod_function_entry_funcs", hexes(dav, "mod_function_entry_funcs"))

    packed = sorted((hx(e["address"]) & PHYS, hx(e["expected"])) for e in cull.get("packed_x", []))
    if packed:
        h.tag("cull_packed_x")
        h.u32(len(packed))
        for a, e in packed:
            h.u32(a); h.u32(e)
    masked = sorted((hx(e["address"]) & PHYS, hx(e["expected"]), hx(e["reject_mask"]))
                    for e in cull.get("masked_reject", []))
    if masked:
        h.tag("cull_masked_reject")
        h.u32(len(masked))
        for rec in masked:
            for v in rec:
                h.u32(v)
    if dav.get("mod_instruction_sites"):
        h.words("mod_instruction_sites", hexes(dav, "mod_instruction_sites"))
    imms = sorted(((hx(e["address"]) & PHYS, hx(e["expected"]), e["group"], [v & 0xFFFF for v in e["values"]])
                   for e in doc.get("mod_immediate", {}).get("sites", [])), key=lambda r: (r[0], r[1]))
    if imms:
        h.tag("mod_immediate_sites")
        h.u32(len(imms))
        for a, e, g, vals in imms:
            h.u32(a); h.u32(e); h.u32(g); h.u32(len(vals))
            for v in vals:
                h.u32(v)
    h.words("cull_bias", hexes(cull, "bias_sites"))
    if cull.get("bias_lower_sites"):
        h.words("cull_bias_lower", hexes(cull, "bias_lower_sites"))
    backdrop = ws.get("backdrop", {})
    for name, table, key, *default in [
            ("cull_range", cull, "range_sites"), ("cull_a1", cull, "a1_sites"),
            ("cull_screen_x", cull, "screen_x_sites"), ("cull_slti", cull, "slti_sites"),
            ("cull_slti_lower", cull, "slti_lower_sites"), ("cull_bltz", cull, "bltz_sites"),
            ("cull_negsub", cull, "negsub_sites"), ("cull_vxrange", cull, "vxrange_sites"),
            ("cull_depth", cull, "depth_sites"), ("cull_plane_nx", cull, "plane_nx_sites"),
            ("cull_xclip_load", cull, "xclip_load_sites"), ("cull_nclip_keep", cull, "nclip_keep_sites"),
            ("cull_nclip_exact", cull, "nclip_exact_sites"), ("cull_branch_keep", cull, "branch_keep_sites"),
            ("cull_w_imms", cull, "screen_w_imms", W_IMMS_DEFAULT),
            ("cull_h_imms", cull, "screen_h_imms", H_IMMS_DEFAULT),
            ("backdrop_x", backdrop, "x_sites"), ("backdrop_unsquash", backdrop, "unsquash_funcs")]:
        h.words(name, hexes(table, key, *default))
    if cull.get("bgez_sites"):
        h.words("cull_bgez", hexes(cull, "bgez_sites"))
    if cull.get("clip_edge_x_load_sites"):
        h.words("cull_clip_edge_x_load", hexes(cull, "clip_edge_x_load_sites"))
        w_imms = hexes(cull, "screen_w_imms", W_IMMS_DEFAULT)
        h.u32(cull.get("clip_edge_width", 0) or (w_imms[0] if w_imms else 320))
    if netplay.get("local_viewport_width_sites"):
        h.words("local_viewport_width", hexes(netplay, "local_viewport_width_sites"))
    h.tag("flags")
    h.flag(cull.get("auto_screen_x", False))
    h.flag(cull.get("auto_backdrop", False))
    h.u32(hx(ws.get("bg2d", {}).get("init_func", "0")))
    h.u32(cull.get("guard_pixels", 0))
    h.u32(cull.get("activation_guard_pixels", 0))

    h.tag("signed_x_bounds")
    bounds = sorted((hx(e["address"]), hx(e["expected"])) for e in ws.get("signed_x_bound", []))
    h.u32(len(bounds))
    for a, e in bounds:
        h.u32(a); h.u32(e)
    h.tag("cull_keep")
    keep = sorted((hx(e["address"]), hx(e["expected"]), e["result"]) for e in cull.get("keep", []))
    h.u32(len(keep))
    for rec in keep:
        for v in rec:
            h.u32(v)
    sxy = sorted(cull.get("sxy", []), key=lambda e: hx(e["fold_addresses"][0]))
    if sxy:
        h.tag("cull_sxy")
        h.u32(len(sxy))
        for e in sxy:
            h.u32(len(e["vertex_regs"]))
            for a, x, r in zip(e["fold_addresses"], e["fold_expected"], e["vertex_regs"]):
                h.u32(hx(a)); h.u32(hx(x)); h.u32(r)
            h.u32(hx(e["consumer_address"])); h.u32(hx(e["consumer_expected"]))
    scale = sorted((hx(e["address"]), hx(e["expected"]), e["operand"], e["half_extent"])
                   for e in cull.get("scale", []))
    if scale:
        h.tag("cull_scale")
        h.u32(len(scale))
        for rec in scale:
            for v in rec:
                h.u32(v)
    h.tag("cull_angle")
    angle = sorted((hx(e["address"]), hx(e["expected"])) for e in cull.get("angle", []))
    h.u32(len(angle))
    for a, e in angle:
        h.u32(a); h.u32(e)

    h.tag("aspect_cone")
    sites = []
    for s in cone.get("sites", []):
        expected = hx(s["expected"])
        threshold = s.get("cosine_threshold", expected & 0xFFFF)  # SLTI immediate as the default
        sites.append((hx(s["address"]), expected, threshold,
                      s.get("object_reg", cone.get("object_reg", 0)), s.get("x_reg", cone.get("x_reg", 0)),
                      s.get("z_reg", cone.get("z_reg", 0)), s.get("y_reg", cone.get("y_reg", 0)),
                      s.get("queue_guard", True)))
    sites.sort(key=lambda r: (r[0], r[1]))
    h.u32(len(sites))
    for rec in sites:
        for v in rec[:7]:
            h.u32(v)
        h.flag(rec[7])
    h.u32(hx(cone.get("forward_addr", "0")))
    offsets = cone.get("forward_offsets", [0, 2, 4])
    if offsets != [0, 2, 4]:
        h.u32(0x41584953)
        for v in offsets:
            h.u32(v)
    for key in ["object_type_offset", "object_reg", "x_reg", "z_reg", "y_reg", "hysteresis_pixels",
                "queue_reserve"]:
        h.u32(cone.get(key, 0))
    for v in [hx(a) for a in cone.get("queue_count_addrs", ["0"] * 3)]:
        h.u32(v)
    for v in cone.get("queue_capacities", [0, 0, 0]):
        h.u32(v)
    for v in [hx(a) for a in cone.get("queue_type_masks", ["0"] * 3)]:
        h.u32(v)

    h.tag("instruction_patches")
    patches = sorted((hx(p["address"]) & PHYS, hx(p["expected"]), hx(p["replacement"]))
                     for p in dav.get("patch", []))
    h.u32(len(patches))
    for rec in patches:
        for v in rec:
            h.u32(v)
    h.tag("load_charge_batch")
    h.flag(dav.get("load_charge_batch", False))
    batch = hexes(dav, "load_charge_batch_funcs")
    if dav.get("load_charge_batch", False) and not batch:
        batch = hexes(dav, "hot_funcs")  # batching on with no list of its own takes the hot functions
    batch.sort()
    h.u32(len(batch))
    for v in batch:
        h.u32(v)
    return h.h


def worked_values():
    t = Fnv(); t.tag("abc")
    w = Fnv(); w.words("abc", [3, 1, 3])
    return t.h, w.h


if __name__ == "__main__":
    tag, words = worked_values()
    assert (tag, words) == (0x6A33DC51, 0x3D27DDB1), (hex(tag), hex(words))
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            print(f"{name}: 0x{config_hash(tomllib.load(f)):08X}")

// The BIOS the launcher shows: the one the player gave or bios.cfg remembers, else a retail dump
// found near the program, which is then remembered in bios.cfg.
#pragma once

#include <filesystem>
#include <string>

#include "core/psx_types.h"

// The CRC-32 of the retail dump that the search accepts when no BIOS backend is registered: the
// known SCPH-1001 image's (the build's PSX_BIOS_CRC_SCPH1001).
u32 retail_bios_expected_crc32();

// Whether the player may choose a BIOS image: a registered backend takes one, none is registered,
// or a BIOS module can be built in the program's folder.
bool player_bios_selectable(const std::filesystem::path &exe_dir);

// The first accepted dump in "bios", the folder itself, "system", "firmware", "quillfern/bios" and
// "quillfern-v4/bios" of the program's folder, then of each folder above it, under the names
// SCPH1001.BIN, scph1001.bin, SCPH-1001.BIN, scph-1001.bin. When found it is made canonical, written
// to bios.cfg and announced on standard error. Empty when none is accepted.
std::filesystem::path discover_retail_bios_near(const char *argv0);

// The launcher's BIOS path: the given text, else bios.cfg's, resolved and made canonical when it
// exists; else the retail search, unless bios.cfg exists (even empty). Empty when the player may not
// choose a BIOS or nothing was found.
std::filesystem::path launcher_bios_path(const std::string &given, const char *argv0);

// p made canonical (weakly), or absolute when that fails.
std::filesystem::path launcher_canonical_path(const std::filesystem::path &p);

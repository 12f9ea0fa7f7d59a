// What every search for the player's retail BIOS dump shares: where it looks, under which names,
// and which file it accepts. The walks that visit the folders are the searchers' own.
// Users outside launcher/: host/retail_bios_search.cpp
#pragma once

#include "core/psx_types.h"

// Sub-folders of each visited folder ("" is the folder itself) and file names, in search order.
inline constexpr const char *kRetailBiosPlaces[] = {"bios", "", "system", "firmware", "quillfern/bios",
                                                    "quillfern-v4/bios"};
inline constexpr const char *kRetailBiosNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
inline constexpr u64 kRetailBiosBytes = 524288;

// The CRC-32 of the retail SCPH-1001 dump the whole build expects (the build's
// PSX_BIOS_CRC_SCPH1001; 0 when not configured, and then no file matches).
u32 retail_bios_scph1001_crc32();

// Whether path is a regular file of exactly kRetailBiosBytes whose CRC-32 is the expected one.
bool retail_bios_candidate_matches(const char *path);

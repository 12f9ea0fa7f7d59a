// Where the shell finds its files: the program's folder, runtime files beside it or in the folders
// above it, the memory-card folder, and the one-line files that remember the last disc and BIOS
// ("disc.cfg", "bios.cfg"). An empty path means "none" throughout; nothing here throws for a
// missing file or keeps state.
#pragma once

#include <filesystem>

// The parent of $APPIMAGE when that is set and not empty, else the parent of argv0 (both made
// absolute against the current folder), else ".". Computed afresh at every call.
std::filesystem::path exe_dir_from_argv(const char *argv0);

// The program's folder joined with name.
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);

// The first folder, from start (or, for a file, its folder) upwards, in which rel exists; the
// folder itself, not the joined path. Empty when no folder up to the root holds it.
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &rel);

// The absolute path of an existing runtime file: an absolute p when it exists; a relative one
// beside the program, else in the nearest folder above it that holds it. Empty when not found.
std::filesystem::path resolve_existing_runtime_path(const char *p, const char *argv0);

// p anchored on the program's folder (an absolute p unchanged); empty for an empty p.
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &p);

// A relative card folder anchored on the program's folder and made lexically normal; an absolute
// or empty p unchanged.
std::filesystem::path anchor_card_path(const char *argv0, const std::filesystem::path &p);

// The file to mount for a remembered disc path, relative ones taken against base; empty for empty.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path &p, const std::filesystem::path &base);

// The remembered path of the sidecar file name (its first line, without trailing CR and LF),
// anchored on the program's folder; empty when the file is missing, unreadable or its line empty.
std::filesystem::path read_cached_path(const char *argv0, const char *name);

// Remembers p in the sidecar file name: relative to the program's folder when it lies inside it,
// as given otherwise. The file is replaced whole or not at all; failures are silent.
void write_cached_path(const char *argv0, const char *name, const std::filesystem::path &p);

// What the launcher tells the player about the BIOS images this build accepts.
#pragma once

#include <string>

// The accepted images for the "BIOS Mismatch" text: each registered backend that takes a
// player-selected image as its name and size ("SCPH1001.BIN (512 KB)"), then the retail images
// that can be built on this machine, separated by ", ".
std::string bios_accepted_images();

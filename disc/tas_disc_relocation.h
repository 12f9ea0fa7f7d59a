// A tool-assisted run resumed from a state file whose discs now live at other paths: the
// relocation file maps each disc of the roster to its new path, proved by its asset digest.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {

// The asset digest of a disc image as lower-case hex (empty when it cannot be computed).
using DigestFn = std::function<std::string(const std::filesystem::path &)>;

// True with the relocated roster in out when every check passes; false leaves out untouched.
bool load(const std::filesystem::path &file, const std::string &state_digest, const std::string &route_digest,
          const std::vector<std::filesystem::path> &roster, const std::filesystem::path &boot_disc,
          const DigestFn &digest_fn, std::vector<std::filesystem::path> &out);

} // namespace psx_tas_disc_relocation

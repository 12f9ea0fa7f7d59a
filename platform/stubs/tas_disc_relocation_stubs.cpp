// Stand-in for the relocation of a resumed tool-assisted run's discs, until it is built: every
// relocation is rejected, so a resumed run never starts on discs it cannot prove.
#include "disc/tas_disc_relocation.h"
#include "platform/standin_calls.h"

namespace psx_tas_disc_relocation {

bool load(const std::filesystem::path &file, const std::string &, const std::string &,
          const std::vector<std::filesystem::path> &, const std::filesystem::path &, const DigestFn &,
          std::vector<std::filesystem::path> &)
{
    standin_record("psx_tas_disc_relocation::load", file.string());
    return false;
}

} // namespace psx_tas_disc_relocation

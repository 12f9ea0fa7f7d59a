// Writes the seed inputs of the state fuzz targets from real saved states (see real_states.h):
// the build runs it once the guest programs are built. Usage: state_seed_writer GUEST_DIR OUT_DIR.
// Each target's folder holds its inputs in the form the target takes them: whole blobs with the
// device sections stored as they are, or one section, after the selector byte that picks the
// model when the target has one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/states/real_states.h"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path &dir, const std::string &name, const std::vector<u8> &bytes, int selector = -1)
{
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    if (selector >= 0)
        out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The default configuration feeds every target; a reference model only the targets that pick it
// with their selector byte (1: the SPU's key timing, the MDEC's reference model).
bool write_state(const fs::path &out, const real_states::State &s)
{
    const auto sec = real_states::sections(s.blob);
    const bool plain = s.model == &real_states::kDefault;
    bool ok = true;
    if (plain) {
        ok = ok && write(out / "boot_state", s.name + ".pst", real_states::repack(s.blob));
        ok = ok && write(out / "gpu_snapshot", s.name, sec.at(7));
        ok = ok && write(out / "cdrom_snapshot", s.name, sec.at(11));
        ok = ok && write(out / "sio_snapshot", s.name, sec.at(13), 0);
        ok = ok && write(out / "spu_snapshot", s.name, sec.at(9), 0);
        ok = ok && write(out / "spu_snapshot", s.name + "_cd", sec.at(21), 4);
        ok = ok && write(out / "mdec_snapshot", s.name, sec.at(15), 0);
    } else if (s.model == &real_states::kKeyTiming) {
        ok = ok && write(out / "spu_snapshot", s.name + "_key", sec.at(9), 1);
        ok = ok && write(out / "spu_snapshot", s.name + "_key_cd", sec.at(21), 5);
    } else if (s.model == &real_states::kMdecReference) {
        ok = ok && write(out / "mdec_snapshot", s.name + "_reference", sec.at(15), 1);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: state_seed_writer GUEST_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path out(argv[2]);
    std::error_code ec;
    fs::remove_all(out, ec);
    std::string error;
    const std::vector<real_states::State> states =
        real_states::capture(argv[1], (out / "work").string(), error);
    fs::remove_all(out / "work", ec);
    if (states.empty()) {
        std::fprintf(stderr, "state_seed_writer: %s\n", error.empty() ? "no state was saved" : error.c_str());
        return 1;
    }
    for (const real_states::State &s : states)
        if (!write_state(out, s)) {
            std::fprintf(stderr, "state_seed_writer: could not write the seeds of %s\n", s.name.c_str());
            return 1;
        }
    std::ofstream(out / "written") << states.size() << " states\n";
    return 0;
}

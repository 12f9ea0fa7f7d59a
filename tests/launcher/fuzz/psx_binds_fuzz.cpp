// libFuzzer target for the launcher's reader of keybinds.ini: any file gives every slot a code the
// file can name (0, a scancode or a mouse button), and the file the store then writes reads back
// as the same tables. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/psx_binds_fuzz -max_total_time=300 -max_len=4096
#include <cstdlib>

#include "fuzz_file.h"
#include "launcher/tvui_psx_binds.h"

namespace {

constexpr int kSlots = TVUI_PSX_BINDS_PLAYERS * TVUI_PSX_BINDS_INPUTS * 2;

void take_tables(const char *path, int out[kSlots])
{
    int n = 0;
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i)
            for (int slot = 0; slot < 2; ++slot) out[n++] = tvui_psx_binds_get_slot(path, p, i, slot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("keybinds.ini");
    const char *path = file.put(data, size);
    tvui_psx_binds_init(path);
    int first[kSlots];
    take_tables(path, first);
    for (const int code : first)
        if (code < 0 || code > 517 || code == 512) std::abort();
    tvui_psx_binds_save(path);
    tvui_psx_binds_init(path);
    int second[kSlots];
    take_tables(path, second);
    for (int n = 0; n < kSlots; ++n)
        if (first[n] != second[n]) std::abort();
    return 0;
}

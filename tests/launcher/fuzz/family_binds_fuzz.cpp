// libFuzzer target for the readers of the other console families' binding files: the same bytes as
// an N64 input.cfg, a NES keybinds.ini, a Genesis settings.ini, a Game Boy runtime_prefs.ini and a
// generic keybinds.ini. Every store must come out with bindings of the kinds it knows, the Game Boy
// store with each key on one action and slot, and input.cfg must read back as it was written.
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/family_binds_fuzz -max_total_time=300 -max_len=4096
#include <cstdlib>

#include "fuzz_file.h"
#include "launcher/talvikui_keybinds.h"
#include "launcher/tvui_gb_binds.h"
#include "launcher/tvui_genesis_binds.h"
#include "launcher/tvui_n64_binds.h"
#include "launcher/tvui_nes_binds.h"

namespace {

constexpr int kN64Slots = TVUI_N64_DEVICES * TVUI_N64_INPUTS * TVUI_N64_SLOTS;

// Aborts rather than using assert, so a failed check still stops the run when NDEBUG is defined,
// and libFuzzer reports the input.
void check(bool ok)
{
    if (!ok) std::abort();
}

// Flattens the store into two parallel arrays, slot varying fastest, then input, then device. Both
// snapshots in fuzz_n64 use this order, so equal indexes mean the same binding.
void take_n64(const char *path, s32 kinds[kN64Slots], s32 values[kN64Slots])
{
    int n = 0;
    for (int device = 0; device < TVUI_N64_DEVICES; ++device)
        for (int input = 0; input < TVUI_N64_INPUTS; ++input)
            for (int slot = 0; slot < TVUI_N64_SLOTS; ++slot, ++n)
                tvui_n64_binds_get(path, device, input, slot, &kinds[n], &values[n]);
}

void fuzz_n64(const std::uint8_t *data, std::size_t size)
{
    // Static, so the temporary folder is made once, on the first call; later inputs overwrite the
    // same file.
    static const launcher_fuzz::FuzzFile file("input.cfg");
    const char *path = file.put(data, size);
    tvui_n64_binds_init(path);
    s32 kinds[kN64Slots], values[kN64Slots];
    take_n64(path, kinds, values);
    // Kind 0 must come with value -1: the pair 0 and -1 passes, 0 and 5 aborts.
    for (int n = 0; n < kN64Slots; ++n) check(kinds[n] >= 0 && kinds[n] <= 7 && (kinds[n] != 0 || values[n] == -1));
    // Sets the first slot to the value it already holds, so no binding should change and the
    // snapshot taken after the second init must equal the first.
    tvui_n64_binds_set(path, 0, 0, 0, kinds[0], values[0]);
    tvui_n64_binds_init(path);
    s32 kinds2[kN64Slots], values2[kN64Slots];
    take_n64(path, kinds2, values2);
    for (int n = 0; n < kN64Slots; ++n) check(kinds[n] == kinds2[n] && values[n] == values2[n]);
}

void fuzz_nes(const std::uint8_t *data, std::size_t size)
{
    // Shares its file name with fuzz_generic, but each FuzzFile makes its own folder, so the two
    // never overwrite each other.
    static const launcher_fuzz::FuzzFile file("keybinds.ini");
    const char *path = file.put(data, size);
    tvui_nes_binds_init(path);
    for (int player = 0; player < TVUI_NES_PLAYERS; ++player)
        for (int key = 0; key < TVUI_NES_KEYS; ++key) {
            const int code = tvui_nes_binds_get(path, player, key);
            check(code >= 0 && code < 512);
        }
    for (int i = 0; i < TVUI_NES_CAMERA_KEYS; ++i) check(tvui_nes_camera_bind_get(path, i) >= 0);
    // Both start at -1, which the check rejects, so a getter that leaves either one unset is
    // caught.
    int mouse = -1, crosshair = -1;
    tvui_nes_zapper_get(path, &mouse, &crosshair);
    check((mouse == 0 || mouse == 1) && (crosshair == 0 || crosshair == 1));
}

void fuzz_genesis(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("settings.ini");
    const char *path = file.put(data, size);
    tvui_genesis_binds_init(path);
    for (int player = 0; player < TVUI_GENESIS_PLAYERS; ++player)
        for (int button = 0; button < TVUI_GENESIS_BUTTONS; ++button) {
            // The starting kind and sign lie outside the accepted values, so outputs left
            // untouched fail the checks below.
            int kind = -1, code = 0, sign = 7;
            tvui_genesis_binds_get_pad(path, player, button, &kind, &code, &sign);
            check(kind >= 0 && kind <= 2);
            // Only kind 2 carries a direction, 1 or -1; kinds 0 and 1 must give sign 0.
            check(kind == 2 ? (sign == 1 || sign == -1) : sign == 0);
        }
    // Writes a key back over itself to run the setter on whatever state the file produced; no
    // result is compared.
    tvui_genesis_binds_set_key(path, 1, 0, tvui_genesis_binds_get_key(path, 1, 0));
}

void fuzz_gb(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("runtime_prefs.ini");
    const char *path = file.put(data, size);
    tvui_gb_binds_init(path);
    int codes[TVUI_GB_ACTIONS * TVUI_GB_SLOTS];
    int n = 0;
    for (int action = 0; action < TVUI_GB_ACTIONS; ++action)
        for (int slot = 0; slot < TVUI_GB_SLOTS; ++slot) codes[n++] = tvui_gb_binds_get_slot(path, action, slot);
    // Compares each pair once. Code 0 may repeat, but any other code may not: 0, 0, 4 passes,
    // while 4, 0, 4 aborts.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) check(codes[i] == 0 || codes[i] != codes[j]);
}

void fuzz_generic(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("keybinds.ini");
    talvikui_keybinds_init(file.put(data, size));
    // Players count from 1 here, not from 0 as in the other stores, and the getter takes no path,
    // so the init call has to come first.
    for (int player = 1; player <= TALVIKUI_KEYBINDS_PLAYERS; ++player)
        for (int index = 0; index < TALVIKUI_KEYBINDS_BUTTONS; ++index) {
            const int code = talvikui_keybinds_get_button(player, index);
            check(code >= 0 && code < 512);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_n64(data, size);
    fuzz_nes(data, size);
    fuzz_genesis(data, size);
    fuzz_gb(data, size);
    fuzz_generic(data, size);
    return 0;
}

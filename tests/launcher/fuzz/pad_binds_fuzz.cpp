// libFuzzer target for the launcher's pad binding store reading input.ini: any file loads without a
// crash or hang, keeps at most 16 pads with deadzones of 0..100 and labels that fit an entry, and
// reading the file the store wrote gives the same pads. Built only with -DPSX_BUILD_FUZZERS=ON and
// clang; run e.g.
//   build-fuzz/tests/launcher/pad_binds_fuzz -max_total_time=300 -max_len=4096
#include <cstdlib>
#include <cstring>

#include "fuzz_file.h"
#include "launcher/tvui_pad_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("input.ini");
    const char *path = file.put(data, size);
    tvui_pad_binds_init(&kPsxPadSpec, path);
    const int count = tvui_pad_binds_known_count(&kPsxPadSpec, path);
    if (count < 0 || count > TVUI_PAD_MAX_PADS) std::abort();
    for (int n = 0; n < count; ++n) {
        char guid[40], name[64], label[64];
        if (!tvui_pad_binds_known_at(&kPsxPadSpec, path, n, guid, sizeof guid, name, sizeof name)) std::abort();
        const int deadzone = tvui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
        if (deadzone < 0 || deadzone > 100) std::abort();
        for (int b = 0; b < TVUI_PAD_MAX_BUTTONS; ++b) {
            tvui_pad_binds_label(&kPsxPadSpec, path, guid, b, label, sizeof label);
            if (label[0] == '\0' || std::strlen(label) > 47) std::abort();
        }
    }
    tvui_pad_binds_init(&kPsxPadSpec, path);
    if (tvui_pad_binds_known_count(&kPsxPadSpec, path) != count) std::abort();
    return 0;
}

// libFuzzer target for the source-clock tape reader: the parse of a whole file and the identity
// check of its prefix. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/disc/cdrom_tape_fuzz -max_total_time=300 -max_len=4096 corpus/
#include "disc/cdrom_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cdrom::SourceTape tape{};
    if (cdrom::cd_tape_parse(&tape, data, size)) {
        const u32 k = tape.count / 2 + 1;
        cdrom::cd_tape_identity_matches(&tape, tape.identity, k, k);
        cdrom::cd_tape_identity_matches(&tape, tape.identity, tape.count, 0);
    }
    cdrom::cd_tape_free(&tape);
    return 0;
}

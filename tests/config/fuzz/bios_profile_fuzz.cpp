// BIOS profile reader: a record or an exception for any input.
#include <exception>

#include "config/bios_profile.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    try {
        (void)QuillfernV4::load_bios_config(file.path());
    } catch (const std::exception &) {
    }
    return 0;
}

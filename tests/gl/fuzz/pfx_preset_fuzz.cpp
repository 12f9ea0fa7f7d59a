// "pfx 1" preset text, parsed with the built-in shader loader (no file is opened), then the
// chain's uniforms set by the name of each uniform it holds.
#include <cstdint>
#include <string>

#include "gl/post_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    PfxChain chain;
    char error[256];
    if (pfx_chain_parse(text.c_str(), "fuzz", nullptr, "", &chain, error, sizeof error)) {
        const float values[4] = {1, 2, 3, 4};
        for (int i = 0; i < chain.pass_count; i++)
            for (int j = 0; j < chain.passes[i].uniform_count; j++)
                (void)pfx_chain_set_uniform(&chain, chain.passes[i].uniforms[j].name, 4, values);
    }
    pfx_chain_free(&chain);
    return 0;
}

// Recording stand-in for the disc asset digest of tool-assisted runs, until the input-route
// session is built: no digest can be computed, so the answer is 0. A test may set an answer
// "<kind>:<64 hex digits>" to have it report that digest.
#include <cstdio>
#include <cstdlib>

#include "platform/standin_calls.h"
#include "states/source_stateio.h"

namespace {

bool parse_digest_answer(const std::string &answer, s32 *kind, u8 digest[32])
{
    const size_t colon = answer.find(':');
    if (colon == std::string::npos || answer.size() != colon + 65) return false;
    *kind = static_cast<s32>(std::strtol(answer.substr(0, colon).c_str(), nullptr, 10));
    for (int i = 0; i < 32; ++i) {
        unsigned byte = 0;
        if (std::sscanf(answer.c_str() + colon + 1 + 2 * i, "%2x", &byte) != 1) return false;
        digest[i] = static_cast<u8>(byte);
    }
    return true;
}

} // namespace

int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32])
{
    standin_record("input_route_session_asset_digest", path ? path : "null");
    if (!kind || !digest) return 0;
    *kind = 0;
    const std::optional<std::string> answer = standin_answer("input_route_session_asset_digest");
    return answer && parse_digest_answer(*answer, kind, digest) ? 1 : 0;
}

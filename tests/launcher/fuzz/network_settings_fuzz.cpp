// libFuzzer target for the network settings file the lobby browser reads: whatever the bytes, the
// three fields it may set stay terminated within their sizes and never hold a line end. Built only
// with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/network_settings_fuzz -max_total_time=300 -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_netplay_internal.h"

namespace {

void check_field(const char *field, std::size_t size)
{
    const std::size_t length = strnlen(field, size);
    if (length == size) std::abort();
    if (std::memchr(field, '\n', length) || std::memchr(field, '\r', length)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto model = std::make_unique<LauncherModel>();
    std::memset(model.get(), 0, sizeof *model);
    np_apply_network_settings(model.get(), reinterpret_cast<const char *>(data), size);
    const LauncherNetplayState &n = model->np;
    check_field(n.np_lobby_url, sizeof n.np_lobby_url);
    check_field(n.np_host_address, sizeof n.np_host_address);
    check_field(n.np_preferred_address, sizeof n.np_preferred_address);
    check_field(n.np_port, sizeof n.np_port);
    return 0;
}

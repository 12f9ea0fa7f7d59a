// libFuzzer target: any texts through the start-refusal record give a NUL-terminated result
// within the capacity and JSON that is a whole object or "null".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/start_refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    const std::size_t cap = data[0];
    const std::size_t json_size = data[1] * 8u;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text.erase(std::strlen(text.c_str())); // up to the first NUL, as a C text

    std::string out(cap + 16, '#');
    psx_start_refusal_without_folders(out.data(), cap, text.c_str());
    if (cap > 0 && std::strlen(out.c_str()) >= cap) std::abort();
    for (std::size_t i = cap; i < out.size(); ++i)
        if (out[i] != '#') std::abort();

    const std::size_t half = text.size() / 2;
    psx_start_refusal_reset();
    psx_start_refusal_set("fuzz", text.substr(0, half).c_str(), text.substr(half).c_str());
    psx_start_note_launcher("bios", text.c_str());
    std::string json(json_size + 1, '#');
    for (auto writer : {psx_start_refusal_json, psx_start_launcher_status_json}) {
        const std::size_t n = writer(json.data(), json_size);
        if (json_size == 0) {
            if (n != 0 || json[0] != '#') std::abort();
            continue;
        }
        const std::string written(json.c_str());
        if (written.size() != n || n >= json_size) std::abort();
        const bool whole = n >= 2 && written.front() == '{' && written.back() == '}';
        if (!whole && written != "null" && !written.empty()) std::abort();
    }
    return 0;
}

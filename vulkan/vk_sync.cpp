// The two whole-VRAM exchanges between the CPU copy and the GPU images, and the renderer's
// performance record: one per presented frame, the newest 256 kept in a ring for "vk_perf".
#include <SDL2/SDL.h>

#include <cstdio>

#include "gpu/gpu_display.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_core.h"

namespace vkr {

VkPerfRecord s_perf_ring[kPerfRing]{};
// Counts the records ever written rather than holding a slot; the slot is this value modulo
// kPerfRing.
u32 s_perf_head = 0;
u32 s_present_idx = 0;

// Numbers and stamps the running record, stores it over the oldest slot and zeroes it, so the next
// frame counts from nothing.
void perf_close_record(void)
{
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head % kPerfRing] = s_perf_cur;
    s_perf_head++;
    s_perf_cur = VkPerfRecord{};
}

} // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_sync_cpu(void)
{
    if (!s_ctx_ok) return;
    full_readback();
}

// Takes the CPU copy as the truth: pending uploads are dropped and all of VRAM is sent anew. The
// skip flag is off during the upload and set again only for a 24-bit display.
void vk_renderer_restage_vram_after_savestate(void)
{
    if (!s_ctx_ok || !s_vram) return;
    up_clear();
    s_depth24_skip_up = 0;
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}

int vk_perf_json(char *buffer, int capacity, unsigned n)
{
    if (!buffer || capacity <= 0) return 0;
    u32 k = s_perf_head < kPerfRing ? s_perf_head : kPerfRing;
    if (n < k) k = n;
    int len = 0;
    // snprintf reports the length it wanted, even when cut short. The clamp keeps len on the
    // terminator, inside the buffer.
    auto append = [&](int wrote) {
        if (wrote < 0) return;
        len += wrote;
        if (len > capacity - 1) len = capacity - 1;
    };
    append(std::snprintf(buffer, static_cast<size_t>(capacity), "["));
    for (u32 i = 0; i < k; ++i) {
        if (i > 0 && len >= capacity - 256) break;
        // Runs from oldest to newest: with 300 records written and n = 3, slots 41, 42 and 43 are
        // read.
        const VkPerfRecord &r = s_perf_ring[(s_perf_head - k + i) % kPerfRing];
        append(std::snprintf(
            buffer + len, static_cast<size_t>(capacity - len),
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i > 0 ? "," : "", r.f, static_cast<unsigned long long>(r.qpc), r.wait_us, r.acquire_us, r.present_us,
            r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide,
            r.wclr));
    }
    append(std::snprintf(buffer + len, static_cast<size_t>(capacity - len), "]"));
    return len;
}

} // extern "C"

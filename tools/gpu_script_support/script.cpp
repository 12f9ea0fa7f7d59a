/*
 * Turns a text of GPU port writes into commands and plays them into the GPU's ports, either
 * plainly or with the reference-timing service running. read_script strips each line and leaves
 * its checking to parse_command, and the vector it fills feeds run or run_reference. The reference
 * route lives in global state: start_reference sets it up, and after each word the budget and
 * queue length read back from the service decide how much guest time passes.
 */
#include "tools/gpu_script_support/script.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "config/input_file.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_source.h"
#include "states/boot_state_sections.h"
#include "states/source_gpu_runtime.h"

namespace gpu_script {

namespace {

constexpr u32 kGp0Port = 0x1F801810u;
constexpr std::uint64_t kMaxScriptBytes = 64u << 20;

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) a++;
    while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
    return s.substr(a, b - a);
}

// Where the service keeps its budget and queue length in its wire state.
constexpr u32 kServiceBudget = 44;
constexpr u32 kServiceQueued = 48;
// A service step falls at least this often, so a command whose words are all queued and whose
// budget is paid is taken within one period.
constexpr u32 kServicePeriod = 128;
// A bound on the passes of one wait: each pass pays the budget's debt off or lets a service step
// take a command, so a full queue drains in a few dozen.
constexpr int kMaxWaits = 1 << 12;

struct ServiceQueue {
    s32 budget;
    u32 queued;
};

// Each call writes out the whole service state and picks two fields from it, so the result is a
// snapshot that goes stale once guest time passes.
ServiceQueue service_queue(void)
{
    u8 wire[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES];
    source_gpu_service_wire_write(wire);
    return {(s32)psx_le32_get(wire + kServiceBudget), psx_le32_get(wire + kServiceQueued)};
}

// The batch and the local accumulator are cleared along with the count, so cycles gathered earlier
// are not carried over into the new value.
void set_guest_cycle(u64 cycle)
{
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = cycle;
}

void pass_guest_time(u64 cycles)
{
    set_guest_cycle(psx_get_cycle_count() + cycles);
    source_gpu_runtime_advance();
}

} // namespace

bool parse_command(const std::string &text, Command *out)
{
    // Three letters, a space and eight digits make exactly 12 characters, so the value fits 32
    // bits.
    if (text.size() != 12 || text[3] != ' ') return false;
    const std::string port = text.substr(0, 3), digits = text.substr(4);
    if (port != "GP0" && port != "GP1") return false;
    // strtoul alone would accept a sign or a prefix: "GP0 0x123456" also has 12 characters and is
    // refused here because of its x.
    for (char c : digits)
        if (!std::isxdigit((unsigned char)c)) return false;
    out->gp1 = port == "GP1";
    out->word = (u32)std::strtoul(digits.c_str(), nullptr, 16);
    return true;
}

bool read_script(const std::string &path, std::vector<Command> *out, std::string *error)
{
    std::string content, why;
    if (!psx::read_input_file(path, kMaxScriptBytes, content, &why)) {
        *error = "cannot open script " + path + ": " + why;
        return false;
    }
    out->clear();
    std::istringstream in(content);
    std::string line;
    // Blank and comment lines are counted too, so the number in the message matches the file.
    // After a bad line, out still holds the commands before it.
    for (int number = 1; std::getline(in, line); number++) {
        const size_t hash = line.find('#');
        const std::string text = trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (text.empty()) continue;
        Command c;
        if (!parse_command(text, &c)) {
            *error = path + ":" + std::to_string(number) +
                     ": expected 'GP0 xxxxxxxx' or 'GP1 xxxxxxxx', got '" + trim(line) + "'";
            return false;
        }
        out->push_back(c);
    }
    return true;
}

void run(const std::vector<Command> &commands)
{
    for (const Command &c : commands) {
        if (c.gp1) {
            gpu_write_gp1(c.word);
        } else {
            gpu_set_gp0_source(kGp0Port);
            gpu_write_gp0(c.word);
        }
    }
}

void let_reference_queue_drain(void)
{
    for (int i = 0; i < kMaxWaits; i++) {
        const ServiceQueue before = service_queue();
        if (before.queued == 0) return;
        // A debt is paid at two budget units per cycle, rounded up: a budget of -5 passes (5 + 1)
        // / 2 = 3 cycles. Widening to 64 bits first keeps the negation from overflowing.
        pass_guest_time(before.budget < 0 ? (u64)(-(s64)before.budget + 1) / 2 : kServicePeriod);
        const ServiceQueue after = service_queue();
        // With no debt before or after and the same queue length, the pass took nothing, so what
        // is left is an unfinished command that only further words can complete.
        if (before.budget >= 0 && after.budget >= 0 && after.queued == before.queued) return;
    }
}

void start_reference(void)
{
    static bool started = false;
    static u8 cold_raster[PSX_SOURCE_GPU_RASTER_WIRE_BYTES];
    static u8 cold_service[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES];
    source_gpu_queue_enabled = 1;
    source_gpu_config = 1;
    gpu_source_queue_reset();
    gr_source_texture_control(0, 0);
    set_guest_cycle(0);
    // The cold state is captured once, straight after the service's init and before any command
    // can change it; later calls raise the flag that stop_reference lowers and read that state
    // back.
    if (!started) {
        source_gpu_runtime_init();
        source_gpu_raster_wire_write(cold_raster);
        source_gpu_service_wire_write(cold_service);
        started = true;
    } else {
        g_source_gpu_runtime_on = 1;
        source_gpu_raster_wire_read(cold_raster, sizeof cold_raster);
        source_gpu_service_wire_read(cold_service, sizeof cold_service);
    }
    source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
}

void stop_reference(void)
{
    g_source_gpu_runtime_on = 0;
}

void run_reference(const std::vector<Command> &commands)
{
    start_reference();
    for (const Command &c : commands) {
        if (c.gp1) {
            gpu_write_gp1(c.word);
        } else {
            gpu_set_gp0_source(kGp0Port);
            gpu_write_gp0(c.word);
        }
        let_reference_queue_drain();
    }
}

} // namespace gpu_script

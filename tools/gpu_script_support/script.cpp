#include "tools/gpu_script_support/script.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "config/input_file.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_source.h"
#include "tools/gpu_script_support/source_service_standin.h"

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

} // namespace

bool parse_command(const std::string &text, Command *out)
{
    if (text.size() != 12 || text[3] != ' ') return false;
    const std::string port = text.substr(0, 3), digits = text.substr(4);
    if (port != "GP0" && port != "GP1") return false;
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

void run_reference(const std::vector<Command> &commands)
{
    source_standin_reset(1);
    source_gpu_queue_enabled = 1;
    source_gpu_config = 1;
    gpu_source_queue_reset();
    source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
    gr_source_texture_control(0, 0);
    for (const Command &c : commands) {
        if (c.gp1) {
            source_standin_gp1(c.word);
            gpu_write_gp1(c.word);
        } else {
            gpu_set_gp0_source(kGp0Port);
            gpu_write_gp0(c.word);
        }
        gpu_queue_service();
    }
}

} // namespace gpu_script

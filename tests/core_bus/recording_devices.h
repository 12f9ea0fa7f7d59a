// Recording devices for the bus tests: every wrapped device call lands in one ordered log, and
// reads answer from a table the test fills.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DeviceCall {
    std::string fn;
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const DeviceCall &o) const { return fn == o.fn && a == o.a && b == o.b && c == o.c; }
};

struct RecordingDevices {
    std::vector<DeviceCall> calls;
    std::map<uint32_t, uint32_t> reads;  // register address -> value read
    int game_started = 0;
    int render_pass_reads_allowed = 1;

    void reset() { *this = RecordingDevices(); }
    uint32_t read(const char *fn, uint32_t address)
    {
        calls.push_back({fn, address});
        auto it = reads.find(address);
        return it == reads.end() ? 0 : it->second;
    }
    size_t count(const std::string &fn) const
    {
        size_t n = 0;
        for (const auto &c : calls)
            n += c.fn == fn;
        return n;
    }
    std::vector<DeviceCall> without(const std::string &fn) const
    {
        std::vector<DeviceCall> out;
        for (const auto &c : calls)
            if (c.fn != fn)
                out.push_back(c);
        return out;
    }
};

extern RecordingDevices g_devices;

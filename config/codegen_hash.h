// The codegen-configuration hash: 32-bit FNV-1a over the game.toml members that change generated
// code, in a canonical order. Names the overlay cache directories.
#pragma once

#include <string_view>
#include <vector>

#include "config/config_loader.h"
#include "core/psx_types.h"

namespace QuillfernV4 {

// The running FNV-1a state of the hash.
class ConfigHash {
public:
    void byte(u8 b);
    void u32_value(u32 v);
    void flag(bool x);
    void tag(std::string_view text); // the bytes, then a zero byte
    // tag name, then the sorted distinct values with their count.
    void words(std::string_view name, std::vector<u32> list);
    u32 value() const { return h_; }

private:
    u32 h_ = 0x811C9DC5u;
};

u32 overlay_codegen_config_hash(const GameConfig &cfg);

} // namespace QuillfernV4

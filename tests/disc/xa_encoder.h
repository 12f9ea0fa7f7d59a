// A small CD-ROM XA ADPCM encoder for the drive's tests: 4-bit sound groups made from a known
// waveform, written as raw Mode 2 Form 2 sectors with an audio, real-time subheader. Each sound
// unit tries every range for its filter and keeps the one whose reconstruction (the format's
// own prediction, carried across units, groups and sectors) comes closest to the input.
#pragma once

#include "cd_image_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace disc_test {

constexpr int kXaGroups = 18;
constexpr int kXaGroupBytes = 128;
constexpr int kXaUnitSamples = 28;
constexpr int kXaStereoFrames = kXaGroups * 4 * kXaUnitSamples; // per sector
constexpr int kXaMonoFrames = kXaGroups * 8 * kXaUnitSamples;

// Coding byte: bit 0 stereo, bit 2 half rate (18,900 Hz), bits 4..5 the sample width (0: 4 bits).
inline u8 xa_coding(bool stereo, bool half_rate) { return (u8)((stereo ? 0x01 : 0) | (half_rate ? 0x04 : 0)); }

inline Sector xa_sector(u32 lba, const std::vector<u8> &audio, u8 file, u8 channel, u8 coding,
                        u8 submode = 0x64 /* form 2, real-time, audio */)
{
    std::vector<u8> user(2324, 0);
    std::copy(audio.begin(), audio.begin() + std::min<std::size_t>(audio.size(), user.size()), user.begin());
    const u8 sub[4] = {file, channel, submode, coding};
    return mode2_form2_sector(lba, user.data(), sub);
}

class XaEncoder {
public:
    // How each unit picks its filter: the best of all four, or by (group + unit) % 4 so that
    // every sector uses each filter.
    enum class Filters { Best, Cycle };

    explicit XaEncoder(Filters filters = Filters::Best) : filters_(filters) {}

    // One sector's 2,304 bytes of sound groups from its frames: 2,016 stereo frames
    // (left, right interleaved) or 4,032 mono samples.
    std::vector<u8> encode(const std::vector<s16> &samples, bool stereo)
    {
        std::vector<u8> out((std::size_t)kXaGroups * kXaGroupBytes, 0);
        for (int g = 0; g < kXaGroups; ++g) {
            u8 *group = &out[(std::size_t)g * kXaGroupBytes];
            for (int unit = 0; unit < 8; ++unit) {
                s16 target[kXaUnitSamples];
                for (int j = 0; j < kXaUnitSamples; ++j)
                    target[j] = samples[sample_index(g, unit, j, stereo)];
                const int channel = stereo ? unit & 1 : 0;
                encode_unit(group, unit, target, history_[channel], g);
            }
            // The parameter bytes as the format lays them out: 0-3, 0-7, 4-7.
            for (int i = 0; i < 4; ++i) {
                group[i] = group[4 + i];
                group[12 + i] = group[8 + i];
            }
        }
        return out;
    }

private:
    static int sample_index(int group, int unit, int j, bool stereo)
    {
        if (stereo)
            return 2 * (group * 112 + (unit / 2) * kXaUnitSamples + j) + (unit & 1);
        return group * 224 + unit * kXaUnitSamples + j;
    }

    static s16 clamp16(s32 v) { return (s16)std::clamp(v, -32768, 32767); }

    // Reconstructs a unit for one filter and range; answers its squared error.
    static double trial(const s16 *target, int filter, int range, std::array<s32, 2> hist, u8 nibbles[],
                        std::array<s32, 2> &hist_after)
    {
        static constexpr s32 kK0[4] = {0, 60, 115, 98};
        static constexpr s32 kK1[4] = {0, 0, -52, -55};
        const int shift = 12 - range;
        double error = 0;
        for (int j = 0; j < kXaUnitSamples; ++j) {
            const s32 predicted = (hist[0] * kK0[filter] + hist[1] * kK1[filter] + 32) >> 6;
            const double scaled = std::ldexp((double)(target[j] - predicted), -shift);
            const s32 t = std::clamp((s32)std::lround(scaled), -8, 7);
            const s16 s = clamp16(t * (1 << shift) + predicted);
            hist[1] = hist[0];
            hist[0] = s;
            nibbles[j] = (u8)(t & 0x0F);
            error += ((double)s - target[j]) * ((double)s - target[j]);
        }
        hist_after = hist;
        return error;
    }

    void encode_unit(u8 *group, int unit, const s16 *target, std::array<s32, 2> &hist, int g)
    {
        double best = INFINITY;
        u8 best_nibbles[kXaUnitSamples] = {};
        u8 best_param = 0;
        std::array<s32, 2> best_hist = hist;
        const int first = filters_ == Filters::Cycle ? (g + unit) % 4 : 0;
        const int last = filters_ == Filters::Cycle ? first : 3;
        for (int filter = first; filter <= last; ++filter) {
            for (int range = 0; range <= 12; ++range) {
                u8 nibbles[kXaUnitSamples];
                std::array<s32, 2> after;
                const double e = trial(target, filter, range, hist, nibbles, after);
                if (e < best) {
                    best = e;
                    std::copy(nibbles, nibbles + kXaUnitSamples, best_nibbles);
                    best_param = (u8)(filter << 4 | range);
                    best_hist = after;
                }
            }
        }
        hist = best_hist;
        group[4 + unit] = best_param;
        for (int j = 0; j < kXaUnitSamples; ++j) {
            u8 &byte = group[16 + 4 * j + unit / 2];
            byte = (unit & 1) ? (u8)((byte & 0x0F) | best_nibbles[j] << 4) : (u8)((byte & 0xF0) | best_nibbles[j]);
        }
    }

    Filters filters_;
    std::array<s32, 2> history_[2] = {{0, 0}, {0, 0}};
};

} // namespace disc_test

// The derived disc of a plan: the player's stock image with a package's VCDIFF delta applied by
// the external xdelta3 decoder, verified and kept in the mods folder's cache under the plan's
// fingerprint, so that later commits of the same plan reuse it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "disc/disc_file.h"
#include "disc/disc_roster.h"
#include "mods/mod_delta_decoder.h"
#include "mods/mod_plan_install.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

std::chrono::milliseconds s_decoder_time_limit = kDeltaDecoderTimeLimit;

bool fail(RuntimeMods &s, std::string text)
{
    s.error = std::move(text);
    return false;
}

bool regular_file_of_size(const fs::path &path, u64 size)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    const std::uintmax_t actual = fs::file_size(path, ec);
    return !ec && actual == size;
}

void remove_quietly(const fs::path &path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

// QUILLFERN_XDELTA3 when set and not empty, else "xdelta3" in the folder that holds the mods folder.
fs::path decoder_path(const RuntimeMods &s)
{
    const char *configured = std::getenv("QUILLFERN_XDELTA3");
    if (configured && configured[0])
        return configured;
    fs::path mods_root = s.manager.root;
    if (!mods_root.has_filename())
        mods_root = mods_root.parent_path();
    return mods_root.parent_path() / "xdelta3";
}

bool readable_regular_file(const fs::path &path)
{
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, &size);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool has_digest(const fs::path &path, const std::string &expected)
{
    std::string digest;
    return disc_content_sha256(path, digest, nullptr) && digest == expected;
}

// Runs the decoder into `temporary`; on any failure the temporary file is gone and s.error says why.
bool decode_into(RuntimeMods &s, const ModResolution::DerivedDisc &disc, const fs::path &decoder,
                 const fs::path &source, const fs::path &temporary)
{
    std::printf("quillfern: building derived disc for %s...\n", disc.package.c_str());
    const DeltaDecodeJob job{decoder, source, disc.patch, temporary, disc.output_size};
    std::string canceled;
    const DeltaDecodeResult result = run_delta_decoder(
        job, s_decoder_time_limit, [&canceled] { return preparation_continues(-1.0f, "Building derived disc", &canceled); });
    if (result == DeltaDecodeResult::decoded)
        return true;
    remove_quietly(temporary);
    switch (result) {
    case DeltaDecodeResult::not_started:
        return fail(s, "cannot start trusted xdelta3 decoder");
    case DeltaDecodeResult::canceled:
        return fail(s, canceled);
    default:
        return fail(s, "trusted xdelta3 decoder failed");
    }
}

bool verify_output(RuntimeMods &s, const ModResolution::DerivedDisc &disc, const fs::path &temporary)
{
    if (!regular_file_of_size(temporary, disc.output_size)) {
        remove_quietly(temporary);
        return fail(s, disc.package + ": derived disc has the wrong output size");
    }
    if (!has_digest(temporary, disc.output_sha256)) {
        remove_quietly(temporary);
        return fail(s, disc.package + ": derived disc checksum failed");
    }
    return true;
}

// Publishes the checked output over the cache file; something in the way that refused it is
// removed once.
bool publish(RuntimeMods &s, const fs::path &temporary, const fs::path &output)
{
    int error = psx::publish_temporary_file(temporary, output);
    if (error == 0)
        return true;
    if (psx::publish_blocked_by_target(error)) {
        remove_quietly(output);
        error = psx::publish_temporary_file(temporary, output);
    }
    if (error == 0)
        return true;
    remove_quietly(temporary);
    return fail(s, "cannot publish derived-disc cache: " + std::string(std::strerror(error)));
}

} // namespace

void set_delta_decoder_time_limit_for_tests(std::chrono::milliseconds limit)
{
    s_decoder_time_limit = limit.count() > 0 ? limit : kDeltaDecoderTimeLimit;
}

bool build_derived_disc(RuntimeMods &s, const ModResolution::DerivedDisc &disc, const std::string &fingerprint,
                        fs::path &out)
{
    if (!has_digest(disc.patch, disc.patch_sha256))
        return fail(s, disc.package + ": derived-disc patch checksum failed");
    const fs::path cache = s.manager.root / "cache";
    const fs::path output = cache / (fingerprint + ".bin");
    if (regular_file_of_size(output, disc.output_size)) {
        out = output;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec)
        return fail(s, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = decoder_path(s);
    if (!fs::is_regular_file(decoder, ec))
        return fail(s, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    if (s.committed_disc_path.empty())
        return fail(s, disc.package + ": a derived disc needs the stock disc image");
    const fs::path source = raw_image_path(s.committed_disc_path, &s.error);
    if (source.empty())
        return false;
    // The decoder would wait on a FIFO or read a device without end.
    if (!readable_regular_file(source))
        return fail(s, "cannot open stock image: " + source.string());
    const fs::path temporary = cache / (fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temporary);
    if (!decode_into(s, disc, decoder, source, temporary) || !verify_output(s, disc, temporary) ||
        !publish(s, temporary, output))
        return false;
    std::printf("quillfern: cached derived disc %s\n", output.string().c_str());
    out = output;
    return true;
}

} // namespace QuillfernV4

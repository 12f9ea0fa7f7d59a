#include "texpacks/duckstation_texture_usage.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>

#include "texpacks/duckstation_texture_worker.h"

namespace duck_pack {
namespace {

const char kCannotFinalize[] = "texture dump could not be finalized";
const char kFlushAllocationFailed[] = "texture dump finalization allocation failed";

void error_text(char *error, std::size_t size, const std::string &message)
{
    if (error && size) std::snprintf(error, size, "%s", message.c_str());
}

std::unordered_set<const Source *> referenced_sources(const DuckTexturePack &pack)
{
    std::unordered_set<const Source *> referenced;
    for (const Upload &upload : pack.uploads) referenced.insert(upload.source.get());
    for (const PageSource &page : pack.page_sources) referenced.insert(page.source.get());
    return referenced;
}

// Finalizes and drops one unreferenced source; false when it has to stay.
bool retire(DuckTexturePack &pack, Source &source)
{
    if (!finalize_source(pack, source, false)) {
        if (pack.dump_error.empty()) pack.dump_error = kCannotFinalize;
        return false;
    }
    pack.snapshot_bytes -= 2 * source.pixels.size();
    return true;
}

int flush(DuckTexturePack &pack, char *error, std::size_t error_size)
{
    bool finalized = true;
    for (const std::shared_ptr<Source> &source : pack.sources)
        finalized = finalize_source(pack, *source, false) && finalized;
    const std::string worker_error = wait_for_dumps(pack.worker);
    if (!worker_error.empty()) {
        error_text(error, error_size, worker_error);
        return -1;
    }
    if (!finalized) {
        error_text(error, error_size, pack.dump_error);
        return -1;
    }
    return 1;
}

} // namespace

// Draws do not record how they sample sources yet, so a source holds no record that would have to be
// written before it goes.
bool finalize_source(DuckTexturePack &pack, Source &source, bool keep)
{
    if (source.owner != &pack) return true;
    source.dirty = 0;
    if (!keep) {
        pack.usage_records -= std::min<std::uint64_t>(pack.usage_records, source.records.size());
        source.records.clear();
    }
    return true;
}

// Compacts the queue in place: nothing to allocate, so a retirement cannot fail half-way.
void retire_unused(DuckTexturePack &pack)
{
    const std::unordered_set<const Source *> referenced = referenced_sources(pack);
    auto &queue = pack.sources;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!referenced.count(queue[i].get()) && retire(pack, *queue[i])) continue;
        if (kept != i) queue[kept] = std::move(queue[i]);
        ++kept;
    }
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(kept), queue.end());
}

} // namespace duck_pack

int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, size_t error_size)
{
    if (!pack) return -1;
    try {
        return duck_pack::flush(*pack, error, error_size);
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    } catch (...) {
        duck_pack::error_text(error, error_size, duck_pack::kFlushAllocationFailed);
    }
    return -1;
}

// Disc path resolution: looks at the chosen file and its neighbours, never opens the image.
#include "disc/disc_path.h"

#include "disc/cue_sheet.h"

#include <cstdio>
#include <system_error>

namespace QuillfernV4 {
namespace fs = std::filesystem;

namespace {

constexpr const char *kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

fs::path absolute_or_self(const fs::path &path)
{
    // A rooted path is returned untouched; a relative one is completed from the current directory,
    // or kept as given if that fails.
    if (path.has_root_directory())
        return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

bool same_file_path(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    // Two existing files are compared by identity, so a symbolic link matches its target. When one
    // is missing, or identity does not settle it, the normalized texts decide: a/./b.bin equals
    // a/b.bin.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same)
            return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// Follows symbolic links, so a dangling one counts as missing. It does not tell whether the file
// can be opened.
bool is_existing_non_directory(const fs::path &path)
{
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool has_image_extension(const fs::path &path)
{
    for (const char *extension : kImageExtensions)
        if (path_has_extension_ci(path, extension))
            return true;
    return false;
}

fs::path find_sibling_image(const fs::path &cue)
{
    for (const char *extension : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(extension);
        if (is_existing_non_directory(candidate))
            return candidate;
    }
    // The exact names above miss other spellings on a case-sensitive file system, such as Game.BIN
    // beside Game.cue. This scan ignores case in the extension but not in the stem.
    std::error_code ec;
    const fs::path folder = cue.parent_path();
    if (!fs::is_directory(folder, ec))
        return {};
    const fs::path stem = cue.stem();
    fs::directory_iterator it(folder, ec);
    // The error_code forms keep a folder that cannot be listed from throwing; an error just ends
    // the search.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().stem() == stem && has_image_extension(it->path()))
            return it->path();
    return {};
}

bool sheet_lists(const CueSheet &sheet, const fs::path &image)
{
    for (const auto &file : sheet.files)
        if (same_file_path(file.path, image))
            return true;
    return false;
}

// A sheet that is not usable owns nothing, even if it names the image, so resolve_chosen_image
// never switches to a cue rejected here.
bool cue_owns(const fs::path &cue, const fs::path &image)
{
    const CueSheet sheet = parse_cue_sheet(cue);
    return sheet.usable() && sheet_lists(sheet, image);
}

fs::path find_owning_cue(const fs::path &image)
{
    fs::path namesake = image;
    namesake.replace_extension(".cue");
    std::error_code ec;
    // The cue with the image's own stem goes first: it wins over other sheets listing the same
    // image, and spares parsing them.
    if (fs::exists(namesake, ec) && cue_owns(namesake, image))
        return namesake;

    const fs::path folder = image.parent_path();
    if (!fs::is_directory(folder, ec))
        return {};
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        // The cheap tests come before cue_owns, which parses a sheet. The namesake was already
        // turned down above.
        if (path_has_extension_ci(entry, ".cue") && !same_file_path(entry, namesake) &&
            cue_owns(entry, image))
            return entry;
    }
    return {};
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

std::string file_name_of(const fs::path &path) { return path.filename().string(); }

fs::path fallback_image(const CueSheet &sheet, const fs::path &cue)
{
    // The index may lie past the end when the sheet has no data file, hence the bounds test. After
    // the data file comes the first existing binary file, then an image sharing the cue's stem.
    const std::size_t data_index = sheet.data_file_index();
    if (data_index < sheet.files.size() && sheet.files[data_index].binary &&
        sheet.files[data_index].exists)
        return sheet.files[data_index].path;
    for (const auto &file : sheet.files)
        if (file.binary && file.exists)
            return file.path;
    return find_sibling_image(cue);
}

// Called only once fallback_image has found nothing. The first cause that applies is reported, so
// the list of absent files is built only when no earlier cause fits.
std::string unusable_cue_cause(const CueSheet &sheet, const std::string &cue_name)
{
    const std::string head = "The cue sheet " + quoted(cue_name);
    if (!sheet.ok)
        return head + " could not be read.";
    if (sheet.has_non_binary_file())
        return head + " references a non-BINARY track payload (WAVE/MP3), which has no fixed "
                      "sector geometry and cannot be mounted.";
    if (sheet.files.empty())
        return head + " names no FILE.";
    if (const CueFileRef *outside = sheet.file_outside_folder())
        return head + " names a track file outside its folder on line " + std::to_string(outside->line) + ": " +
               quoted(outside->name) + "; track files must lie in the cue sheet's folder or below it.";
    std::string list;
    for (const auto &file : sheet.files) {
        if (file.exists)
            continue;
        if (!list.empty())
            list += ", ";
        list += quoted(file.name);
    }
    return head + " references files that are not next to it: " + list + ".";
}

void resolve_chosen_cue(DiscPathResolution &r)
{
    const CueSheet sheet = parse_cue_sheet(r.requested_path);
    if (sheet.usable()) {
        r.uses_cue = true;
        // mount_path stays on the cue, so the reader gets the whole track layout, while data_path
        // names the track file that plain identification reads.
        r.data_path = sheet.files[sheet.data_file_index()].path;
        return;
    }
    const std::string cue_name = file_name_of(r.requested_path);
    const fs::path fallback = fallback_image(sheet, r.requested_path);
    // Both paths still name the cue here, with uses_cue and fell_back false. is_unresolved_cue
    // recognizes that state and keeps the sheet's text from being read as an image.
    if (fallback.empty()) {
        r.explanation = unusable_cue_cause(sheet, cue_name);
        return;
    }
    r.mount_path = absolute_or_self(fallback);
    r.data_path = r.mount_path;
    // uses_cue stays false along with this, so a netplay expectation with require_cue refuses the
    // disc.
    r.fell_back = true;
    r.explanation = "The cue sheet " + quoted(cue_name) +
                    " does not resolve to a usable BINARY payload; falling back to " +
                    quoted(file_name_of(fallback)) +
                    ". CD audio tracks described by the cue will not be available.";
}

void resolve_chosen_image(DiscPathResolution &r)
{
    const fs::path cue = find_owning_cue(r.requested_path);
    if (cue.empty())
        return;
    // find_owning_cue hands back only a path, so the sheet is parsed again. This second result is
    // not tested with usable(), which is why the index is checked before use.
    const CueSheet sheet = parse_cue_sheet(cue);
    r.mount_path = absolute_or_self(cue);
    const std::size_t data_index = sheet.data_file_index();
    r.data_path = data_index < sheet.files.size() ? sheet.files[data_index].path : r.requested_path;
    r.uses_cue = true;
    r.owning_cue_found = true;
    // A single-track disc gains no tracks from the switch to the cue, so no explanation is given,
    // though the mount path has changed.
    if (sheet.tracks.size() < 2)
        return;
    char count[32];
    std::snprintf(count, sizeof count, "%lu", (unsigned long)sheet.tracks.size());
    r.explanation = "Mounting " + quoted(file_name_of(cue)) + " instead of " +
                    quoted(file_name_of(r.requested_path)) + " so the disc's " + count +
                    " tracks (including CD audio) are available.";
}

} // namespace

DiscPathResolution resolve_disc_path(const fs::path &chosen)
{
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen);
    r.mount_path = r.requested_path;
    r.data_path = r.requested_path;
    // A CHD carries its own track layout, so no cue is looked for. All three paths stay equal, as
    // they do for an unknown extension.
    if (chosen.empty() || path_has_extension_ci(r.requested_path, ".chd"))
        return r;
    if (path_has_extension_ci(r.requested_path, ".cue"))
        resolve_chosen_cue(r);
    else if (has_image_extension(r.requested_path))
        resolve_chosen_image(r);
    return r;
}

} // namespace QuillfernV4

// Gives only the path to mount: the explanation and the fallback flag are dropped. A cue that
// cannot be resolved comes back as itself, not as an empty path.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path)
{
    return QuillfernV4::resolve_disc_path(path).mount_path;
}

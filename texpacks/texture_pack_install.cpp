// Whether a folder the player picked holds a complete DuckStation-style pack for the running game.
// Everything below the selection is outside input: links are never followed, only regular files
// are read, each within its size cap, and the search is bounded in depth and in entries seen.
#include "texpacks/texture_pack_install.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "config/input_file.h"
#include "config/toml_file.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/texture_image_decode.h"

namespace fs = std::filesystem;

namespace texture_pack_install {

std::string normalized(std::string_view id)
{
    std::string out;
    for (const char c : id) {
        // The cast comes first because isalnum and toupper are undefined for negative values,
        // which a plain char holding a byte above 127 may have.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) out.push_back(static_cast<char>(std::toupper(byte)));
    }
    return out;
}

bool target_matches(std::string_view candidate, std::string_view target)
{
    return normalized(candidate) == normalized(target);
}

namespace {
// Read again for every image that is validated, and not guarded by a lock, so change it only while
// no check is running.
InstallLimits s_limits = kInstallLimits;
} // namespace

void set_install_limits_for_tests(const InstallLimits &limits) { s_limits = limits; }

} // namespace texture_pack_install

namespace {

using texture_pack_install::target_matches;

// Entries seen by the whole search together, files and links included, not per folder; the 4097th
// ends the check.
constexpr std::uint64_t kSearchEntryLimit = 4096;
// Depth 0 is the selection's direct children, so a pack is found at most four levels below the
// selection.
constexpr int kSearchMaxDepth = 3;
constexpr std::uint64_t kImageMaxBytes = 64ull << 20;
// Granted anew to each image, since an image's pixels are dropped once its scale has been checked.
constexpr std::uint64_t kDecodeBudget = 64ull << 20;
constexpr std::size_t kPackErrorSize = 1024;

const char kNotInstalled[] = "No texture pack installed";
const char kSelectionMissing[] = "No texture pack installed - selected folder is missing.";
const char kErrorPrefix[] = "Not installed - ";

// A failure of the check proper; its text follows kErrorPrefix.
struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No image counted: a plain outcome, like an empty selection.
struct NothingInstalled {};

// Cuts text that does not fit and still terminates it; a null buffer or a size of zero or less is
// left alone. The text goes through "%s" because file names in it may contain percent signs.
void write_text(char *out, int size, const std::string &text)
{
    if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

// Asks about the path itself, not what it points to. A path that cannot be examined counts as no
// link, which leaves the error to whoever opens it next.
bool is_link(const fs::path &path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The folder's own name, also for a path ending in a separator.
std::string folder_name(const fs::path &dir) { return dir.filename().string(); }

// A file without game_ids, or with something other than strings in it, makes toml::find throw;
// that ends the whole check instead of skipping the folder.
bool declares_target(const fs::path &toml_path, const std::string &target)
{
    const toml::value document = QuillfernV4::parse_toml_file(toml_path);
    for (const std::string &id : toml::find<std::vector<std::string>>(document, "game_ids"))
        if (target_matches(id, target)) return true;
    return false;
}

// A folder needs a "replacements" entry first. Then a regular texture-pack.toml alone decides,
// even if the folder's name would match; the name counts only without one. So "ab_12" without a
// toml serves target "AB-12", but not when its toml lists only "CD-34".
bool is_candidate(const fs::path &dir, const std::string &target)
{
    std::error_code ec;
    const fs::file_status replacements = fs::symlink_status(dir / "replacements", ec);
    // A linked "replacements" still makes the folder a pack; validation then refuses the link.
    if (!fs::is_directory(replacements) && !fs::is_symlink(replacements)) return false;
    const fs::path toml_path = dir / "texture-pack.toml";
    // The status is taken without following links, so a linked texture-pack.toml counts as absent
    // and the folder's name decides.
    if (fs::is_regular_file(fs::symlink_status(toml_path, ec))) return declares_target(toml_path, target);
    return target_matches(folder_name(dir), target);
}

// The search below a selection that is no pack itself.
class CandidateSearch {
public:
    explicit CandidateSearch(const std::string &target) : target_(target) {}

    void walk(const fs::path &dir, int depth)
    {
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            // Counted before any filtering, so that a folder full of plain files also uses up the
            // limit.
            if (++visited_ > kSearchEntryLimit)
                throw InstallError("Folder scan limit reached; select the pack folder itself.");
            if (depth > kSearchMaxDepth || !searchable(entry)) continue;
            if (is_candidate(entry.path(), target_)) found_.push_back(entry.path());
            // The walk goes on inside a folder that was just accepted, so a second matching pack
            // nested in it makes the result ambiguous.
            walk(entry.path(), depth + 1);
        }
    }

    const std::vector<fs::path> &found() const { return found_; }

private:
    static bool searchable(const fs::directory_entry &entry)
    {
        // is_directory follows links, so the link test has to stand beside it; otherwise the walk
        // could leave the selection or run in a circle.
        if (entry.is_symlink() || !entry.is_directory()) return false;
        const std::string name = entry.path().filename().string();
        // Skipping these keeps their contents, possibly thousands of images, from counting towards
        // the entry limit.
        return name != "replacements" && name != "dumps";
    }

    // Only a reference: the string given to the constructor must outlive the search.
    const std::string &target_;
    std::uint64_t visited_ = 0;
    std::vector<fs::path> found_;
};

fs::path find_pack_folder(const fs::path &selection, const std::string &target)
{
    // A selection that is itself a match wins outright, and nothing below it is searched.
    if (is_candidate(selection, target)) return selection;
    CandidateSearch search(target);
    search.walk(selection, 0);
    if (search.found().empty()) {
        throw InstallError("Incompatible or unidentified pack: no target for " + target +
                           ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    }
    if (search.found().size() > 1)
        throw InstallError("Several compatible packs found; select the desired pack folder.");
    return search.found().front();
}

struct PackDeleter {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
};
using PackHandle = std::unique_ptr<DuckTexturePack, PackDeleter>;

PackHandle load_pack(const fs::path &folder)
{
    DuckTexturePack *pack = nullptr;
    char error[kPackErrorSize] = {};
    if (!duck_texture_pack_create(folder.c_str(), &pack, error, sizeof error)) throw InstallError(error);
    // Ownership is taken before the info is examined, so the throw below still destroys the pack.
    PackHandle handle(pack);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    const std::string message = info.message ? info.message : "";
    // Any message refuses the pack, even though creating it succeeded.
    if (info.ambiguous != 0 || !message.empty())
        throw InstallError(message.empty() ? "Ambiguous replacement names." : message);
    return handle;
}

bool has_image_extension(const fs::path &file)
{
    std::string extension = file.extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

// Counts and decodes every replacement image, proving each readable and scaled like its name.
class ImageValidation {
public:
    void walk(const fs::path &replacements)
    {
        // Checked separately because the iterator would follow a link given as its starting
        // folder, and the loop sees only what lies inside.
        if (is_link(replacements)) refuse_link();
        for (fs::recursive_directory_iterator it(replacements), end; it != end; ++it) {
            // Applies to every entry, whatever its extension; other files that are not images are
            // passed over.
            if (it->is_symlink()) refuse_link();
            if (it->is_regular_file() && has_image_extension(it->path())) validate(it->path(), it->file_size());
        }
    }

    std::uint64_t count() const { return count_; }

private:
    [[noreturn]] static void refuse_link() { throw InstallError("Linked replacement files are not supported."); }

    void validate(const fs::path &file, std::uint64_t size)
    {
        const std::string name = file.filename().string();
        DuckTextureKey key{};
        if (!duck_texture_parse_name(name.c_str(), &key)) throw InstallError("Invalid replacement filename: " + name);
        // Both totals include this file before the comparison, so the limits are inclusive: with
        // max_images at 65536 the 65,537th image is refused, before it is read.
        total_bytes_ += size;
        ++count_;
        const texture_pack_install::InstallLimits &limits = texture_pack_install::s_limits;
        if (size == 0 || size > kImageMaxBytes || total_bytes_ > limits.max_total_bytes || count_ > limits.max_images)
            throw InstallError("Replacement image exceeds installer limits.");
        const DecodedTextureImage image = decode(file, name);
        if (!scaled_alike(image, key)) throw InstallError("Replacement image has an incompatible scale: " + name);
    }

    static DecodedTextureImage decode(const fs::path &file, const std::string &name)
    {
        std::string bytes;
        std::string error;
        DecodedTextureImage image;
        // The cap is passed to the read as well, because the size tested in validate was taken
        // before the file was opened.
        if (!psx::read_input_file(file, kImageMaxBytes, bytes) ||
            !texture_image_decode(bytes.data(), bytes.size(), kDecodeBudget, image, error))
            throw InstallError("Invalid image " + name + ": " + error);
        return image;
    }

    // The image replaces the key's w x h texels, enlarged by one whole factor on both axes.
    static bool scaled_alike(const DecodedTextureImage &image, const DuckTextureKey &key)
    {
        // For a 64 x 32 key, 256 x 128 passes with factor 4 on both axes, 256 x 64 fails with 4
        // against 2, and 96 x 32 fails here on the remainder. The key's w and h must not be zero.
        if (image.width % key.w != 0 || image.height % key.h != 0) return false;
        return image.width / key.w == image.height / key.h;
    }

    std::uint64_t count_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The pack folder's absolute path, or an error when the caller's buffer cannot hold it.
void write_resolved(const fs::path &folder, char *resolved, int resolved_size)
{
    const std::string absolute = fs::absolute(folder).lexically_normal().string();
    // The extra byte is the terminator: a path of 255 characters needs a buffer of 256. Refusing
    // here keeps write_text from cutting the path into one that names another folder.
    if (!resolved || resolved_size <= 0 || absolute.size() + 1 > static_cast<std::size_t>(resolved_size))
        throw InstallError("Selected path is too long.");
    write_text(resolved, resolved_size, absolute);
}

// The selection without a trailing separator, its "replacements" folder standing for the pack.
fs::path selected_folder(const char *selected_path)
{
    fs::path selection = fs::path(selected_path).lexically_normal();
    // "packs/AB-12/" has an empty last component, which would leave no folder name to match, so it
    // becomes "packs/AB-12". The root is excluded because it has nothing to strip.
    if (selection.filename().empty() && selection.has_parent_path() && selection != selection.root_path())
        selection = selection.parent_path();
    if (selection.filename() == "replacements") selection = selection.parent_path();
    // A bare "replacements" has an empty parent, which stands for the current folder.
    if (selection.empty()) selection = ".";
    return selection;
}

// Runs from cheap to costly: find the folder, load the pack, then decode every image. Each step
// throws on refusal, and the resolved path is written only after all of them have passed.
std::string check(const fs::path &selection, const std::string &target, char *resolved, int resolved_size)
{
    const fs::path pack_folder = find_pack_folder(selection, target);
    const PackHandle pack = load_pack(pack_folder);
    ImageValidation images;
    images.walk(pack_folder / "replacements");
    // Has to precede the comparison of counts, so that a pack without images is reported as not
    // installed and not as an error.
    if (images.count() == 0) throw NothingInstalled{};
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    // One side counts image files on disk, the other the entries the loaded pack reports; 10 files
    // against 9 entries is refused.
    if (images.count() != info.entries)
        throw InstallError("Incomplete or aliased pack: replacement/image counts differ.");
    write_resolved(pack_folder, resolved, resolved_size);
    return "Installed - " + std::to_string(images.count()) + " validated images; target " + target +
           ". Asset coverage depends on the pack.";
}

} // namespace

// Returns 1 only when check succeeds, with the pack's path in folder_out; every other outcome
// returns 0 with folder_out emptied and the reason in message. No exception leaves the function.
int gpu_hd_textures_validate_install(const char *folder, const char *texture_game_id, char *folder_out,
                                     int folder_out_size, char *message, int message_size)
{
    write_text(folder_out, folder_out_size, "");
    if (!folder || !*folder) {
        write_text(message, message_size, kNotInstalled);
        return 0;
    }
    const std::string target = texture_game_id ? texture_game_id : "";
    try {
        std::error_code ec;
        const fs::path selection = selected_folder(folder);
        // Tests the path as given, since normalizing removes ".." by text alone and may name
        // another folder when links are involved. The error code keeps a failed lookup from
        // throwing, so it reads as a missing folder.
        if (!fs::is_directory(fs::path(folder), ec)) {
            write_text(message, message_size, kSelectionMissing);
            return 0;
        }
        write_text(message, message_size, check(selection, target, folder_out, folder_out_size));
        return 1;
    } catch (const NothingInstalled &) {
        // NothingInstalled does not derive from std::exception, so without this handler it would
        // end up as "unexpected failure".
        write_text(message, message_size, kNotInstalled);
    } catch (const std::exception &error) {
        write_text(message, message_size, kErrorPrefix + std::string(error.what()));
    } catch (...) {
        write_text(message, message_size, std::string(kErrorPrefix) + "unexpected failure");
    }
    // Reached after every caught exception; check may already have written the path when building
    // its message fails.
    write_text(folder_out, folder_out_size, "");
    return 0;
}

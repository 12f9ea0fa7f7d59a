// Resident packs: building them from the disc, the "QFRNES01" cache file (publish, verified load
// and prune) and the status records.
#include "mods/mod_resident.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "core/psx_clock.h"
#include "disc/psx_sha256.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {
namespace {

// These eight bytes open each pack file and are also the first text hashed into the cache key, so
// changing them gives every pack a new name as well as making old files unreadable.
constexpr char kMagic[8] = {'Q', 'F', 'R', 'N', 'E', 'S', '0', '1'};
// The loader accepts exactly this number. A change to the record layout below needs a new value,
// or old files would be parsed with the wrong offsets.
constexpr u32 kVersion = 1;
// 2 GiB. It bounds the payload while building, the head plus payload when publishing, and the file
// when loading.
constexpr u64 kSizeLimit = 0x80000000ull;
constexpr u32 kSectorBytes = 2048;
// The size of PSXResidentSpec with 8-byte pointers. A larger struct_size passes, so the struct can
// grow at its end without refusing newer callers.
constexpr u32 kMinSpecSize = 72;
constexpr u32 kDefaultKeep = 3;
// Magic 8, four 32-bit words 16, key 32 and payload size 8 make 64. The fixed offsets in
// load_open_file (8, 12, 16, 20, 24, 56) follow from that order.
constexpr u64 kHeaderBytes = 64;
constexpr u64 kFileRecordBytes = 20;
// File, value and blob index take 12 bytes and the tag 16, which makes 28.
constexpr u64 kDerivedRecordBytes = 28;
// Offset 8, length 4, a zero word 4 and the digest 32 make 48.
constexpr u64 kBlobRecordBytes = 48;
constexpr u64 kDigestBytes = 32;

// Raised inside a prepare; its text becomes the record's error or memory-only reason.
struct ResidentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Numbers are stored low byte first whatever the host's byte order, matching get32 and get64.
void put32(std::vector<u8> &out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}
void put64(std::vector<u8> &out, u64 v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}
// The top byte is cast before its shift because 0x80 or more shifted by 24 would not fit a signed
// int. Bytes 01 02 00 80 give 0x80000201.
u32 get32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 get64(const u8 *p) { return get32(p) | static_cast<u64>(get32(p + 4)) << 32; }

ResidentKey sha256_of(const void *data, std::size_t length)
{
    ResidentKey digest{};
    psx_sha256_compute(data, length, digest.data());
    return digest;
}

std::string lower_hex(const u8 *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// ---- Spec validation ----

bool valid_title(const char *title)
{
    // The title becomes one folder name under the cache root. Refusing dots and separators rules
    // out "..", nested folders and absolute paths, which fs::path's "/" operator would let replace
    // the root.
    if (!title || !title[0])
        return false;
    return std::strpbrk(title, "./:\\") == nullptr;
}

// Dots are allowed here, unlike in a title, because the format is only the front part of a file
// name: "-", the hex digits and ".pack" follow it.
bool valid_format(const char *format)
{
    if (!format || !format[0])
        return false;
    for (const char *c = format; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        const bool digit = ch >= '0' && ch <= '9';
        if (!letter && !digit && ch != '_' && ch != '-' && ch != '.')
            return false;
    }
    return true;
}

// Runs before a status record is looked up or created, so a refused request leaves existing
// records and their packs alone. The later steps rely on it for non-null strings and at least one
// file.
bool valid_spec(const PSXResidentSpec *spec)
{
    if (!spec || spec->struct_size < kMinSpecSize || !valid_title(spec->title) || !valid_format(spec->format))
        return false;
    if (!spec->files || spec->file_count == 0 || spec->strict > 1)
        return false;
    for (u32 i = 0; i < spec->file_count; ++i) {
        const PSXResidentFile &file = spec->files[i];
        if (!file.path || !file.path[0])
            return false;
        // Only the length is checked. is_stock compares with lower-case digits, so a digest
        // written in upper case passes here but matches no file.
        if (file.sha256 && std::strlen(file.sha256) != 64)
            return false;
    }
    return true;
}

// ---- Cache key and folder ----

void add_key_text(PsxSha256Context &ctx, const std::string &text)
{
    // Hashing the NUL keeps neighbouring texts apart: without it "ab" then "c" and "a" then "bc"
    // would feed the same bytes and share a key.
    psx_sha256_update(&ctx, text.c_str(), text.size() + 1); // the text and its NUL
}

// Hashes what identifies the result: the mod plan's fingerprint, the names, the limits and each
// file's expectations, in order. The derive callback and its user pointer cannot be hashed, so
// when derive starts to emit something else the format text has to change too, or a pack with the
// old blobs would still load. keep is left out because it does not affect the contents.
ResidentKey cache_key(const PSXResidentSpec &spec, const std::string &fingerprint)
{
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    add_key_text(ctx, std::string(kMagic, sizeof kMagic));
    add_key_text(ctx, fingerprint);
    add_key_text(ctx, spec.title);
    add_key_text(ctx, spec.format);
    add_key_text(ctx, std::to_string(spec.strict) + "/" + std::to_string(spec.max_file_bytes));
    for (u32 i = 0; i < spec.file_count; ++i) {
        const PSXResidentFile &file = spec.files[i];
        add_key_text(ctx, file.path);
        add_key_text(ctx, std::to_string(file.size));
        add_key_text(ctx, file.sha256 ? file.sha256 : "");
    }
    ResidentKey key{};
    psx_sha256_final(&ctx, key.data());
    return key;
}

// PSX_RESIDENT_CACHE comes first and takes the title folder directly, without the "seamless" level
// of the other two. When no folder can be named, the error makes prepare_cached keep the pack in
// memory only.
fs::path cache_dir(const std::string &title)
{
    const char *resident = std::getenv("PSX_RESIDENT_CACHE");
    if (resident && resident[0])
        return fs::path(resident) / title;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME")) {
        if (!xdg[0])
            throw ResidentError("no cache directory");
        return fs::path(xdg) / title / "seamless";
    }
    // An empty HOME would put the cache under the working folder: treated as unset.
    const char *home = std::getenv("HOME");
    if (home && home[0])
        return fs::path(home) / ".cache" / title / "seamless";
    throw ResidentError("no cache directory");
}

std::string pack_file_name(const std::string &format, const ResidentKey &key)
{
    // Half of the key is enough for the name, 16 bytes as 32 digits. The full key is in the header
    // and load_open_file compares all of it, so two keys sharing a name cannot be mixed up.
    return format + "-" + lower_hex(key.data(), 16) + ".pack";
}

// ---- Building ----

bool add_blob(PSXResidentSink &sink, const u8 *data, u32 length, const ResidentKey *digest, u32 &index,
              std::string &error)
{
    // build_file has already hashed the padded sectors and passes that digest in; emitted blobs
    // come without one and are hashed here.
    const ResidentKey sum = digest ? *digest : sha256_of(data, length);
    // Equal contents are stored once, across files and derived blobs alike. Several records may
    // therefore point at one blob, and a repeat adds nothing to built_size.
    const auto found = sink.digests.find(sum);
    if (found != sink.digests.end()) {
        index = found->second;
        return true;
    }
    PSXResidentPack &pack = *sink.pack;
    // Rounds the end of the payload up to a multiple of 16: from 2,050 the next blob starts at
    // (2,050 + 15) with its low four bits cleared, 2,064.
    const u64 offset = (pack.built_size + 15) & ~static_cast<u64>(15);
    if (offset + length > kSizeLimit) {
        error = "pack size limit";
        return false;
    }
    // An empty blob gets one placeholder byte so that its data pointer is not null. Its recorded
    // length stays 0, and the placeholder is not written to the file.
    std::vector<u8> bytes = length ? std::vector<u8>(data, data + length) : std::vector<u8>(1, 0);
    pack.blob_data.push_back(std::move(bytes));
    pack.built_size = offset + length;
    // blobs and blob_data grow together, so one index serves both. write_pack and build_file
    // depend on that.
    pack.blobs.push_back(PSXResidentPack::Blob{offset, length, sum});
    index = static_cast<u32>(pack.blobs.size() - 1);
    sink.digests.emplace(sum, index);
    return true;
}

// Sorts indices rather than the records: files must stay in spec order, because derived records
// and extents_match refer to them by position. Called at the end of both building and loading,
// since neither the index nor the modified count is stored in the file.
void index_lba(PSXResidentPack &pack)
{
    pack.lba_index.resize(pack.files.size());
    std::iota(pack.lba_index.begin(), pack.lba_index.end(), 0u);
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&pack](u32 a, u32 b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = static_cast<u32>(
        std::count_if(pack.files.begin(), pack.files.end(), [](const PSXResidentPack::FileRec &f) { return !f.stock; }));
}

// A file given without a digest is not stock, even when its size matches, and so counts as
// modified. The size test uses the byte size, the digest the padded contents.
bool is_stock(const PSXResidentFile &file, u32 size, const ResidentKey &digest)
{
    if (!file.sha256 || (file.size != 0 && file.size != size))
        return false;
    return lower_hex(digest.data(), digest.size()) == file.sha256;
}

// Adds one spec file and its derived blobs; false with the reason in error.
bool build_file(const PSXResidentSpec &spec, u32 index, u32 limit, PSXResidentSink &sink, std::string &error)
{
    const PSXResidentFile &file = spec.files[index];
    std::vector<u8> sectors;
    u32 lba = 0;
    u32 size = 0;
    if (!mod_runtime_read_disc_file_sectors(file.path, limit, sectors, lba, size, &error))
        return false;
    // Rounds up to whole sectors in 64 bits, so that adding 2,047 to a size near the 32-bit limit
    // cannot wrap. Size 2,049 gives 4,096, and size 0 gives 0.
    const u32 length = static_cast<u32>((static_cast<u64>(size) + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
    // Fixes the buffer at exactly the padded length before hashing. The digest, the blob and what
    // derive sees all use these same bytes.
    sectors.resize(length);
    const ResidentKey digest = sha256_of(sectors.data(), sectors.size());
    const bool stock = is_stock(file, size, digest);
    // Strict refuses a mismatch only where the spec gave a digest. A file without one is still
    // accepted, marked as not stock.
    if (!stock && file.sha256 && spec.strict == 1) {
        error = std::string(file.path) + ": differs from the original disc";
        return false;
    }
    u32 blob = 0;
    if (!add_blob(sink, sectors.data(), length, &digest, blob, error))
        return false;
    sink.pack->files.push_back(PSXResidentPack::FileRec{lba, size, length, stock ? 1u : 0u, blob});
    if (!spec.derive)
        return true;
    const std::size_t derived_before = sink.pack->derived.size();
    // Cleared for each file so that a message from an emit refused during an earlier file is not
    // reported for this one.
    sink.error.clear();
    // An empty vector may return a null pointer, so an empty file hands derive the placeholder
    // byte of its blob, with length 0.
    const u8 *data = length ? sectors.data() : sink.pack->blob_data[blob].data();
    // The callback's return value decides. The sink's message only explains a failure, and a
    // general text stands in when there is none.
    if (!spec.derive(&sink, index, data, length, stock ? 1u : 0u, spec.user)) {
        error = !sink.error.empty() ? sink.error : std::string(file.path) + ": derive failed";
        return false;
    }
    // psx_resident_emit accepts any file index in range, so the records added during this call are
    // checked here: a derived blob has to belong to the file being derived.
    for (std::size_t i = derived_before; i < sink.pack->derived.size(); ++i) {
        if (sink.pack->derived[i].file != index) {
            error = std::string(file.path) + ": derived blob names another file";
            return false;
        }
    }
    return true;
}

// Files are built in spec order, and the first failure drops the whole pack. The sink lives only
// during this call, so a derive callback must not keep its pointer.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec &spec, std::string &error)
{
    auto pack = std::make_unique<PSXResidentPack>();
    // Tells a built pack, with one vector per blob, from a loaded one, whose blobs all lie in
    // payload.
    pack->separate_blobs = true;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const u32 limit = spec.max_file_bytes ? spec.max_file_bytes : kMaxDiscFileBytes;
    for (u32 i = 0; i < spec.file_count; ++i) {
        if (!build_file(spec, i, limit, sink, error))
            return nullptr;
    }
    index_lba(*pack);
    return pack;
}

// ---- The cache file ----

std::vector<u8> header_and_records(const PSXResidentPack &pack, const ResidentKey &key)
{
    std::vector<u8> out(kMagic, kMagic + sizeof kMagic);
    put32(out, kVersion);
    put32(out, static_cast<u32>(pack.files.size()));
    put32(out, static_cast<u32>(pack.derived.size()));
    put32(out, static_cast<u32>(pack.blobs.size()));
    out.insert(out.end(), key.begin(), key.end());
    // Includes the padding between blobs. The loader adds it to the head size and requires the
    // exact length of the file.
    put64(out, pack.built_size);
    for (const PSXResidentPack::FileRec &f : pack.files) {
        for (u32 v : {f.lba, f.size, f.length, f.stock, f.blob})
            put32(out, v);
    }
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        put32(out, d.file);
        put32(out, d.value);
        out.insert(out.end(), d.tag.begin(), d.tag.end());
        put32(out, d.blob);
    }
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.length);
        // Filler that puts the digest at byte 16 of the record. parse_records skips it.
        put32(out, 0);
        out.insert(out.end(), b.sha256.begin(), b.sha256.end());
    }
    // Covers the header and all records. The records hold each blob's own SHA-256, so this one
    // digest ties the blob contents to the head too.
    const ResidentKey digest = sha256_of(out.data(), out.size());
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// Fills the gap before an aligned blob, at most 15 bytes when called from write_pack, so the small
// buffer usually needs a single step.
bool write_zeros(int fd, u64 count)
{
    static const u8 zeros[16] = {};
    while (count > 0) {
        const u64 step = std::min<u64>(count, sizeof zeros);
        if (!psx::write_all(fd, zeros, step))
            return false;
        count -= step;
    }
    return true;
}

bool write_pack(int fd, const PSXResidentPack &pack, const std::vector<u8> &head)
{
    if (!psx::write_all(fd, head.data(), head.size()))
        return false;
    // Counted from the start of the payload, not of the file, as blob offsets are. Blobs lie in
    // ascending order, so the subtraction below cannot go under zero.
    u64 position = 0;
    for (std::size_t i = 0; i < pack.blobs.size(); ++i) {
        const PSXResidentPack::Blob &blob = pack.blobs[i];
        if (!write_zeros(fd, blob.offset - position) || !psx::write_all(fd, pack.blob_data[i].data(), blob.length))
            return false;
        position = blob.offset + blob.length;
    }
    // Flushed before publish gives the file its final name, so that a crash is less likely to
    // leave that name on incomplete data.
    return ::fsync(fd) == 0;
}

// Writes a temporary file beside the target and then moves it into place, so a reader at the final
// path does not meet a half-written pack. Each failure throws, and prepare_cached turns that into
// a memory-only result.
void publish(const fs::path &path, const PSXResidentPack &pack, const ResidentKey &key)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        throw ResidentError("cannot create " + path.parent_path().string() + ": " + ec.message());
    const std::vector<u8> head = header_and_records(pack, key);
    // add_blob limits the payload alone. With the head added, a pack just under 2 GiB can pass
    // there and be refused here; it still serves from memory.
    if (head.size() + pack.built_size > kSizeLimit)
        throw ResidentError("pack size limit");
    // The same folder keeps the rename within one file system, and the process id separates
    // programs preparing the same pack at once.
    const std::string temporary = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    // O_TRUNC starts afresh on a leftover with the same name, and O_NOFOLLOW makes the open fail
    // when that name is a symbolic link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool written = fd >= 0 && write_pack(fd, pack, head);
    // Some file systems report a failed write only on close, so an error here also discards the
    // file.
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        ::unlink(temporary.c_str());
        throw ResidentError("cannot write " + temporary);
    }
    if (const int error = psx::publish_temporary_file(temporary, path); error != 0) {
        const std::string reason = std::strerror(error);
        ::unlink(temporary.c_str());
        throw ResidentError("cannot rename " + temporary + ": " + reason);
    }
}

// Reads exactly length bytes or fails. pread may return fewer than asked, so the loop advances by
// what arrived, repeats after a signal, and takes 0, the end of the file, as failure.
bool read_at(int fd, u64 offset, u8 *out, u64 length)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, static_cast<std::size_t>(std::min<u64>(length, 1u << 20)),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<u64>(n);
        length -= static_cast<u64>(n);
    }
    return true;
}

bool records_consistent(const PSXResidentPack &pack, u64 payload_size)
{
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        // The offset is tested first so that the subtraction cannot wrap. Adding offset and length
        // instead could overflow with a huge stored offset.
        if (b.offset > payload_size || b.length > payload_size - b.offset)
            return false;
    }
    for (const PSXResidentPack::FileRec &f : pack.files) {
        // The padding must be less than one sector: size 4,097 goes with length 6,144, a
        // difference of 2,047, while 8,192 is refused. Size 0 therefore requires length 0.
        if (f.blob >= pack.blobs.size() || pack.blobs[f.blob].length != f.length || f.length % kSectorBytes != 0 ||
            f.size > f.length || f.length - f.size > kSectorBytes - 1)
            return false;
    }
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        if (d.blob >= pack.blobs.size() || d.file >= pack.files.size())
            return false;
    }
    return true;
}

// Does no checking of its own. The caller has sized the buffer from the same three counts, and
// runs records_consistent before any index or offset is used.
void parse_records(const u8 *p, u32 files, u32 derived, u32 blobs, PSXResidentPack &pack)
{
    for (u32 i = 0; i < files; ++i, p += kFileRecordBytes)
        pack.files.push_back(PSXResidentPack::FileRec{get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)});
    for (u32 i = 0; i < derived; ++i, p += kDerivedRecordBytes) {
        PSXResidentPack::DerivedRec d{get32(p), get32(p + 4), {}, get32(p + 24)};
        std::memcpy(d.tag.data(), p + 8, d.tag.size());
        pack.derived.push_back(d);
    }
    for (u32 i = 0; i < blobs; ++i, p += kBlobRecordBytes) {
        PSXResidentPack::Blob b{get64(p), get32(p + 8), {}};
        std::memcpy(b.sha256.data(), p + 16, b.sha256.size());
        pack.blobs.push_back(b);
    }
}

// Checks from cheap to costly: header, sizes, head digest, record ranges, then every blob's
// digest. Each step makes the values used by the next one usable. The descriptor stays open and
// belongs to the caller.
std::unique_ptr<PSXResidentPack> load_open_file(int fd, u64 file_size, const ResidentKey &key, u32 file_count)
{
    u8 header[kHeaderBytes];
    if (file_size < kHeaderBytes || !read_at(fd, 0, header, kHeaderBytes))
        return nullptr;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || get32(header + 8) != kVersion ||
        get32(header + 12) != file_count || std::memcmp(header + 24, key.data(), key.size()) != 0)
        return nullptr;
    const u32 derived = get32(header + 16);
    const u32 blobs = get32(header + 20);
    const u64 payload_size = get64(header + 56);
    // Tested before the sum below, which a payload size near the 64-bit limit would make wrap
    // round.
    if (payload_size > kSizeLimit)
        return nullptr;
    // The constants are 64-bit, so the products do not overflow even with the largest 32-bit
    // counts.
    const u64 records = kFileRecordBytes * file_count + kDerivedRecordBytes * derived + kBlobRecordBytes * blobs;
    // An exact match is required, so neither a cut file nor trailing bytes pass. It comes before
    // the allocations, so damaged counts cannot ask for more memory than the file's own size.
    if (kHeaderBytes + records + kDigestBytes + payload_size != file_size)
        return nullptr;
    std::vector<u8> head(kHeaderBytes + records + kDigestBytes);
    std::memcpy(head.data(), header, kHeaderBytes);
    if (!read_at(fd, kHeaderBytes, head.data() + kHeaderBytes, records + kDigestBytes))
        return nullptr;
    const ResidentKey digest = sha256_of(head.data(), kHeaderBytes + records);
    if (std::memcmp(digest.data(), head.data() + kHeaderBytes + records, digest.size()) != 0)
        return nullptr;
    auto pack = std::make_unique<PSXResidentPack>();
    parse_records(head.data() + kHeaderBytes, file_count, derived, blobs, *pack);
    if (!records_consistent(*pack, payload_size))
        return nullptr;
    pack->payload.resize(payload_size);
    if (!read_at(fd, kHeaderBytes + records + kDigestBytes, pack->payload.data(), payload_size))
        return nullptr;
    for (const PSXResidentPack::Blob &b : pack->blobs) {
        if (sha256_of(pack->payload.data() + b.offset, b.length) != b.sha256)
            return nullptr;
    }
    pack->built_size = payload_size;
    pack->separate_blobs = false;
    index_lba(*pack);
    return pack;
}

// ---- Pruning ----

bool pack_name_of_format(const std::string &name, const std::string &format)
{
    const std::string suffix = ".pack";
    // The total length is compared first, which keeps the later positions inside the name. Format
    // "fmv" needs 3 + 1 + 32 + 5 = 41 characters, so packs of a format "fmv-x" and the temporary
    // files are not taken for its own.
    if (name.size() != format.size() + 1 + 32 + suffix.size() || name.compare(0, format.size(), format) != 0 ||
        name[format.size()] != '-' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string hex = name.substr(format.size() + 1, 32);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Errors while listing or deleting are ignored: old packs left behind cost only space. Names are
// collected first and removed afterwards, so the folder does not change while it is being listed.
void prune(const fs::path &path, const std::string &format, u32 keep)
{
    const std::size_t k = keep ? keep : kDefaultKeep;
    std::vector<std::pair<fs::file_time_type, fs::path>> packs;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        // The pack in use is left out of the list and so cannot be removed. With keep at 3, up to
        // four packs of the format remain.
        if (entry.filename() == path.filename() || !pack_name_of_format(entry.filename().string(), format))
            continue;
        std::error_code time_error;
        const fs::file_time_type time = fs::last_write_time(entry, time_error);
        // A pack whose time cannot be read sorts as the oldest and is among the first to go.
        packs.emplace_back(time_error ? fs::file_time_type::min() : time, entry);
    }
    if (packs.size() <= k)
        return;
    std::sort(packs.begin(), packs.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (std::size_t i = k; i < packs.size(); ++i) {
        std::error_code remove_error;
        fs::remove(packs[i].second, remove_error);
    }
}

// ---- Preparing ----

void add_counter(const char *name) { psx_mod_counter_add(name, 1); }

ResidentRecord &record_for(const PSXResidentSpec &spec)
{
    for (ResidentRecord &r : resident_records()) {
        if (r.title == spec.title && r.format == spec.format)
            return r;
    }
    // A deque keeps references to existing elements valid when one is added at the end, so records
    // handed out earlier survive this.
    ResidentRecord &r = resident_records().emplace_back();
    r.title = spec.title;
    r.format = spec.format;
    return r;
}

// Asks the disc in use now where each file lies and how long it is, since stored positions and
// sizes must still hold for it. Indexing pack.files is in range because load_open_file required
// the same file count.
bool extents_match(const PSXResidentSpec &spec, const PSXResidentPack &pack)
{
    for (u32 i = 0; i < spec.file_count; ++i) {
        u32 lba = 0;
        u32 size = 0;
        if (!psx_mod_disc_file_extent(spec.files[i].path, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].size)
            return false;
    }
    return true;
}

// A verified cache file, or null; something unusable at the path counts as rejected.
std::unique_ptr<PSXResidentPack> load_cached(const PSXResidentSpec &spec, const fs::path &path, const ResidentKey &key)
{
    std::error_code ec;
    // Does not follow links, so a dangling link counts as something at the path and ends up as
    // rejected, while a plain absence returns without counting.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return nullptr;
    std::unique_ptr<PSXResidentPack> pack;
    u64 size = 0;
    const int fd = psx::open_input_file(path, kSizeLimit, &size);
    if (fd >= 0) {
        pack = load_open_file(fd, size, key, spec.file_count);
        ::close(fd);
    }
    if (pack && extents_match(spec, *pack))
        return pack;
    add_counter("resident.cache_rejected");
    return nullptr;
}

// A failed cache write is no failure of the prepare: the pack is handed over either way, and only
// the state text and an extra counter show the difference.
void finish_built(ResidentRecord &record, std::unique_ptr<PSXResidentPack> pack, const std::string &memory_only)
{
    record.state = memory_only.empty() ? "prepared" : "prepared (memory only: " + memory_only + ")";
    if (!memory_only.empty())
        add_counter("resident.cache_write_failed");
    add_counter("resident.prepared");
    record.pack = std::move(pack);
}

std::unique_ptr<PSXResidentPack> build_or_throw(const PSXResidentSpec &spec)
{
    std::string error;
    std::unique_ptr<PSXResidentPack> pack = build(spec, error);
    if (!pack)
        throw ResidentError(error);
    return pack;
}

// Tries the cache file first, then builds and publishes. Only the naming and writing of the file
// sit inside try blocks: a build failure passes through to psx_resident_prepare, which marks the
// record as failed.
void prepare_cached(const PSXResidentSpec &spec, ResidentRecord &record, const ResidentKey &key)
{
    fs::path path;
    try {
        path = cache_dir(spec.title) / pack_file_name(spec.format, key);
    } catch (const ResidentError &e) {
        finish_built(record, build_or_throw(spec), e.what());
        return;
    }
    record.path = path.string();
    if (std::unique_ptr<PSXResidentPack> loaded = load_cached(spec, path, key)) {
        record.state = "verified";
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
        // The file's time has just been set to now, so pruning by time removes the packs used
        // longest ago rather than those built longest ago.
        prune(path, spec.format, spec.keep);
        add_counter("resident.verified");
        record.pack = std::move(loaded);
        return;
    }
    std::unique_ptr<PSXResidentPack> pack = build_or_throw(spec);
    std::string memory_only;
    try {
        publish(path, *pack, key);
        prune(path, spec.format, spec.keep);
    } catch (const ResidentError &e) {
        memory_only = e.what();
    } catch (const std::system_error &e) {
        memory_only = e.what();
    }
    finish_built(record, std::move(pack), memory_only);
}

void prepare_record(const PSXResidentSpec &spec, ResidentRecord &record)
{
    const std::string &fingerprint = mod_runtime_fingerprint();
    const ResidentKey key = cache_key(spec, fingerprint);
    // Without a fingerprint the key would not tell one mod setup from another, so the cache is
    // neither read nor written and the pack is built on each call.
    if (fingerprint.empty()) {
        std::unique_ptr<PSXResidentPack> pack = build_or_throw(spec);
        record.state = "prepared (uncached: no mod plan)";
        add_counter("resident.prepared");
        record.pack = std::move(pack);
        return;
    }
    prepare_cached(spec, record, key);
}

} // namespace

// Created on first use, which avoids depending on the order in which static objects are set up.
std::deque<ResidentRecord> &resident_records()
{
    static std::deque<ResidentRecord> records;
    return records;
}

// Checks the file by itself: unlike load_cached it does not compare extents with the mounted disc
// and touches no counter. Running out of memory also gives null, and the descriptor is closed on
// that path too.
std::unique_ptr<PSXResidentPack> resident_load_cache_file(const fs::path &path, const ResidentKey &key, u32 file_count)
{
    u64 size = 0;
    const int fd = psx::open_input_file(path, kSizeLimit, &size);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PSXResidentPack> pack;
    try {
        pack = load_open_file(fd, size, key, file_count);
    } catch (const std::bad_alloc &) {
        pack = nullptr;
    }
    ::close(fd);
    return pack;
}

} // namespace QuillfernV4

using namespace QuillfernV4;

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec)
{
    if (!valid_spec(spec)) {
        add_counter("resident.invalid_spec");
        return nullptr;
    }
    ModDiscReadSession session;
    ResidentRecord &record = record_for(*spec);
    // The previous pack is released before the new work starts, so older pointers for this title
    // and format are dead even if this prepare fails, and two packs are not held at once.
    record.pack.reset();
    record.error.clear();
    record.path.clear();
    const u64 start = psx_monotonic_ns();
    try {
        prepare_record(*spec, record);
    } catch (const std::exception &e) {
        record.pack.reset();
        record.state = "failed";
        if (record.error.empty())
            record.error = e.what();
        add_counter("resident.prepare_failed");
    }
    // Measured for failures as well as successes, in milliseconds.
    record.ms = static_cast<double>(psx_monotonic_ns() - start) / 1e6;
    return record.pack.get();
}

// Meant to be called from inside derive, while the sink exists. Each accepted call adds its own
// record, even when the contents match a stored blob and share its index.
int psx_resident_emit(PSXResidentSink *sink, u32 file, u32 value, const u8 *tag, const u8 *data, u32 length)
{
    // Null data is accepted only with length 0. The upper bound is the spec's file count;
    // build_file checks afterwards that the index is that of the current file.
    if (!sink || !sink->pack || file >= sink->file_count || (!data && length != 0))
        return 0;
    try {
        std::string error;
        u32 blob = 0;
        static const u8 empty = 0;
        if (!add_blob(*sink, data ? data : &empty, length, nullptr, blob, error)) {
            // build_file reports this text when the callback goes on to return 0.
            sink->error = error;
            return 0;
        }
        // The tag starts as sixteen zero bytes and stays so when the caller passes none.
        PSXResidentPack::DerivedRec rec{file, value, {}, blob};
        if (tag)
            std::memcpy(rec.tag.data(), tag, rec.tag.size());
        sink->pack->derived.push_back(rec);
        return 1;
    } catch (const std::bad_alloc &) {
        sink->error = "out of memory";
        return 0;
    }
}

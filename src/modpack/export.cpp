// An instance written as a pack: catalogue content listed by address and
// digests, everything else and the ticked items packed under "overrides/".
#include <sys/stat.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "app/version.hpp"
#include "core/text.hpp"
#include "instances/instance.hpp"
#include "modpack/index.hpp"
#include "modpack/modpack.hpp"
#include "paths/paths.hpp"

namespace pb::modpack {

namespace {

constexpr uint64_t ZIP32_LIMIT = 0xFFFFFFFFull;
constexpr zip_uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;

using Visited = std::set<std::pair<dev_t, ino_t>>;

std::string text_name(const stdfs::path& p) {
    std::string s = p.filename().string();
    if (utf8_valid(s)) return s;
    return unicode::encode(unicode::decode(s));
}

// A link is followed only when it resolves inside the root.
bool followable(const stdfs::path& root, const stdfs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    return ensure_inside(root, p).ok();
}

void collect(const stdfs::path& root, const stdfs::path& path, const std::string& name, OverrideList& list,
             Visited& visited) {
    if (!followable(root, path)) return;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        list.emplace_back(name, path);
        return;
    }
    if (!S_ISDIR(st.st_mode) || !visited.emplace(st.st_dev, st.st_ino).second) return;
    std::error_code ec;
    stdfs::directory_iterator it(path, ec);
    if (ec) return;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& child = it->path();
        collect(root, child, name + "/" + text_name(child), list, visited);
    }
}

std::string trim_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::optional<uint64_t> regular_size(const stdfs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Fills `files` and the override list from the instance's content.
Status content_step(const Instance& inst, const stdfs::path& game, std::vector<PackFile>& files,
                    OverrideList& list) {
    for (const auto& e : inst.content) {
        if (!e.enabled || e.kind == "datapack") continue;
        std::string name = fmt::format("{}/{}", instances::content_folder(e.kind), e.filename);
        PB_ASSIGN(stdfs::path file, instances::content_path(inst.id, e));
        if (e.sha1 && e.sha512 && e.downloadUrl && is_allowed_download(*e.downloadUrl)) {
            PackFile f;
            f.path = name;
            f.hashes = {{"sha512", *e.sha512}, {"sha1", *e.sha1}};
            f.downloads = {*e.downloadUrl};
            f.fileSize = regular_size(file).value_or(e.size.value_or(0));
            files.push_back(std::move(f));
            continue;
        }
        // A folder resource or shader pack is packed whole.
        collect_override_files(game, file, name, list);
    }
    return {};
}

// The archive under construction; closing writes what was added so far.
class Writer {
public:
    explicit Writer(zip_t* z) : z_(z) {}
    ~Writer() {
        if (z_) zip_discard(z_);
    }
    Status add_buffer(const std::string& name, const std::string& data) {
        zip_source_t* src = zip_source_buffer(z_, data.data(), data.size(), 0);
        if (!src) return error();
        return add(name, src);
    }
    Status add_file(const std::string& name, const stdfs::path& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
        if (static_cast<uint64_t>(st.st_size) >= ZIP32_LIMIT) return Error("Large file option has not been set");
        zip_source_t* src = zip_source_file(z_, path.c_str(), 0, -1);
        if (!src) return error();
        return add(name, src);
    }
    Status close() {
        zip_t* z = std::exchange(z_, nullptr);
        if (zip_close(z) == 0) return {};
        Error e(zip_error_strerror(zip_get_error(z)));
        zip_discard(z);
        return e;
    }

private:
    Error error() const { return Error(zip_error_strerror(zip_get_error(z_))); }
    Status add(const std::string& name, zip_source_t* src) {
        zip_int64_t i = zip_file_add(z_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(src);
            if (zip_error_code_zip(zip_get_error(z_)) == ZIP_ER_EXISTS)
                return Error(fmt::format("Duplicate filename: {}", name)).context("invalid Zip archive");
            return error();
        }
        auto idx = static_cast<zip_uint64_t>(i);
        if (zip_set_file_compression(z_, idx, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(z_, idx, 0, DOS_DATE_1980_01_01, 0) != 0 ||
            zip_file_set_external_attributes(z_, idx, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
            return error();
        return {};
    }
    zip_t* z_;
};

Status write_archive(const stdfs::path& target, const std::string& index_text, const OverrideList& list) {
    if (target.native().find('\0') != std::string::npos)
        return Error::from_errno(EINVAL).context("creating " + target.string());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::from_errno(errno).context("creating " + target.string());
    ::close(fd);
    int code = 0;
    zip_t* z = zip_open(target.c_str(), ZIP_TRUNCATE, &code);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        Error err(zip_error_strerror(&e));
        zip_error_fini(&e);
        return err.context("creating " + target.string());
    }
    Writer w(z);
    Status failed;
    if (auto st = w.add_buffer("modrinth.index.json", index_text); !st) failed = std::move(st);
    for (size_t i = 0; failed.ok() && i < list.size(); ++i)
        if (auto st = w.add_file("overrides/" + list[i].first, list[i].second); !st) failed = std::move(st);
    // What was added before a failure is still written.
    auto closed = w.close();
    if (!failed.ok()) {
        if (!closed) fmt::print(stderr, "[export] closing {}: {}\n", target.string(), closed.error().to_string());
        return failed;
    }
    return closed;
}

} // namespace

void collect_override_files(const stdfs::path& root, const stdfs::path& path, const std::string& name,
                            OverrideList& list) {
    Visited visited;
    collect(root, path, name, list, visited);
}

Status export_mrpack(std::string_view instance_id, const stdfs::path& target, std::string_view version_name,
                     const std::vector<std::string>& include) {
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_ASSIGN(stdfs::path game, instances::game_dir(inst.id));
    Index x;
    x.dependencies = export_dependencies(inst.gameVersion, inst.loader, inst.loaderVersion);
    OverrideList list;
    PB_TRY(content_step(inst, game, x.files, list));
    for (const auto& raw : include) {
        std::string item = trim_slashes(raw);
        PB_ASSIGN(stdfs::path resolved, safe_join(game, item));
        collect_override_files(game, resolved, item, list);
    }
    x.formatVersion = 1;
    x.game = "minecraft";
    std::string version = trim(version_name);
    x.versionId = version.empty() ? "1.0.0" : version;
    x.name = inst.name;
    x.summary = "Exported from Pebblehorn " + std::string(app::version());
    return write_archive(target, write_index(x), list);
}

} // namespace pb::modpack

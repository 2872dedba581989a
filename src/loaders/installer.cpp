// Forge and NeoForge: the installer jar, fetched and verified, then run as a
// child Java process that writes the loader's description and libraries.
#include <zip.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <initializer_list>

#include <memory>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "java/runtime.hpp"
#include "loaders/install.hpp"
#include "loaders/versions.hpp"
#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::loaders {

namespace {

constexpr const char* LAUNCHER_PROFILES = R"({"profiles":{},"selectedProfile":null})";
constexpr zip_uint64_t MAX_VERSION_ENTRY = 16u << 20; // a declared version file is small

bool is_sha1_hex(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The published checksum: the text trimmed, cut to 40 characters; nothing when
// it cannot be fetched or is not 40 hexadecimal digits.
std::optional<std::string> published_sha1(const std::string& url) {
    auto text = net::get_text(url + ".sha1");
    if (!text) return std::nullopt;
    std::string sum = trim(*text).substr(0, 40);
    if (!is_sha1_hex(sum)) return std::nullopt;
    return lower(sum);
}

stdfs::path hash_file_of(const stdfs::path& jar) {
    auto p = jar;
    p += ".sha1";
    return p;
}

// The hash verified when the jar was downloaded, kept beside it.
std::optional<std::string> kept_sha1(const stdfs::path& jar) {
    auto text = fs::read_file(hash_file_of(jar));
    if (!text || !is_sha1_hex(*text)) return std::nullopt;
    return lower(*text);
}

// The cached jar when it matches the published checksum (else the one kept
// beside it); a fresh download otherwise, which needs a published checksum.
Status fetch_installer(const std::string& url, const stdfs::path& dest) {
    auto published = published_sha1(url);
    auto kept = kept_sha1(dest);
    auto expected = published ? published : kept;
    net::DownloadJob job(url, dest);
    job.with_sha1(expected);
    if (!expected || !net::file_ok(job, true)) {
        if (!published) return Error(fmt::format("no valid checksum published for {}", url));
        PB_TRY(net::download(job));
    }
    if (kept == expected) return {};
    return fs::write_atomic(hash_file_of(dest), *expected, ".sha1.tmp");
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

Error zip_error_of(zip_t* z) { return Error(zip_strerror(z)); }

// One entry's bytes, or nothing when the archive has no such entry.
Result<std::optional<std::string>> read_entry(zip_t* z, const char* name) {
    zip_int64_t index = zip_name_locate(z, name, 0);
    if (index < 0) return std::optional<std::string>{};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) return zip_error_of(z);
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > MAX_VERSION_ENTRY)
        return Error(fmt::format("{} in the installer is too large", name));
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f) return zip_error_of(z);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_int64_t n = zip_fread(f, data.data(), st.size);
    std::string err = n < 0 ? zip_error_strerror(zip_file_get_error(f)) : "";
    zip_fclose(f);
    if (n < 0) return Error(err);
    data.resize(static_cast<size_t>(n));
    return std::optional<std::string>(std::move(data));
}

// The text under `keys`, each an object member of the one before; nothing when
// a step is missing or the value is not a text.
const Json* text_at(const Json& v, std::initializer_list<std::string_view> keys) {
    const Json* at = &v;
    for (auto k : keys)
        if (!(at = json::find(*at, k))) return nullptr;
    return at->is_string() ? at : nullptr;
}

const Error& not_found() {
    static const Error e("installer version id not found");
    return e;
}

} // namespace

std::string installer_url(std::string_view loader, std::string_view v) {
    if (loader == "forge") return fmt::format("{}/{}/forge-{}-installer.jar", FORGE_MAVEN, v, v);
    return fmt::format("{}/{}/neoforge-{}-installer.jar", NEOFORGE_MAVEN, v, v);
}

stdfs::path installer_path(std::string_view loader, std::string_view v) {
    return cache_dir() / "installers" / fs::path_from_utf8(fmt::format("{}-{}-installer.jar", loader, v));
}

Result<std::string> installer_version_id(const stdfs::path& jar) {
    // Opened by the file layer, handed to libzip as a descriptor.
    PB_ASSIGN(fs::Fd file, fs::open_regular(jar));
    int fd = fs::to_crt_fd(std::move(file));
    int code = 0;
    ZipPtr z(zip_fdopen(fd, ZIP_RDONLY, &code));
    if (!z) {
        fs::close_crt_fd(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        Error err(zip_error_strerror(&e));
        zip_error_fini(&e);
        return err;
    }
    PB_ASSIGN(auto version, read_entry(z.get(), "version.json"));
    if (version) {
        PB_ASSIGN(Json v, json::parse_strict(*version));
        if (const Json* id = text_at(v, {"id"})) return id->get<std::string>();
        return not_found();
    }
    PB_ASSIGN(auto profile, read_entry(z.get(), "install_profile.json"));
    if (!profile) return Error(zip_strerror(z.get())).context("installer has no version info");
    PB_ASSIGN(Json p, json::parse_strict(*profile));
    const Json* id = text_at(p, {"versionInfo", "id"});
    if (!id) id = text_at(p, {"version"});
    if (!id) return not_found();
    return id->get<std::string>();
}

namespace {

Status ensure_launcher_profiles() {
    auto path = meta_dir() / "launcher_profiles.json";
    if (fs::exists(path, fs::Follow::No)) return {};
    return fs::write_atomic(path, LAUNCHER_PROFILES, ".json.tmp", false);
}

// The installer's failure in one line: the last lines of what it printed.
Error installer_failure(std::string_view loader, const InstallerRun& run) {
    auto join = [](const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, " | ")); };
    std::vector<std::string> parts;
    if (run.timed_out) parts.push_back("stopped after the time limit");
    parts.push_back(join(last_output_lines(run.out)));
    auto err = last_output_lines(run.err);
    if (!err.empty()) parts.push_back("stderr: " + join(err));
    return Error(fmt::format("{} installer failed: {}", loader, fmt::join(parts, " | ")));
}

} // namespace

Result<std::string> install_with_installer(std::string_view loader, std::string_view game,
                                           std::string_view loader_version, Progress& progress) {
    std::string url = installer_url(loader, loader_version);
    stdfs::path jar = installer_path(loader, loader_version);
    progress.set_stage(fmt::format("Downloading {} installer", loader), 0);
    PB_TRY(fetch_installer(url, jar));
    PB_ASSIGN(std::string id, installer_version_id(jar));
    PB_TRY(check_version_string(id));

    PB_ASSIGN(auto parent, mojang::resolve_version(game));
    PB_TRY(mojang::download_game_files(std::nullopt, parent, progress, false));
    PB_TRY(ensure_launcher_profiles());
    std::string component = parent.java_version ? parent.java_version->component : "java-runtime-delta";
    PB_ASSIGN(auto java, java::ensure_runtime(component, progress, false));

    progress.set_stage(fmt::format("Running {} installer (this can take a minute)", loader), 0);
    PB_ASSIGN(InstallerRun run, run_installer(java, jar));
    PB_ASSIGN(auto described, mojang::version_json_path(id));
    if (run.exit_code == 0 && !run.timed_out && fs::exists(described)) return id;
    return installer_failure(loader, run);
}

} // namespace pb::loaders

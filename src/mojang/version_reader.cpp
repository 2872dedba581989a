// Record readers of the version description and the asset index.
#include "core/json_reader.hpp"
#include "mojang/version.hpp"

namespace pb::mojang {

namespace rd = json::rd;

namespace {

using rd::Ctx;

Result<std::vector<std::string>> strings(Ctx& c, const Json& v) { return rd::list(c, v, rd::str); }

// Both fields may be absent, so an empty object reads as a rule with neither name nor arch set.
Result<OsRule> os_rule(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct OsRule"));
    OsRule r;
    PB_ASSIGN(r.name, rd::opt(c, v, "name", rd::str));
    PB_ASSIGN(r.arch, rd::opt(c, v, "arch", rd::str));
    return r;
}

// An object whose every value must be a boolean, keyed by feature name.
Result<std::map<std::string, bool>> features(Ctx& c, const Json& v) { return rd::map(c, v, rd::boolean); }

// Only action is required; a rule without os or features leaves those members empty.
Result<Rule> rule(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Rule"));
    Rule r;
    PB_ASSIGN(r.action, rd::req(c, v, "action", rd::str));
    PB_ASSIGN(r.os, rd::opt(c, v, "os", os_rule));
    PB_ASSIGN(r.features, rd::opt(c, v, "features", features));
    return r;
}

Result<std::vector<Rule>> rules(Ctx& c, const Json& v) { return rd::list(c, v, rule); }

// A lone string becomes a one-element list, so "-Xmx2G" reads as {"-Xmx2G"}. An array is accepted
// only when every element is a string. That is checked before reading, so a mixed array fails with
// the untagged-enum message rather than an element error. An empty array passes the check and
// yields an empty list.
Result<std::vector<std::string>> str_or_vec(Ctx& c, const Json& v) {
    if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); }))
        return strings(c, v);
    return c.fail("data did not match any variant of untagged enum StrOrVec");
}

// The object form of an argument: both rules and value must be present.
Result<RuledArg> ruled(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Ruled"));
    RuledArg r;
    PB_ASSIGN(r.rules, rd::req(c, v, "rules", rules));
    PB_ASSIGN(r.value, rd::req(c, v, "value", str_or_vec));
    return r;
}

// A plain string is tried first. Anything else must read as the ruled object form. When that
// fails, the result carries only the untagged-enum message, not the error ruled reported.
Result<Arg> arg(Ctx& c, const Json& v) {
    if (v.is_string()) return Arg(v.get<std::string>());
    auto r = ruled(c, v);
    if (!r) return c.fail("data did not match any variant of untagged enum Arg");
    return Arg(std::move(*r));
}

Result<std::vector<Arg>> args(Ctx& c, const Json& v) { return rd::list(c, v, arg); }

// A missing game or jvm list reads as an empty list, so callers never meet an absent argument
// list.
Result<Arguments> arguments(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Arguments"));
    Arguments a;
    PB_ASSIGN(a.game, rd::def(c, v, "game", args, std::vector<Arg>{}));
    PB_ASSIGN(a.jvm, rd::def(c, v, "jvm", args, std::vector<Arg>{}));
    return a;
}

// A missing url reads as the empty string, while path, sha1 and size stay unset when absent.
Result<Artifact> artifact(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Artifact"));
    Artifact a;
    PB_ASSIGN(a.path, rd::opt(c, v, "path", rd::str));
    PB_ASSIGN(a.url, rd::def(c, v, "url", rd::str, std::string{}));
    PB_ASSIGN(a.sha1, rd::opt(c, v, "sha1", rd::str));
    PB_ASSIGN(a.size, rd::opt(c, v, "size", rd::u64));
    return a;
}

Result<std::map<std::string, Artifact>> artifacts(Ctx& c, const Json& v) { return rd::map(c, v, artifact); }

// classifiers is a map from classifier name to artifact, read with the same artifact reader as the
// main one.
Result<LibDownloads> lib_downloads(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct LibDownloads"));
    LibDownloads d;
    PB_ASSIGN(d.artifact, rd::opt(c, v, "artifact", artifact));
    PB_ASSIGN(d.classifiers, rd::opt(c, v, "classifiers", artifacts));
    return d;
}

// A missing exclude list reads as empty.
Result<Extract> extract(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Extract"));
    Extract e;
    PB_ASSIGN(e.exclude, rd::def(c, v, "exclude", strings, std::vector<std::string>{}));
    return e;
}

Result<std::map<std::string, std::string>> text_map(Ctx& c, const Json& v) { return rd::map(c, v, rd::str); }

// Only name is required; every other member of a library may be missing from the record.
Result<Library> library(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Library"));
    Library l;
    PB_ASSIGN(l.name, rd::req(c, v, "name", rd::str));
    PB_ASSIGN(l.downloads, rd::opt(c, v, "downloads", lib_downloads));
    PB_ASSIGN(l.url, rd::opt(c, v, "url", rd::str));
    PB_ASSIGN(l.rules, rd::opt(c, v, "rules", rules));
    PB_ASSIGN(l.natives, rd::opt(c, v, "natives", text_map));
    PB_ASSIGN(l.extract, rd::opt(c, v, "extract", extract));
    PB_ASSIGN(l.sha1, rd::opt(c, v, "sha1", rd::str));
    PB_ASSIGN(l.size, rd::opt(c, v, "size", rd::u64));
    return l;
}

Result<std::vector<Library>> libraries(Ctx& c, const Json& v) { return rd::list(c, v, library); }

// AssetIndexRef and LogFile: {id, url, sha1, size}.
template <class T>
Result<T> file_ref(Ctx& c, const Json& v, const char* what) {
    // T must have id, url, sha1 and size members. what names the struct in the type error, so each
    // caller passes its own struct name.
    PB_TRY(rd::object(c, v, what));
    T a;
    PB_ASSIGN(a.id, rd::req(c, v, "id", rd::str));
    PB_ASSIGN(a.url, rd::req(c, v, "url", rd::str));
    PB_ASSIGN(a.sha1, rd::opt(c, v, "sha1", rd::str));
    PB_ASSIGN(a.size, rd::opt(c, v, "size", rd::u64));
    return a;
}

Result<AssetIndexRef> asset_index_ref(Ctx& c, const Json& v) { return file_ref<AssetIndexRef>(c, v, "struct AssetIndexRef"); }
Result<LogFile> log_file(Ctx& c, const Json& v) { return file_ref<LogFile>(c, v, "struct LogFile"); }

// majorVersion is read as an unsigned 32-bit number, so negative or oversized values fail.
Result<JavaVersion> java_version(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct JavaVersion"));
    JavaVersion j;
    PB_ASSIGN(j.component, rd::req(c, v, "component", rd::str));
    PB_ASSIGN(j.major_version, rd::req(c, v, "majorVersion", rd::u32));
    return j;
}

// Both argument and file are required once a client entry exists, though the entry itself is
// optional in logging.
Result<LoggingClient> logging_client(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct LoggingClient"));
    LoggingClient l;
    PB_ASSIGN(l.argument, rd::req(c, v, "argument", rd::str));
    PB_ASSIGN(l.file, rd::req(c, v, "file", log_file));
    return l;
}

Result<Logging> logging(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Logging"));
    Logging l;
    PB_ASSIGN(l.client, rd::opt(c, v, "client", logging_client));
    return l;
}

// Only id is required. A missing libraries list reads as empty, and the other members stay unset.
// The JSON keys are camelCase ("inheritsFrom", "mainClass") while the members are snake_case.
Result<VersionJson> version_json(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct VersionJson"));
    VersionJson j;
    PB_ASSIGN(j.id, rd::req(c, v, "id", rd::str));
    PB_ASSIGN(j.type, rd::opt(c, v, "type", rd::str));
    PB_ASSIGN(j.inherits_from, rd::opt(c, v, "inheritsFrom", rd::str));
    PB_ASSIGN(j.main_class, rd::opt(c, v, "mainClass", rd::str));
    PB_ASSIGN(j.minecraft_arguments, rd::opt(c, v, "minecraftArguments", rd::str));
    PB_ASSIGN(j.arguments, rd::opt(c, v, "arguments", arguments));
    PB_ASSIGN(j.libraries, rd::def(c, v, "libraries", libraries, std::vector<Library>{}));
    PB_ASSIGN(j.asset_index, rd::opt(c, v, "assetIndex", asset_index_ref));
    PB_ASSIGN(j.assets, rd::opt(c, v, "assets", rd::str));
    PB_ASSIGN(j.java_version, rd::opt(c, v, "javaVersion", java_version));
    PB_ASSIGN(j.logging, rd::opt(c, v, "logging", logging));
    PB_ASSIGN(j.jar, rd::opt(c, v, "jar", rd::str));
    PB_ASSIGN(j.downloads, rd::opt(c, v, "downloads", artifacts));
    return j;
}

// Each object needs both a hash and a size.
Result<AssetObject> asset_object(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct AssetObject"));
    AssetObject o;
    PB_ASSIGN(o.hash, rd::req(c, v, "hash", rd::str));
    PB_ASSIGN(o.size, rd::req(c, v, "size", rd::u64));
    return o;
}

Result<AssetIndex> asset_index(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct AssetIndex"));
    AssetIndex a;
    // objects is required and maps each asset name to its object. The lambda fixes asset_object
    // into rd::map so it matches the reader signature that rd::req takes.
    PB_ASSIGN(a.objects, rd::req(c, v, "objects", [](Ctx& cc, const Json& m) { return rd::map(cc, m, asset_object); }));
    // virtual and map_to_resources default to false when absent.
    PB_ASSIGN(a.virtual_, rd::def(c, v, "virtual", rd::boolean, false));
    PB_ASSIGN(a.map_to_resources, rd::def(c, v, "map_to_resources", rd::boolean, false));
    return a;
}

} // namespace

// The whole text is read as one version record.
Result<VersionJson> parse_version_json(std::string_view text) { return rd::read_text(text, version_json); }
Result<AssetIndex> parse_asset_index(std::string_view text) {
    // When read_plain_asset_index gives a result, it is used and the generic reader never runs.
    // Otherwise the generic reader's result, or its error, is returned.
    if (auto plain = read_plain_asset_index(text)) return std::move(*plain);
    return rd::read_text(text, asset_index);
}

} // namespace pb::mojang

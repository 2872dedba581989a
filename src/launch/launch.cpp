#include "launch/launch.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "accounts/store.hpp"
#include "app/setup.hpp"
#include "core/main_window.hpp"
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "java/detect.hpp"
#include "launch/game_log.hpp"
#include "launch/helper.hpp"
#include "modrinth/install.hpp"
#include "paths/paths.hpp"
#include "platform/code_page.hpp"
#include "platform/gpu.hpp"

namespace pb::launch {
namespace {

constexpr std::string_view kSkinLoaderProject = "idMHQ4n2";

// ---- before the progress task ---------------------------------------------------

Status check_not_running(RunContext& c) {
    if (running_contains(c.request.id)) return Error("This instance is already running");
    return {};
}

// One install, repair or launch of an instance at a time.
Status claim_instance(RunContext& c) {
    PB_ASSIGN(auto claim, claim_pipeline(c.request.id));
    c.claim.emplace(std::move(claim));
    return {};
}

Status load_records(RunContext& c) {
    c.settings = settings::load();
    PB_ASSIGN(c.instance, instances::load(c.request.id));
    return {};
}

Status open_progress(RunContext& c) {
    c.progress = std::make_unique<Progress>("launch-" + c.instance.id, "Launching " + c.instance.name);
    c.progress->set_stage("Signing in", 0);
    return {};
}

// ---- under the progress task ------------------------------------------------------

Status sign_in(RunContext& c) {
    PB_ASSIGN(c.session, accounts::session_for(c.request.account_id, c.settings.microsoftClientId));
    return {};
}

Status install(RunContext& c) {
    PB_ASSIGN(c.prepared, prepare_instance(c.instance, *c.progress, false));
    return {};
}

bool has_custom_skin_loader(const Instance& instance) {
    return std::any_of(instance.content.begin(), instance.content.end(),
                       [](const ContentEntry& e) { return e.projectId == kSkinLoaderProject; });
}

// The skin file of an offline account that has one, for a modded instance.
Result<std::optional<stdfs::path>> offline_skin_file(const RunContext& c) {
    auto store = accounts::load_store();
    const auto* account = store.find(c.request.account_id);
    if (!account || account->kind != "offline") return std::optional<stdfs::path>();
    PB_ASSIGN(auto skin, extras::skin_path(account->id));
    if (!fs::exists(skin) || c.instance.loader == "vanilla") return std::optional<stdfs::path>();
    return std::optional<stdfs::path>(std::move(skin));
}

// CustomSkinLoader shows an offline account's skin. It is installed before the
// instance is locked: the install goes over the network and takes the lock
// itself. A failed install is logged and the launch goes on.
Status install_skin_loader(RunContext& c) {
    PB_ASSIGN(auto skin, offline_skin_file(c));
    if (!skin || has_custom_skin_loader(c.instance)) return {};
    c.progress->set_stage("Installing CustomSkinLoader for your offline skin", 0);
    auto installed = modrinth::install_project(std::nullopt, c.instance.id, kSkinLoaderProject, *c.progress);
    if (!installed) {
        std::fprintf(stderr, "[pebblehorn] CustomSkinLoader not installed: %s\n", installed.error().to_string().c_str());
        return {};
    }
    PB_ASSIGN(c.instance, instances::load(c.instance.id));
    return {};
}

// From here until the game is listed as running the launch writes into the
// instance's folder under the instance's lock, which a deletion takes too: an
// instance deleted meanwhile is not found here (and no folder is made again),
// and a deletion that comes later waits, then finds the game running.
Status lock_instance(RunContext& c) {
    c.instance_lock = instances::lock(c.instance.id);
    PB_TRY(instances::load(c.instance.id));
    return {};
}

void unlock_instance(RunContext& c) {
    if (c.instance_lock.owns_lock()) c.instance_lock.unlock();
}

// The shipped packs' files, then their entries in options.txt.
Status place_packs(RunContext& c) {
    PB_ASSIGN(c.packs, place_shipped_packs(c.instance, app::packs_dir()));
    return {};
}

Status resource_packs(RunContext& c) { return list_shipped_packs(c.instance, c.packs); }

// Windows: the registry's per-program preference for the game's Java; Linux:
// the game's environment. A preference that cannot be set does not stop the game.
Status graphics_preference(RunContext& c) {
    if (!c.settings.preferDedicatedGpu) return {};
    if (auto env = platform::prefer_dedicated_gpu(c.prepared.java)) {
        c.facts.env = std::move(*env);
    } else {
        std::fprintf(stderr, "[pebblehorn] could not set GPU preference: %s\n", env.error().to_string().c_str());
    }
    return {};
}

// The skin goes where CustomSkinLoader looks for it, named after the player.
Status offline_skin(RunContext& c) {
    PB_ASSIGN(auto skin, offline_skin_file(c));
    if (!skin) return {};
    PB_ASSIGN(auto game_dir, instances::game_dir(c.instance.id));
    auto folder = game_dir / "CustomSkinLoader" / "LocalSkin" / "skins";
    PB_TRY_CTX(fs::create_dirs(folder), "creating " + fs::path_to_utf8(folder));
    PB_ASSIGN(auto name, safe_file_name(c.session.username));
    PB_TRY(fs::copy_file(*skin, folder / fs::path_from_utf8(name + ".png")));
    return {};
}

// ---- the command line: the disk made ready, then the plan --------------------------

Status prepare_game_folder(RunContext& c) {
    c.progress->set_stage("Starting Minecraft", 0);
    PB_ASSIGN(c.facts.folders, launch_folders(c.instance));
    return make_game_folder(c.facts.folders, c.prepared.version);
}

Status natives(RunContext& c) { return unpack_natives(c.prepared.files.natives, c.facts.folders.natives_dir); }

Status find_files(RunContext& c) {
    PB_ASSIGN(c.facts.files, find_launch_files(c.prepared, c.facts.folders));
    return {};
}

Status build_command(RunContext& c) {
    PB_ASSIGN(c.command, plan(c.instance, c.session, c.prepared.version, c.settings, c.request.server, c.facts));
    return {};
}

// The pumps and the exit waiter start at once, each on a thread of the game's
// own, so nothing after this step can leave the game writing into a full pipe
// or listed as running after it ended. `running` is called once the game runs.
void follow_game(RunContext& c, std::chrono::steady_clock::time_point started, std::function<void()> running) {
    c.child->follow({c.instance.id, c.session.access_token, started, c.settled.get_future().share(), c.output_wait,
                     std::move(running)});
}

// An argument file this launch wrote for Java. Java reads it before the game
// starts: it is removed once the game runs (its first output) or has ended,
// and at once when the start fails; a removal that fails is tried again when
// the game is let go.
class OwnArgFile {
public:
    OwnArgFile() = default;
    explicit OwnArgFile(stdfs::path p) : path_(std::move(p)) {}
    OwnArgFile(const OwnArgFile&) = delete;
    OwnArgFile& operator=(const OwnArgFile&) = delete;
    ~OwnArgFile() { remove(); }
    void remove() {
        std::lock_guard g(m_);
        if (path_.empty()) return;
        auto ec = fs::remove_file(path_);
        if (!ec || ec == std::errc::no_such_file_or_directory) path_.clear();
    }

private:
    std::mutex m_;
    stdfs::path path_;
};

// Written in the launch's own folder (see launch_folder); it never holds the token.
Result<std::shared_ptr<OwnArgFile>> write_arg_file(const stdfs::path& path, const std::string& text) {
    if (text.empty()) return std::make_shared<OwnArgFile>();
    PB_ASSIGN(auto bytes, platform::to_system_code_page(text, "a Java option of this game"));
    PB_TRY_CTX(fs::write_atomic(path, bytes, ".args.tmp"), "writing " + fs::path_to_utf8(path));
    return std::make_shared<OwnArgFile>(path);
}

Status start_game(RunContext& c) {
    const auto& java = c.prepared.java;
    const std::string context = fmt::format("starting Java at {}", fs::path_to_utf8(java));
    // No argument goes on a command line that other users could read (the
    // token is among them): Java reads them from its standard input. Where
    // only the player reads it, a line too long for the system puts what
    // makes it long in an argument file, or (Java 8) on standard input too.
    const auto major = java::major_of(java);
    // Java's launcher reads its command line and its argument files in the
    // system's code page: a path there that it cannot write goes by its short
    // names (the program and its working folder too, see platform::spawn),
    // the launch's own files among them, whose folder is made first to have
    // them (only by a start that has such files). What still cannot be
    // written refuses the start.
    GameCommand command = c.command;
    for (auto& a : command.args) a = platform::with_short_paths(a);
    LaunchFolder own;
    stdfs::path helper_jar;
    if (needs_launch_folder(command, major, java)) {
        PB_ASSIGN_CTX(own, launch_folder(cache_dir() / "launch"), context);
        if (major.value_or(17) < 9) {
            PB_ASSIGN_CTX(auto jar, ensure_helper(own.path), context);
            helper_jar = own.for_java / jar.filename();
        }
    }
    const std::string secret = c.session.user_type == "msa" ? c.session.access_token : "";
    const auto arg_file_name = fs::temp_sibling(own.path / "game.args", ".args").filename();
    const LongLine long_line{java, own.for_java / arg_file_name};
    PB_ASSIGN_CTX(auto start, hidden_start(command, major, helper_jar, secret, platform::host_os(), long_line),
                  context);
    PB_TRY_CTX(check_code_page(java, start, secret), context);
    PB_ASSIGN_CTX(auto arg_file, write_arg_file(own.path / arg_file_name, start.arg_file), context);
    // The running check, the start and the insert are one step under the table's lock.
    PB_ASSIGN(c.child, running_start(c.instance.id, [&]() -> Result<GameHandle> {
        platform::SpawnOptions o;
        o.cwd = c.command.game_dir;
        o.env_set = c.command.env;
        o.in = platform::Stream::Pipe;
        o.args = start.args;
        o.code_page_paths = true;
        PB_ASSIGN_CTX(auto child, platform::spawn(java, o), context);
        return std::make_shared<GameProcess>(std::move(child));
    }));
    unlock_instance(c); // listed as running: a deletion is refused from now on
    follow_game(c, std::chrono::steady_clock::now(), [arg_file] { arg_file->remove(); });
    auto fed = c.child->feed_stdin(start.input, c.input_limit);
    if (!fed) {
        (void)c.child->stop(); // its exit waiter clears the entry
        return std::move(fed).error().context(context);
    }
    return {};
}

Status record_last_played(RunContext& c) {
    auto saved = instances::modify(c.instance.id, [](Instance& i) -> Status {
        i.lastPlayed = fs::unix_now();
        return {};
    });
    if (!saved) return std::move(saved).error();
    c.instance = std::move(*saved);
    return {};
}

Status remember_last_instance(RunContext& c) {
    (void)settings::update([&](Settings& s) { s.lastInstance = c.instance.id; });
    return {};
}

Status window_on_launch(RunContext& c) {
    apply_on_launch(c.settings.onLaunch);
    return {};
}

Status finish_progress(RunContext& c) {
    c.progress->finish();
    return {};
}

} // namespace

void apply_on_launch(const std::string& on_launch) {
    auto* w = window::main_window();
    if (!w) return;
    if (on_launch == "close") w->hide();
    else if (on_launch == "minimize") w->minimize();
}

const std::vector<LaunchStep>& launch_steps() {
    static const std::vector<LaunchStep> steps = {
        {"check not running", check_not_running},
        {"claim the instance", claim_instance},
        {"load settings and instance", load_records},
        {"open the progress task", open_progress},
        {"sign in", sign_in},
        {"install", install},
        {"install the skin loader", install_skin_loader},
        {"lock the instance", lock_instance},
        {"shipped resource packs", place_packs},
        {"resource packs and options", resource_packs},
        {"graphics preference", graphics_preference},
        {"offline skin", offline_skin},
        {"prepare the game folder", prepare_game_folder},
        {"unpack the natives", natives},
        {"find the files the command line names", find_files},
        {"build the command line", build_command},
        {"start the game", start_game},
        {"record last played", record_last_played},
        {"remember the last instance", remember_last_instance},
        {"window on launch", window_on_launch},
        {"finish the progress task", finish_progress},
    };
    return steps;
}

Status launch_instance(const LaunchRequest& request) { return run_steps(request, launch_steps()); }

Status run_steps(const LaunchRequest& request, const std::vector<LaunchStep>& steps) {
    RunContext c;
    c.request = request;
    // Whatever happens below, the exit waiter of a started game may go on.
    struct Settle {
        std::promise<void>& p;
        ~Settle() { p.set_value(); }
    } settle{c.settled};
    for (const auto& step : steps) {
        const bool started = c.child != nullptr;
        auto st = step.run(c);
        if (st) continue;
        if (started) {
            // The game runs: the launch has succeeded, and what is left of it
            // is done as well as it can be.
            std::fprintf(stderr, "[pebblehorn] launch of %s: %s failed: %s\n", c.request.id.c_str(), step.name,
                         st.error().to_string().c_str());
            continue;
        }
        if (c.progress) c.progress->fail(st.error().to_string());
        return st;
    }
    return {};
}

} // namespace pb::launch

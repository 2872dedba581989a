#pragma once
// The fake game client (tests/support/fake_game/*.java, built into a jar by
// the test build). Its main classes carry the names the real version files
// use (net.minecraft.client.main.Main, net.minecraft.launchwrapper.Launch,
// net.fabricmc.loader.impl.launch.knot.KnotClient). In its working folder it
// records its arguments and process id and follows fake-game.properties.
// On Windows the fake Java program (support/programs/fake_java.cpp) plays the
// game in Java's place and records the same files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pbtest {

namespace fs = std::filesystem;

#ifndef _WIN32
fs::path fake_game_jar();
#endif

struct FakeGameScript {
    std::optional<std::string> out, err;       // text lines
    std::optional<std::string> out_hex, err_hex; // raw bytes, hex
    unsigned lines = 0;                          // numbered lines on stdout
    unsigned sleep_ms = 0;
    int exit = 0;
    // A file in the game folder whose appearance ends the game (see release_fake_game).
    std::optional<std::string> wait_for;
    // Windows fake Java only: first start a program of its own that holds the
    // game's output streams and sleeps, and write its process id to this file
    // in the game folder.
    std::optional<std::string> child_pid_file;
    // How long that program sleeps (default five minutes), then the line it
    // prints on the game's standard output before it ends.
    std::optional<unsigned> child_sleep_ms;
    std::optional<std::string> child_out;
};
// Writes fake-game.properties into the game folder.
void script_fake_game(const fs::path& game_dir, const FakeGameScript& script);
// The arguments the game recorded, exactly as received.
std::vector<std::string> fake_game_args(const fs::path& game_dir);
// A system property of the game's JVM, as it saw it.
std::optional<std::string> fake_game_property(const fs::path& game_dir, const std::string& key);
// The game's process id, once it has written it; 0 before.
int fake_game_pid(const fs::path& game_dir);
// The main class the game was started as.
std::string fake_game_main_class(const fs::path& game_dir);
// Creates the file a game scripted with wait_for is waiting for.
void release_fake_game(const fs::path& game_dir, const FakeGameScript& script);

#ifdef _WIN32
// The fake Java program, which the fake Java runtime serves as bin/java.exe
// and bin/javaw.exe.
fs::path fake_java_exe();
// The command line the fake Java program got, as the system gave it.
std::string fake_java_command_line(const fs::path& game_dir);
// The process id of the program the game started (script.child_pid_file), 0 before.
int fake_game_child_pid(const fs::path& game_dir, const FakeGameScript& script);
#else
// The Java executable of this machine's JDK (for tests that need a real one).
fs::path system_java();
#endif

} // namespace pbtest

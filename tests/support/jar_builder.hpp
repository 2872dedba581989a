#pragma once
// Building small jars for tests: Java classes compiled from source with the
// machine's javac, and zip archives written from (name, bytes) entries.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pbtest {

using ZipEntries = std::vector<std::pair<std::string, std::string>>; // name, bytes

// The bytes of a zip archive holding the entries in order (Deflate).
std::string zip_bytes(const ZipEntries& entries);

// Compiles one public class from its source and answers its .class bytes.
// Throws std::runtime_error with javac's output when compilation fails.
std::string compile_java_class(const std::string& class_name, const std::string& source);

// The manifest entry of an executable jar.
std::pair<std::string, std::string> jar_manifest(const std::string& main_class);

// The machine's Java home (the folder above bin/java of the java on PATH).
std::filesystem::path machine_java_home();

} // namespace pbtest

/*
 * Test helpers that build Java inputs. zip_bytes writes named entries into a zip in a temporary
 * folder with libzip and returns the file's bytes; compile_java_class runs javac on one source and
 * returns the .class bytes; jar_manifest gives the manifest entry a runnable jar needs;
 * machine_java_home finds the Java home behind /usr/bin/java.
 */
#include "support/jar_builder.hpp"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

#include "support/testing.hpp"

namespace pbtest {

std::string zip_bytes(const ZipEntries& entries) {
    TempDir dir;
    auto path = dir / "out.zip";
    int err = 0;
    zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : entries) {
        // With freep 0 the source neither copies nor frees the data, so the entries must stay
        // alive until zip_close writes the archive.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that was not added still belongs to the caller and is freed here.
            if (src) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
    }
    if (zip_close(z) != 0) {
        // The message is read before zip_discard frees z.
        std::string msg = zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + msg);
    }
    return read_file(path);
}

std::string compile_java_class(const std::string& class_name, const std::string& source) {
#ifdef _WIN32
    // The Windows tests run no Java compiler (their Java is the fake one).
    (void)source;
    throw std::runtime_error("no Java compiler for the Windows tests (class " + class_name + ")");
#else
    TempDir dir;
    write_file(dir / (class_name + ".java"), source);
    // Targets Java 8 bytecode; stderr is merged into the output so that a failure reports the
    // compiler's messages.
    std::string cmd = "javac --release 8 -d '" + dir.path().string() + "' '" +
                      (dir / (class_name + ".java")).string() + "' 2>&1";
    std::string output;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start javac");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    int rc = ::pclose(p);
    auto cls = dir / (class_name + ".class");
    // Success needs exit code 0 and the expected .class file, so a source whose class has another
    // name fails here too.
    if (rc != 0 || !std::filesystem::exists(cls)) throw std::runtime_error("javac failed: " + output);
    return read_file(cls);
#endif
}

std::pair<std::string, std::string> jar_manifest(const std::string& main_class) {
    // CRLF line ends, and the blank line that ends the manifest.
    return {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: " + main_class + "\r\n\r\n"};
}

std::filesystem::path machine_java_home() {
    std::error_code ec;
    auto java = std::filesystem::canonical("/usr/bin/java", ec);
    if (ec) throw std::runtime_error("no java on this machine: " + ec.message());
    // Two levels up from the resolved binary, e.g. /usr/lib/jvm/X/bin/java gives /usr/lib/jvm/X.
    return java.parent_path().parent_path();
}

} // namespace pbtest

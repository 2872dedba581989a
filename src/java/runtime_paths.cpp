/*
 * Places runtimes in the meta folder's `runtimes` folder, with the Java executable path converted
 * to native separators.
 */
#include "java/runtime.hpp"
#include "paths/paths.hpp"

namespace pb::java {

stdfs::path runtimes_dir() { return meta_dir() / "runtimes"; }

stdfs::path java_exe_in(const stdfs::path& folder, const platform::OsConstants& os) {
    return folder / stdfs::path(std::string(os.java_exe)).make_preferred();
}

} // namespace pb::java

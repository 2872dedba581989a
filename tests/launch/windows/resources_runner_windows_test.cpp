// What pebblehorn-cmd.exe carries for Windows itself: the application
// manifest that lets its paths pass 260 characters where the system allows it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/fs.hpp"
#include "support/testing.hpp"

// Opens the runner's own executable and checks that its embedded application manifest asks for
// long paths and for the caller's privilege level.
TEST(RunnerResources, TheManifestAsksForLongPaths) {
    const std::wstring runner = pb::fs::path_from_utf8(PB_CMD_RUNNER).native();
    // As a data file and image resource the executable is only mapped for reading its resources:
    // none of its code runs and no imports are resolved.
    HMODULE image = ::LoadLibraryExW(runner.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << PB_CMD_RUNNER << ": error " << ::GetLastError();
    std::string manifest;
    // Resource type 24 with id 1 is where an executable's manifest is kept; if it cannot be found
    // or loaded, manifest stays empty and the assertion below reports it.
    if (HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)) {
        if (HGLOBAL loaded = ::LoadResource(image, found))
            manifest.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(image, found));
    }
    ::FreeLibrary(image);
    ASSERT_FALSE(manifest.empty()) << PB_CMD_RUNNER << " carries no application manifest";
    // The element is matched as exact text, namespace included, so a manifest that spells it
    // differently fails here.
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

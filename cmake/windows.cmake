# The Windows build (see cmake/mingw-w64-x86_64.cmake and
# scripts/windows-build.sh): the platform and file layers with their tests,
# which CTest runs under Wine, the core and pebblehorn-cmd.exe.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
include(GoogleTest)

file(GLOB PB_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
list(FILTER PB_PLATFORM_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
add_library(pb_platform STATIC ${PB_PLATFORM_SOURCES} ${CMAKE_SOURCE_DIR}/src/core/error.cpp
  ${CMAKE_SOURCE_DIR}/src/core/fs.cpp ${CMAKE_SOURCE_DIR}/src/core/fs_windows.cpp
  ${CMAKE_SOURCE_DIR}/src/core/kill_point.cpp)
target_include_directories(pb_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(pb_platform PUBLIC fmt::fmt Threads::Threads advapi32 shell32 ole32 uuid psapi ntdll)

if(PB_BUILD_TESTS)
  enable_testing()
  # A small program the process tests start: it echoes what it was given.
  add_executable(pb_win_child ${CMAKE_SOURCE_DIR}/tests/platform/windows/child_program.cpp)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/windows/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/core/windows/*_test.cpp)
  add_executable(pb_test_platform_windows ${srcs} ${CMAKE_SOURCE_DIR}/tests/platform/windows_rules_test.cpp)
  pb_test_program(pb_test_platform_windows)
  target_link_libraries(pb_test_platform_windows PRIVATE pb_platform GTest::gtest_main)
  target_compile_definitions(pb_test_platform_windows PRIVATE PB_WIN_CHILD="$<TARGET_FILE:pb_win_child>")
  add_dependencies(pb_test_platform_windows pb_win_child)
  # One Wine session for the whole run, started apart from every test's
  # output: the Wine server and the system processes (services.exe and the
  # rest) that the first program of a session starts. Started by a test, they
  # would hold that test's output open (CTest waits for it) as long as any
  # other test runs, and it would time out. A sleeping program keeps the
  # session up until the run's last test ends it.
  find_program(PB_WINESERVER wineserver REQUIRED)
  find_program(PB_WINE wine REQUIRED)
  set(wine_env "WINEPREFIX='${PB_WINEPREFIX}' WINEDEBUG=-all")
  add_test(NAME wine_session COMMAND sh -c "${wine_env} '${PB_WINESERVER}' -p 30 </dev/null >/dev/null 2>&1
    (${wine_env} '${PB_WINE}' '$<TARGET_FILE:pb_win_child>' sleep 3600000 </dev/null >/dev/null 2>&1 &)
    ${wine_env} '${PB_WINE}' '$<TARGET_FILE:pb_win_child>' sleep 0 </dev/null >/dev/null 2>&1; true")
  add_test(NAME wine_session_end COMMAND sh -c "${wine_env} '${PB_WINESERVER}' -k; true")
  set_tests_properties(wine_session PROPERTIES FIXTURES_SETUP wine LABELS platform)
  set_tests_properties(wine_session_end PROPERTIES FIXTURES_CLEANUP wine LABELS platform)
  # A program that crashes under Wine fails its test (see the emulator in
  # cmake/mingw-w64-x86_64.cmake).
  add_test(NAME wine_crashed_program_fails COMMAND pb_win_child crash)
  set_tests_properties(wine_crashed_program_fails PROPERTIES WILL_FAIL TRUE TIMEOUT 60 FIXTURES_REQUIRED wine
    LABELS platform)
  gtest_discover_tests(pb_test_platform_windows DISCOVERY_TIMEOUT 120 PROPERTIES LABELS platform TIMEOUT 90
    FIXTURES_REQUIRED wine)

  # The fake Java program the launch tests serve as a runtime's java.exe and
  # javaw.exe (it plays the fake game), and its own tests.
  find_package(nlohmann_json 3.11 REQUIRED)
  add_executable(pb_fake_java ${CMAKE_SOURCE_DIR}/tests/support/programs/fake_java.cpp)
  target_link_libraries(pb_fake_java PRIVATE shell32)
endif()

# The whole core and the command runner (-DPB_WIN_CORE=OFF builds only the
# platform and file layers), made as on Linux (pb_add_core).
option(PB_WIN_CORE "Build pb_core and pebblehorn-cmd for Windows" ON)
include(${CMAKE_SOURCE_DIR}/cmake/windows_resources.cmake)
if(PB_WIN_CORE)
  # Static archives only: pkg-config's "-lpthread" and "-lz" would otherwise
  # resolve to the DLL import libraries beside them.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  find_package(PkgConfig REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  file(GLOB_RECURSE PB_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
  list(FILTER PB_CORE_SOURCES EXCLUDE REGEX "/src/host/|/src/platform/|/src/core/(error|fs|fs_windows|kill_point)\\.cpp$|_posix\\.cpp$|/src/app/version\\.cpp$")
  pb_add_core("${PB_CORE_SOURCES}")
  # The runner carries the manifest (long paths) and version every Windows program of Pebblehorn carries.
  pb_windows_resources(pebblehorn-cmd DESCRIPTION "Pebblehorn command runner")
  # curl's pkg-config file does not say that the library is static.
  target_compile_definitions(pb_core PUBLIC CURL_STATICLIB)
  target_link_libraries(pb_core PUBLIC pb_platform PkgConfig::CURL PkgConfig::LIBZIP OpenSSL::SSL
    OpenSSL::Crypto nlohmann_json::nlohmann_json ws2_32 crypt32 bcrypt)
endif()
# The window, pebblehorn.exe (src/host/win), when the WebView2 SDK is at hand
# (PB_WEBVIEW2_DIR: scripts/windows-webview2.sh fetches it).
set(PB_WEBVIEW2_DIR "" CACHE PATH "The WebView2 SDK package (scripts/windows-webview2.sh); empty: no window")
if(PB_WIN_CORE AND PB_WEBVIEW2_DIR)
  add_subdirectory(${CMAKE_SOURCE_DIR}/src/host ${CMAKE_BINARY_DIR}/src/host)
  # The loader the window finds beside itself (the build copies it there; the installer carries it).
  set(PB_WEBVIEW2_LOADER ${PB_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
endif()
# The player's installer, and the function that makes one.
include(${CMAKE_SOURCE_DIR}/cmake/windows_installer.cmake)

# The shared test support (HTTPS fakes, the runner driver, the fake game
# services) and the tests that drive the Windows command runner under Wine.
if(PB_WIN_CORE AND PB_BUILD_TESTS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  file(GLOB PB_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(pb_test_support STATIC ${PB_TEST_SUPPORT})
  set_target_properties(pb_test_support PROPERTIES UNITY_BUILD ${PB_UNITY_TESTS})
  target_include_directories(pb_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  if(TARGET pebblehorn-cmd)
    set(PB_WIN_CMD_RUNNER "$<TARGET_FILE:pebblehorn-cmd>")
  else()
    set(PB_WIN_CMD_RUNNER "${CMAKE_BINARY_DIR}/pebblehorn-cmd.exe")
  endif()
  target_compile_definitions(pb_test_support PUBLIC PB_CMD_RUNNER="Z:${PB_WIN_CMD_RUNNER}"
    PB_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}" PB_FIXTURES_DIR="Z:${CMAKE_SOURCE_DIR}/tests/fixtures/real"
    PB_FAKE_JAVA="Z:$<TARGET_FILE:pb_fake_java>")
  target_link_libraries(pb_test_support PUBLIC pb_core GTest::gtest PkgConfig::HTTPLIB)
  add_dependencies(pb_test_support pb_fake_java)
endif()

# The core's test programs that run under Wine: tests/<area>/*.cpp ->
# pb_test_<area>.exe, as on Linux, for the areas listed here, each with what
# its tests.cmake adds. The launch area's Windows process tests are below.
if(PB_WIN_CORE AND PB_BUILD_TESTS)
  set(PB_WIN_TEST_AREAS net online app accounts core paths settings java modpack importer watcher install instances mojang
    loaders modrinth updates launch CACHE STRING "Test areas built for Windows")
  # Build paths compiled into a test program, as that program sees them under
  # Wine (tests.cmake files put it before the paths they pass).
  set(PB_TEST_DRIVE "Z:")
  # Test files that are POSIX by nature:
  # - app/line_output: drives raw pipe descriptors and fork (the runner's own
  #   tests cover its output on Windows);
  # - launch/launch and launch/pipeline_runner: run the fake game jar on the
  #   JDK's java (or a shell script as Java) and read /proc and process groups
  #   (launch/windows/ holds their Windows counterparts with the fake Java
  #   program: arguments, log lines, exit and the whole-tree stop; the
  #   launch's steps both systems share are in launch/launch_steps_test);
  # - updates/real_update: the package there is the program itself (the
  #   Windows self-update runs through the installer in tests/installer).
  set(PB_WIN_LINUX_ONLY_TESTS "/tests/app/line_output_test\\.cpp$|/tests/launch/(launch|pipeline_runner)_test\\.cpp$|/tests/updates/real_update_test\\.cpp$")
  set(areas ${PB_WIN_TEST_AREAS})
  if(TARGET pb_host_shared)
    list(APPEND areas host)
  endif()
  foreach(area ${areas})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "${PB_WIN_LINUX_ONLY_TESTS}")
    add_executable(pb_test_${area} ${srcs})
    pb_test_program(pb_test_${area})
    target_link_libraries(pb_test_${area} PRIVATE pb_test_support GTest::gtest_main)
    add_dependencies(pb_test_${area} pebblehorn-cmd)
    # (Wine makes files slowly: a test that lays out thousands of them takes
    # minutes on a loaded machine.)
    gtest_discover_tests(pb_test_${area} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${area} TIMEOUT 300
      FIXTURES_REQUIRED wine)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${area}/tests.cmake)
      include(${CMAKE_SOURCE_DIR}/tests/${area}/tests.cmake)
    endif()
  endforeach()
endif()

# The installer's tests, each in a fresh Wine prefix of its own.
if(PB_WIN_CORE AND PB_BUILD_TESTS AND TARGET pb_runner_next)
  include(${CMAKE_SOURCE_DIR}/tests/installer/tests.cmake)
endif()

# The launch tests under Wine: the fake Java program on its own, and with the
# core the whole install and launch through pebblehorn-cmd.exe.
if(PB_BUILD_TESTS)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/launch/windows/*_test.cpp)
  if(PB_WIN_CORE)
    add_executable(pb_test_launch_windows ${srcs})
    target_link_libraries(pb_test_launch_windows PRIVATE pb_test_support GTest::gtest_main)
    if(TARGET pebblehorn-cmd)
      add_dependencies(pb_test_launch_windows pebblehorn-cmd)
    endif()
  else()
    list(FILTER srcs EXCLUDE REGEX "_runner_windows_test\\.cpp$")
    add_executable(pb_test_launch_windows ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/files.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/fake_game.cpp)
    target_include_directories(pb_test_launch_windows PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(pb_test_launch_windows PRIVATE pb_platform nlohmann_json::nlohmann_json GTest::gtest_main)
    # Build paths as the Windows programs see them under Wine (drive Z:).
    target_compile_definitions(pb_test_launch_windows PRIVATE PB_FAKE_JAVA="Z:$<TARGET_FILE:pb_fake_java>")
  endif()
  target_compile_definitions(pb_test_launch_windows PRIVATE PB_WIN_CHILD="$<TARGET_FILE:pb_win_child>")
  pb_test_program(pb_test_launch_windows)
  add_dependencies(pb_test_launch_windows pb_fake_java pb_win_child)
  gtest_discover_tests(pb_test_launch_windows DISCOVERY_TIMEOUT 120 PROPERTIES LABELS launch TIMEOUT 300
    FIXTURES_REQUIRED wine)
endif()

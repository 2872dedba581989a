# The Windows update installer (tools/windows_setup): a program that carries
# the program files it installs. Its contract with the self-update is
# src/platform/setup_contract.hpp.
#
# pb_add_windows_setup(<target> <payload target> <installed name>) builds
# <target>.exe around the built <payload target>, which it installs as
# <installed name> and starts again when asked. The payload's bytes are
# embedded with the assembler's .incbin, so the installer is rebuilt whenever
# its payload is.
add_library(pb_windows_setup STATIC ${CMAKE_SOURCE_DIR}/tools/windows_setup/setup.cpp)
target_include_directories(pb_windows_setup PUBLIC ${CMAKE_SOURCE_DIR}/tools/windows_setup)
target_link_libraries(pb_windows_setup PUBLIC pb_platform)

function(pb_add_windows_setup target payload installed_name)
  set(gen ${CMAKE_BINARY_DIR}/generated/${target})
  # The bytes, in a unit of their own that holds nothing but the assembler's
  # part (the compiler does not follow section changes made there).
  file(GENERATE OUTPUT ${gen}/bytes.cpp.in CONTENT "// Generated: the bytes of ${installed_name}.
__asm__(\".section .rdata,\\\"dr\\\"\\n\"
        \".p2align 4\\n\"
        \".globl pb_setup_file_0\\n\"
        \"pb_setup_file_0:\\n\"
        \".incbin \\\"$<TARGET_FILE:${payload}>\\\"\\n\"
        \".globl pb_setup_file_0_end\\n\"
        \"pb_setup_file_0_end:\\n\"
        \".text\\n\");
")
  add_custom_command(OUTPUT ${gen}/bytes.cpp
    COMMAND ${CMAKE_COMMAND} -E copy ${gen}/bytes.cpp.in ${gen}/bytes.cpp
    COMMAND ${CMAKE_COMMAND} -E touch ${gen}/bytes.cpp
    DEPENDS ${payload} ${gen}/bytes.cpp.in
    COMMENT "Embedding ${installed_name} in ${target}")
  file(GENERATE OUTPUT ${gen}/files.cpp CONTENT "// Generated: the files ${target} installs.
#include <cstddef>
#include \"setup.hpp\"
extern \"C\" const char pb_setup_file_0[], pb_setup_file_0_end[];
namespace pb::winsetup {
extern const PayloadFile kPayload[] = {
    {\"${installed_name}\", {pb_setup_file_0, static_cast<std::size_t>(pb_setup_file_0_end - pb_setup_file_0)}},
};
extern const std::size_t kPayloadCount = 1;
} // namespace pb::winsetup
")
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tools/windows_setup/main.cpp ${gen}/bytes.cpp ${gen}/files.cpp)
  target_link_libraries(${target} PRIVATE pb_windows_setup)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# The release package: the installer around pebblehorn-cmd.exe, which
# scripts/release.sh --platform windows-x86_64 signs. Built on request only.
if(TARGET pebblehorn-cmd)
  pb_add_windows_setup(pebblehorn-setup pebblehorn-cmd pebblehorn-cmd.exe)
  set_target_properties(pebblehorn-setup PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# The Windows installer: packaging/windows/installer.nsi, made by makensis 3
# (Debian's nsis, with its 64-bit stubs) around stripped copies of the
# programs. Each program's debug information is kept beside the installer
# ("<installer folder>/debug/<program>.debug", linked from the program by
# name), for reading crash reports.
#
# pb_add_windows_installer(<target> VERSION <version> OUTPUT <file>
#                          [WINDOW <pebblehorn.exe target> <WebView2Loader.dll>]
#                          [RUNNER <pebblehorn-cmd.exe target>] [QUICK])
# QUICK: compressed for speed (the tests' installers), not for size.
find_program(PB_MAKENSIS makensis REQUIRED)
if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY ${PB_WIN_HOST}-objcopy REQUIRED)
endif()
set(PB_INSTALLER_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi)
set(PB_INSTALLER_ICON ${CMAKE_SOURCE_DIR}/icons/icon.ico)

function(pb_add_windows_installer target)
  cmake_parse_arguments(A "QUICK" "VERSION;OUTPUT;RUNNER" "WINDOW" ${ARGN})
  if(NOT A_VERSION MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "${target}: not a version: ${A_VERSION}")
  endif()
  set(numbers ${CMAKE_MATCH_1})
  set(work ${CMAKE_BINARY_DIR}/installers/${target})
  set(payload ${work}/payload)
  get_filename_component(out_dir ${A_OUTPUT} DIRECTORY)
  set(debug_dir ${out_dir}/debug)
  set(defines -DPB_VERSION=${A_VERSION} -DPB_VERSION_NUMBERS=${numbers} -DPB_PAYLOAD=${payload}
    -DPB_ICON=${PB_INSTALLER_ICON} -DPB_OUTFILE=${A_OUTPUT})
  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${payload} COMMAND ${CMAKE_COMMAND} -E make_directory ${payload} ${debug_dir})
  set(depends ${PB_INSTALLER_SCRIPT} ${PB_INSTALLER_ICON})
  if(A_QUICK)
    list(APPEND defines -DPB_QUICK)
  endif()
  # Each program: its debug information apart, then the program without it.
  set(programs)
  if(A_WINDOW)
    list(GET A_WINDOW 0 window)
    list(GET A_WINDOW 1 loader)
    list(APPEND programs ${window} pebblehorn.exe)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${loader} ${payload}/WebView2Loader.dll)
    list(APPEND depends ${loader})
    list(APPEND defines -DPB_WITH_WINDOW)
  endif()
  if(A_RUNNER)
    list(APPEND programs ${A_RUNNER} pebblehorn-cmd.exe)
    list(APPEND defines -DPB_WITH_RUNNER)
  endif()
  if(NOT programs)
    message(FATAL_ERROR "${target}: the installer needs a program (WINDOW or RUNNER)")
  endif()
  while(programs)
    list(POP_FRONT programs program name)
    list(APPEND commands
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${debug_dir}/${name}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_dir}/${name}.debug
              $<TARGET_FILE:${program}> ${payload}/${name})
    list(APPEND depends ${program})
  endwhile()
  add_custom_command(OUTPUT ${A_OUTPUT}
    ${commands}
    COMMAND ${PB_MAKENSIS} -V2 -WX ${defines} ${PB_INSTALLER_SCRIPT}
    DEPENDS ${depends}
    COMMENT "Making the installer ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
endfunction()

# The player's installer: the window and its loader (or, in a build without
# the window, the command runner in its place).
if(TARGET pebblehorn AND PB_WEBVIEW2_LOADER)
  pb_add_windows_installer(pebblehorn-setup VERSION ${PB_APP_VERSION} OUTPUT ${CMAKE_BINARY_DIR}/pebblehorn-setup.exe
    WINDOW pebblehorn ${PB_WEBVIEW2_LOADER})
elseif(TARGET pebblehorn-cmd)
  pb_add_windows_installer(pebblehorn-setup VERSION ${PB_APP_VERSION} OUTPUT ${CMAKE_BINARY_DIR}/pebblehorn-setup.exe
    RUNNER pebblehorn-cmd)
endif()

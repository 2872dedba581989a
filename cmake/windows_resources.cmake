# The resources every Windows program of Pebblehorn carries: one application
# manifest (Windows 10 and 11, run as the invoking user, long paths), version
# information from PB_APP_VERSION, and for a windowed program the icon,
# per-monitor DPI awareness, common controls 6 and UTF-8 as the process's code
# page.
#
# pb_windows_resources(<target> DESCRIPTION <text> [WINDOWED])
function(pb_windows_resources target)
  cmake_parse_arguments(arg "WINDOWED" "DESCRIPTION" "" ${ARGN})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(PB_PROGRAM_NAME ${name})
  set(PB_MANIFEST_NAME "Pebblehorn.${name}")
  set(PB_MANIFEST_DESCRIPTION "${arg_DESCRIPTION}")
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${PB_APP_VERSION}")
  set(PB_VERSION_DOTTED "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(PB_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  if(arg_WINDOWED)
    set(PB_MANIFEST_WINDOW_SETTINGS
"      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>
      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>
      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
    set(PB_MANIFEST_DEPENDENCIES
"  <dependency>
    <dependentAssembly>
      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"
                        processorArchitecture=\"amd64\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>
    </dependentAssembly>
  </dependency>")
    set(PB_RC_ICON "1 ICON \"${CMAKE_SOURCE_DIR}/icons/icon.ico\"")
  else()
    set(PB_MANIFEST_WINDOW_SETTINGS "")
    set(PB_MANIFEST_DEPENDENCIES "")
    set(PB_RC_ICON "")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/generated/resources/${target})
  set(PB_MANIFEST_FILE ${dir}/${name}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/app.manifest.in ${PB_MANIFEST_FILE} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  set_property(SOURCE ${dir}/${name}.rc APPEND PROPERTY OBJECT_DEPENDS ${PB_MANIFEST_FILE}
    ${CMAKE_SOURCE_DIR}/icons/icon.ico)
endfunction()

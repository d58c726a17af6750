# The updater outside the program. libcurl with its TLS stack, libsodium and
# libzip are needed only by the update check's requests and by a download, so
# the game box does not link them: host_updater_lazy is linked into the program
# instead. It runs each request of the check in the update check helper
# (gamebox-update-check) and loads libgamebox_updater.so, which holds the
# download, signature check and installation, the first time a download runs.
# Both sit next to each program in the build tree and in the program's library
# folder once installed (cmake/install.cmake).
include(GNUInstallDirs)

add_library(gamebox_updater_module MODULE ${CMAKE_SOURCE_DIR}/host/updater/module/entry.cpp)
# Its own copies of the static libraries stay inside it: only the entry is
# exported, so nothing in it can bind to or replace the program's symbols.
target_link_libraries(gamebox_updater_module PRIVATE host_updater -Wl,--exclude-libs,ALL)
if(NOT (GAMEBOX_SANITIZE OR GAMEBOX_TSAN OR GAMEBOX_FUZZ))
  # Every symbol it needs is found at link time (the sanitizer runtimes live
  # in the program, so those builds cannot say so).
  target_link_options(gamebox_updater_module PRIVATE -Wl,-z,defs)
endif()
set_target_properties(gamebox_updater_module PROPERTIES
  OUTPUT_NAME gamebox_updater PREFIX lib
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# Where the installed module lies, seen from the installed program.
file(RELATIVE_PATH GAMEBOX_UPDATER_MODULE_RELDIR
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/quibex_web_app)

# The update check helper: one GET of the update check per run, so that the
# check, which runs at every start, loads libcurl and its TLS libraries in a
# process that ends with it rather than in the program (where they would stay
# for the rest of the run). It lies wherever the module lies.
add_executable(gamebox_update_check ${CMAKE_SOURCE_DIR}/host/updater/check_helper/main.cpp)
target_link_libraries(gamebox_update_check PRIVATE host_updater)
set_target_properties(gamebox_update_check PROPERTIES OUTPUT_NAME gamebox-update-check)

# The program's side: the settings, the check's decision on the manifest, the
# helper's client, the installer launch and the module's loader, none of which
# needs the updater's libraries.
add_library(host_updater_lazy STATIC
  ${CMAKE_SOURCE_DIR}/host/updater/lazy/lazy_updater.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/settings.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/launch.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/check.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/manifest.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/http_util.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/check_helper_protocol.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/check_helper_client.cpp)
target_compile_definitions(host_updater_lazy PRIVATE
  GAMEBOX_UPDATER_MODULE_RELDIR="${GAMEBOX_UPDATER_MODULE_RELDIR}")
target_link_libraries(host_updater_lazy PUBLIC host_updater_api ${CMAKE_DL_LIBS})
set_target_properties(host_updater_lazy PROPERTIES POSITION_INDEPENDENT_CODE ON)

# gamebox_updater_module_beside(<program target>): a copy of the module and of
# the update check helper in the program's folder, made once per folder.
function(gamebox_updater_module_beside program)
  get_target_property(dir ${program} BINARY_DIR)
  string(MD5 key "${dir}")
  set(copy_target gamebox_updater_module_${key})
  if(NOT TARGET ${copy_target})
    set(outputs "")
    foreach(part gamebox_updater_module gamebox_update_check)
      get_target_property(name ${part} OUTPUT_NAME)
      if(part STREQUAL "gamebox_updater_module")
        set(name lib${name}.so)
      endif()
      add_custom_command(OUTPUT ${dir}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${part}> ${dir}/${name}
        DEPENDS ${part} $<TARGET_FILE:${part}>
        VERBATIM)
      list(APPEND outputs ${dir}/${name})
    endforeach()
    add_custom_target(${copy_target} DEPENDS ${outputs})
  endif()
  add_dependencies(${program} ${copy_target})
endfunction()

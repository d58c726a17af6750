# The updater as a module of its own. libcurl with its TLS stack, libsodium
# and libzip are needed only once the updater runs (seconds after start, or
# never), so the game box does not link them: host_updater_lazy is linked into
# the program instead, and loads libgamebox_updater.so, which holds the rest of
# the updater, the first time the updater needs it. The module sits next to
# each program in the build tree and in the program's library folder once
# installed (cmake/install.cmake).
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

add_library(host_updater_lazy STATIC
  ${CMAKE_SOURCE_DIR}/host/updater/lazy/lazy_updater.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/settings.cpp
  ${CMAKE_SOURCE_DIR}/host/updater/launch.cpp)
target_compile_definitions(host_updater_lazy PRIVATE
  GAMEBOX_UPDATER_MODULE_RELDIR="${GAMEBOX_UPDATER_MODULE_RELDIR}")
target_link_libraries(host_updater_lazy PUBLIC host_updater_api ${CMAKE_DL_LIBS})
set_target_properties(host_updater_lazy PROPERTIES POSITION_INDEPENDENT_CODE ON)

# gamebox_updater_module_beside(<program target>): a copy of the module in the
# program's folder, made once per folder.
function(gamebox_updater_module_beside program)
  get_target_property(dir ${program} BINARY_DIR)
  string(MD5 key "${dir}")
  set(copy_target gamebox_updater_module_${key})
  if(NOT TARGET ${copy_target})
    add_custom_command(OUTPUT ${dir}/libgamebox_updater.so
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:gamebox_updater_module> ${dir}/libgamebox_updater.so
      DEPENDS gamebox_updater_module $<TARGET_FILE:gamebox_updater_module>
      VERBATIM)
    add_custom_target(${copy_target} DEPENDS ${dir}/libgamebox_updater.so)
  endif()
  add_dependencies(${program} ${copy_target})
endfunction()

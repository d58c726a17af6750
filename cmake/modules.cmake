# gamebox_module(<name> DIR <folder> [DEPS <targets>...])
# A static library of every .cpp in <folder> (not recursive). A folder that has
# no sources yet gives an interface library, so that the tree builds while
# modules are filled in.
set(GAMEBOX_MODULES "" CACHE INTERNAL "")
function(gamebox_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${M_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/${M_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  set(GAMEBOX_MODULES ${GAMEBOX_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# One GoogleTest program per module that has tests: tests/unit/<module>/*.cpp,
# linked with the module. Modules built on the host core also get the shared
# test support (tests/unit/support: a recording fake backend).
set(GAMEBOX_TEST_SUPPORT_USERS host_core host_services host_updater config app host_gtk CACHE INTERNAL "")
function(gamebox_unit_tests)
  include(GoogleTest)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/support/*.cpp)
  if(support)
    add_library(test_support STATIC ${support})
    target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(test_support PUBLIC host_core GTest::gtest)
  endif()
  foreach(name IN LISTS GAMEBOX_MODULES)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${name}/*.cpp)
    if(tsrcs)
      add_executable(unit_${name} ${tsrcs})
      target_link_libraries(unit_${name} PRIVATE ${name} GTest::gtest GTest::gmock GTest::gtest_main)
      if(support AND name IN_LIST GAMEBOX_TEST_SUPPORT_USERS)
        target_link_libraries(unit_${name} PRIVATE test_support)
      endif()
      target_include_directories(unit_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      target_compile_definitions(unit_${name} PRIVATE
        GAMEBOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        GAMEBOX_CONFORMANCE_DIR="${GAMEBOX_CONFORMANCE_DIR}"
        GAMEBOX_BINARY_DIR="${CMAKE_BINARY_DIR}")
      if(TARGET unit_${name}_extra)
        target_link_libraries(unit_${name} PRIVATE unit_${name}_extra)
      endif()
      gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()

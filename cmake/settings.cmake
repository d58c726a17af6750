# Build settings: the values that each build of the game box decides. They are
# written into the program at configure time; the program reads no
# configuration file, option or environment.
set(GAMEBOX_PORTAL_URL "https://www.quibex.com/pc.php" CACHE STRING "Portal page that window main opens")
set(GAMEBOX_WEBSITE "https://www.quibex.com" CACHE STRING "Maker website (https, no path)")
set(GAMEBOX_DEV_ORIGIN_HOST "localhost" CACHE STRING "Host of the local development origin (http, port 8001)")
set(GAMEBOX_UPDATE_ENDPOINT "https://update.quibex.com/pc/quibex/latest.json" CACHE STRING "Update manifest URL")
set(GAMEBOX_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDE4MzI1MDFBNUEwRDQ2OQpSV1JwMUtDbEFTV0QwVXJVeG5CQkNxQnNJaUV2bkR6TjY4RExBY2w0TU1ZWFpSR3M5SnduK2VsWgo="
    CACHE STRING "Minisign public key file, Base64")
set(GAMEBOX_UPDATER_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM root certificates compiled into the program for the updater")
set(GAMEBOX_IDENTIFIER "com.quibex.www" CACHE STRING "Application identifier (reverse domain)")
set(GAMEBOX_APP_VERSION "1.0.6" CACHE STRING "Application version")
set(GAMEBOX_CONFORMANCE_DIR "${CMAKE_SOURCE_DIR}/tests/data/wpt" CACHE PATH "WHATWG URL and URL Pattern test data")

function(_gamebox_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# gamebox_settings(<target> PORTAL_URL .. WEBSITE .. DEV_ORIGIN_HOST .. UPDATE_ENDPOINT ..
#                  UPDATER_PUBKEY .. UPDATER_CA_BUNDLE .. IDENTIFIER .. APP_VERSION ..)
# A static library holding one set of build settings (config/build_settings.h).
function(gamebox_settings target)
  set(keys PORTAL_URL WEBSITE DEV_ORIGIN_HOST UPDATE_ENDPOINT UPDATER_PUBKEY UPDATER_CA_BUNDLE IDENTIFIER APP_VERSION)
  cmake_parse_arguments(S "" "${keys}" "" ${ARGN})
  foreach(k IN LISTS keys)
    if(NOT DEFINED S_${k})
      set(S_${k} "${GAMEBOX_${k}}")
    endif()
  endforeach()
  if(NOT EXISTS "${S_UPDATER_CA_BUNDLE}")
    message(FATAL_ERROR "${target}: root certificate bundle ${S_UPDATER_CA_BUNDLE} does not exist")
  endif()
  foreach(k PORTAL_URL WEBSITE DEV_ORIGIN_HOST UPDATE_ENDPOINT UPDATER_PUBKEY IDENTIFIER APP_VERSION)
    _gamebox_cxx_literal(LIT_${k} "${S_${k}}")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/generated/settings/${target})
  configure_file(${CMAKE_SOURCE_DIR}/config/build_settings.cpp.in ${dir}/build_settings.cpp @ONLY)
  gamebox_embed_asm(${dir}/ca_bundle.S gamebox_updater_ca_bundle "${S_UPDATER_CA_BUNDLE}")
  add_library(${target} OBJECT ${dir}/build_settings.cpp ${dir}/ca_bundle.S)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

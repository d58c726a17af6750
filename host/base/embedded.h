// Access to files embedded at build time with gamebox_embed() (cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <string_view>

#define GAMEBOX_EMBEDDED(sym)                                        \
  extern "C" const unsigned char sym##_data[];                       \
  extern "C" const std::size_t sym##_size;                           \
  static inline std::string_view sym##_view() {                      \
    return {reinterpret_cast<const char*>(sym##_data), sym##_size}; \
  }

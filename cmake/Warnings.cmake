# Warnings for the project's own targets. Third-party code (JUCE) gets none of
# these: its sources warn under GCC 12 and are not ours to fix.
add_library(quenda_warnings INTERFACE)
target_compile_options(quenda_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 at -O3 (Release) reports overlaps that cannot happen inside
  # std::string concatenation.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
option(QUENDA_WERROR "Treat warnings in the project's own code as errors" ON)
if(QUENDA_WERROR)
  target_compile_options(quenda_warnings INTERFACE -Werror)
endif()

# A static library that compiles JUCE modules once for its users.

find_program(QUENDA_CCACHE ccache)

# Users of the library see the module headers and the same module settings,
# but not the module sources (linking the modules publicly would compile them
# again in every user). The headers are system headers for them: JUCE's own
# warnings are not ours to fix. The JUCE translation units are large and
# change never: they are cached when ccache is installed.
function(quenda_share_juce_library target)
  target_include_directories(${target} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} INTERFACE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  if(QUENDA_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${QUENDA_CCACHE})
  endif()
endfunction()

# What every plug-in bundle carries beside its binary: the engine program
# talmera-convd, the voice skeletons and the ONNX Runtime library, in one
# Resources folder. The plug-in binary and the engine find the library there
# through run paths relative to themselves, so a bundle works wherever it is
# copied.

# The engine finds the library in its own folder.
if(TARGET talmera-convd)
  set_property(TARGET talmera-convd APPEND PROPERTY BUILD_RPATH "$ORIGIN")
endif()

# quenda_add_bundle_resources(<plug-in target> <resources folder> <run path from the binary>)
function(quenda_add_bundle_resources target folder runpath)
  if(NOT TARGET ${target})
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "${runpath}")
  set(copy_target ${target}_resources)
  set(skeletons ${PROJECT_BINARY_DIR}/skeletons)
  add_custom_target(${copy_target}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}/skeletons" "${skeletons}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${QUENDA_ORT_LIBRARY}" "${folder}/libonnxruntime.so.1"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${skeletons}" "${folder}/skeletons"
    VERBATIM)
  if(TARGET talmera-convd)
    add_custom_command(TARGET ${copy_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:talmera-convd>" "${folder}/talmera-convd"
      VERBATIM)
    add_dependencies(${copy_target} talmera-convd)
  endif()
  if(TARGET quenda_skeletons)
    add_dependencies(${copy_target} quenda_skeletons)
  endif()
  # Before the plug-in links: the LV2 manifest step loads the plug-in.
  add_dependencies(${target} ${copy_target})
endfunction()

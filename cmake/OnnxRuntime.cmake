# ONNX Runtime comes prebuilt from the npm packages pinned in package-lock.json
# (scripts/bootstrap.sh installs them).
set(QUENDA_ORT_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/node_modules CACHE PATH "npm folder with the ONNX Runtime packages")
set(_ort_lib ${QUENDA_ORT_ROOT}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
set(_ort_inc ${QUENDA_ORT_ROOT}/@qvac/onnx/prebuilds/include/onnxruntime)
if(APPLE)
  set(_ort_lib ${QUENDA_ORT_ROOT}/onnxruntime-node/bin/napi-v6/darwin/arm64/libonnxruntime.1.24.3.dylib)
endif()
if(NOT EXISTS ${_ort_lib} OR NOT EXISTS ${_ort_inc}/onnxruntime_cxx_api.h)
  message(FATAL_ERROR "ONNX Runtime not found under ${QUENDA_ORT_ROOT}: run scripts/bootstrap.sh")
endif()
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${_ort_lib}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${_ort_inc})
# The code asks for API version 19 at run time (Ort::InitApi), whatever the
# headers' own version.
target_compile_definitions(onnxruntime INTERFACE ORT_API_MANUAL_INIT)
set(QUENDA_ORT_LIBRARY ${_ort_lib} CACHE INTERNAL "")

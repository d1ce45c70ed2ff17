# The build runs Debian's Python to draw the skin, export the voice skeletons
# and make the benchmark kit. A missing module stops the configure step with
# the package to install, instead of a traceback deep in the build.
#
# quenda_require_python_modules(<module>=<Debian package> ...)
function(quenda_require_python_modules)
  set(_missing)
  foreach(_pair IN LISTS ARGN)
    string(REPLACE "=" ";" _parts "${_pair}")
    list(GET _parts 0 _module)
    list(GET _parts 1 _package)
    # A module found once stays found; only a missing one is asked again.
    if(QUENDA_PYTHON_HAS_${_module})
      continue()
    endif()
    execute_process(COMMAND ${QUENDA_PYTHON3} -c "import ${_module}"
      RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
    if(_status EQUAL 0)
      set(QUENDA_PYTHON_HAS_${_module} ON CACHE INTERNAL "")
    else()
      list(APPEND _missing "${_package} (Python module ${_module})")
    endif()
  endforeach()
  if(_missing)
    list(JOIN _missing ", " _list)
    message(FATAL_ERROR "${QUENDA_PYTHON3} lacks what the build runs: ${_list}. "
      "Install with apt-get install --no-install-recommends, or run scripts/bootstrap.sh.")
  endif()
endfunction()

# The Python package (python/): its extension module built in the build
# folder over the shared library, beside copies of the package's Python
# files, so that build/python is an importable dnc; and its tests under
# pytest, with the distribution's interpreter where there is one.
#
# Included from the root CMakeLists.txt after cmake/capi.cmake.

set(DNC_PYTHON "" CACHE FILEPATH
    "Python 3 of the Python package's build and tests (default:
/usr/bin/python3, else python3 on PATH)")
if(DNC_PYTHON)
  set(dnc_python "${DNC_PYTHON}")
elseif(EXISTS /usr/bin/python3)
  set(dnc_python /usr/bin/python3)
else()
  find_program(dnc_python_on_path python3)
  set(dnc_python "${dnc_python_on_path}")
endif()

# What the interpreter has: its headers, its extensions' suffix, and the
# modules that the tests use (missing ones skip the tests that need them).
set(dnc_python_reason "")
if(DNC_FUZZ)
  set(dnc_python_reason "the fuzz build has no Python package")
elseif(DNC_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The tests load the sanitizers' runtime into the interpreter as a
  # shared library, which g++ has.
  set(dnc_python_reason
      "the sanitizers' build has the Python package with g++ only")
elseif(NOT dnc_python)
  set(dnc_python_reason "no python3 found (set DNC_PYTHON)")
else()
  execute_process(
    COMMAND "${dnc_python}" -c [=[
import importlib.util, sys, sysconfig
print(sysconfig.get_paths()["include"])
print(sysconfig.get_config_var("EXT_SUFFIX") or "")
print("%d.%d" % sys.version_info[:2])
for name in ("pytest", "hypothesis", "distributed", "numpy"):
    print("yes" if importlib.util.find_spec(name) else "no")
]=]
    OUTPUT_VARIABLE dnc_python_facts
    RESULT_VARIABLE dnc_python_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" dnc_python_facts "${dnc_python_facts}")
  list(LENGTH dnc_python_facts dnc_python_count)
  if(NOT dnc_python_status EQUAL 0 OR NOT dnc_python_count EQUAL 7)
    set(dnc_python_reason "${dnc_python} cannot tell its configuration")
  else()
    list(GET dnc_python_facts 0 dnc_python_include)
    list(GET dnc_python_facts 1 dnc_python_suffix)
    list(GET dnc_python_facts 2 dnc_python_version)
    list(GET dnc_python_facts 3 dnc_python_pytest)
    list(GET dnc_python_facts 4 dnc_python_hypothesis)
    list(GET dnc_python_facts 5 dnc_python_distributed)
    if(dnc_python_version VERSION_LESS 3.9)
      set(dnc_python_reason "${dnc_python} is Python ${dnc_python_version}; \
the package needs 3.9 or later")
    elseif(NOT EXISTS "${dnc_python_include}/Python.h")
      set(dnc_python_reason
          "no Python.h for ${dnc_python} (install python3-dev)")
    endif()
  endif()
endif()

set(dnc_python_dir "${PROJECT_BINARY_DIR}/python")
if(dnc_python_reason STREQUAL "")
  message(STATUS "Python package: built for ${dnc_python} "
                 "(${dnc_python_version}) in ${dnc_python_dir}")
  enable_language(C)
  add_library(dnc_python MODULE python/dnc/_dnc.c)
  target_include_directories(dnc_python SYSTEM PRIVATE "${dnc_python_include}")
  target_link_libraries(dnc_python PRIVATE dnc_shared)
  set_target_properties(dnc_python PROPERTIES
    OUTPUT_NAME _dnc
    PREFIX ""
    SUFFIX "${dnc_python_suffix}"
    C_STANDARD 99
    C_STANDARD_REQUIRED ON
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${dnc_python_dir}/dnc")
  # The package's other files beside it, copied again when they change.
  set(dnc_python_copies "")
  foreach(file __init__.py _errors.py _dnc.pyi py.typed)
    add_custom_command(
      OUTPUT "${dnc_python_dir}/dnc/${file}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              "${PROJECT_SOURCE_DIR}/python/dnc/${file}"
              "${dnc_python_dir}/dnc/${file}"
      DEPENDS "${PROJECT_SOURCE_DIR}/python/dnc/${file}")
    list(APPEND dnc_python_copies "${dnc_python_dir}/dnc/${file}")
  endforeach()
  add_custom_target(dnc_python_files ALL DEPENDS ${dnc_python_copies})
  add_dependencies(dnc_python dnc_python_files)
  # The interpreter that the extension is for, for bench/run.py.
  file(WRITE "${dnc_python_dir}/interpreter" "${dnc_python}\n")
else()
  message(STATUS "Python package: not built: ${dnc_python_reason}")
  file(REMOVE "${dnc_python_dir}/interpreter")
endif()

if(NOT (DNC_BUILD_TESTS AND GTest_FOUND))
  return()
endif()

# A test that reports why it cannot run, as skipped.
function(dnc_python_skip name reason)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh
                                "${reason}")
  set_tests_properties(${name} PROPERTIES LABELS python SKIP_RETURN_CODE 77)
endfunction()

# The pytest files: name, file, and the module it needs besides pytest.
set(dnc_python_tests
  python_api python/tests/api_test.py ""
  python_open python/tests/open_test.py ""
  python_stream python/tests/stream_test.py ""
  python_properties python/tests/property_test.py hypothesis
  python_dask examples/dask_decrypt_test.py distributed)
# The sanitizers' runtime comes first into an interpreter built without
# them; its leak check would report the interpreter's own.
set(dnc_python_env "")
if(DNC_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE dnc_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND dnc_python_env "LD_PRELOAD=${dnc_asan}"
       "ASAN_OPTIONS=detect_leaks=0" "DNC_SANITIZED=1")
endif()
# The build's package first, not the user's own; the tools to compare with.
set(dnc_python_test_env
  "PYTHONPATH=${dnc_python_dir}" PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1
  "DNC_PACKAGE_DIR=${dnc_python_dir}/dnc"
  "DNC_TESTDATA_DIR=${PROJECT_SOURCE_DIR}/testdata"
  "DNC_ENCRYPT=$<TARGET_FILE:dnc-encrypt>"
  "DNC_DECRYPT=$<TARGET_FILE:dnc-decrypt>"
  ${dnc_python_env})
while(dnc_python_tests)
  list(POP_FRONT dnc_python_tests name file needs)
  if(NOT dnc_python_reason STREQUAL "")
    dnc_python_skip(${name} "${dnc_python_reason}")
  elseif(NOT dnc_python_pytest STREQUAL "yes")
    dnc_python_skip(${name}
      "pytest is missing for ${dnc_python} (install python3-pytest)")
  elseif(needs STREQUAL "hypothesis" AND
         NOT dnc_python_hypothesis STREQUAL "yes")
    dnc_python_skip(${name}
      "hypothesis is missing for ${dnc_python} (install python3-hypothesis)")
  elseif(needs STREQUAL "distributed" AND
         NOT dnc_python_distributed STREQUAL "yes")
    dnc_python_skip(${name} "dask.distributed is missing for ${dnc_python} \
(install python3-distributed)")
  else()
    add_test(NAME ${name}
             COMMAND "${dnc_python}" -m pytest -q -p no:cacheprovider
                     "${PROJECT_SOURCE_DIR}/${file}"
             WORKING_DIRECTORY "${dnc_python_dir}")
    set_tests_properties(${name} PROPERTIES
      LABELS python
      TIMEOUT 900
      ENVIRONMENT "${dnc_python_test_env}")
  endif()
endwhile()

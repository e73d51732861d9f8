# One static library per source area. Sources are every .cpp of the folder; files ending in
# _win32.cpp build only for Windows and _posix.cpp only elsewhere.
function(vantrel_add_area name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  add_library(vantrel_${name} STATIC ${sources})
  target_include_directories(vantrel_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(vantrel_${name} PUBLIC ${ARG_DEPS} vantrel_options)
endfunction()

# One GoogleTest executable per area, from tests/<area>/*_test.cpp.
function(vantrel_add_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${area}_tests ${sources})
  target_link_libraries(${area}_tests PRIVATE ${ARG_DEPS} vantrel_gtest_main vantrel_test_support)
  target_compile_definitions(${area}_tests PRIVATE
    VANTREL_FIXTURES_DIR="${VANTREL_FIXTURES_DIR}"
    VANTREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  add_test(NAME ${area}_tests COMMAND ${area}_tests)
  set_tests_properties(${area}_tests PROPERTIES TIMEOUT 900)
endfunction()

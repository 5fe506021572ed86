# Shared helpers for the libraries, test programs and benchmarks.

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# in name order. Libraries name their dependencies by target, so order is free.
function(tvx_add_subfolders)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# tvx_library(<target> [DEPS public...] [PRIVATE_DEPS ...] [SOURCES extra...])
# A static library of every .cpp/.h in the current folder. Headers are included
# as "<folder under src>/<File>.h".
function(tvx_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${_src} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# tvx_test(<program> [SOURCES ...] [LIBS ...] [LABELS unit|gl|db|cups|gui|e2e] [QT]
#          [RESOURCE_LOCK name...])
# A GoogleTest program whose cases become CTest tests. Without SOURCES it takes
# every .cpp of the current folder. QT gives it a main that builds a
# QApplication on the offscreen platform. RESOURCE_LOCK serialises the cases
# with every other test that names the same resource. Every process runs in its own
# temporary HOME, TAVOLUX_ROOT and TAVOLUX_REGISTRY (see tests/support).
function(tvx_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_QT)
    target_link_libraries(${name} PRIVATE tvx_test_main_qt)
  else()
    target_link_libraries(${name} PRIVATE tvx_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  set(_lock "")
  if(A_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
               ${_lock})
endfunction()

# tvx_bench(<program> [SOURCES ...] [LIBS ...])
function(tvx_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    set(A_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark tvx_bench_support)
  set_property(GLOBAL APPEND PROPERTY TVX_BENCHMARKS ${name})
endfunction()

# tvx_embed_files(<target> SYMBOL <function> [NAMESPACE <ns>] BASE <dir> FILES ...)
# Compiles files into <target> as byte arrays, regenerated when a file
# changes. A generated array needs no run-time registration and survives
# static linking, unlike a resource object that must be initialised.
function(tvx_embed_files target)
  cmake_parse_arguments(A "" "SYMBOL;NAMESPACE;BASE" "FILES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${A_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_out} -DSYMBOL=${A_SYMBOL} -DNAMESPACE=${A_NAMESPACE} -DBASE=${A_BASE}
            "-DFILES=${A_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${A_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${A_SYMBOL} files"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()

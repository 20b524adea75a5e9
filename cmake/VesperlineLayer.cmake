# One static library per top-level source folder. Sources are collected from the
# listed folders so new files need no build edits; the link list states which
# lower layers a layer may use. Third-party libraries are linked PRIVATE: no public
# header of ours includes theirs (scripts/check-layers says which folder may).
function(vesperline_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS;EXTERNAL" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_EXTERNAL})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${L_DEPS} ${L_EXTERNAL})
  endif()
endfunction()

# One GoogleTest executable per layer, from every test source under tests/<dir>. COST, when
# given, is what CTest first takes each of its tests to cost, so that a fresh build directory
# starts the long ones first; after one run CTest goes by the times it measured.
function(vesperline_layer_tests name)
  cmake_parse_arguments(T "" "COST" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS T_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_DEPS} vesperline_testing GTest::gmock GTest::gtest_main)
  set(properties ENVIRONMENT "VESPERLINE_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests"
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

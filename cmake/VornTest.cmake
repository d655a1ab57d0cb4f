# One GoogleTest binary per library; gtest_discover_tests registers every
# case with CTest so `ctest -j` runs them in parallel.
# PREFIX (optional) is put before every discovered test name.
# A binary that links the lock code lists src/test/util/test_main.cpp (or,
# for the wallet's binaries, src/wallet/test/wallet_test_main.cpp) among its
# SOURCES: that main switches the lock-order check on. The others get
# GoogleTest's main.
# Test code carries line tables only: backtraces and sanitizer and memcheck
# reports keep their files, lines and functions, at about half the compile
# time of full debug information (the programs and libraries keep it).
function(vorn_test_debug_info name)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-gline-tables-only>)
    else()
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-g1>)
    endif()
  endif()
endfunction()

function(vorn_add_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(main GTest::gtest_main)
  foreach(src IN LISTS T_SOURCES)
    if(src MATCHES "(^|/)(util/test_main|wallet_test_main)\\.cpp$")
      set(main "")
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest ${main} GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  vorn_test_debug_info(${name})
  target_compile_definitions(${name} PRIVATE
    VORN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/src/test/data"
    VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Sanitized code runs several times slower; the slowest cases (crash and
  # restart loops) need more than the usual five minutes there.
  set(timeout 300)
  if(NOT VORN_SANITIZE STREQUAL "")
    set(timeout 900)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# Link options for a test binary that holds src/test/util/zkp_call_counter.cpp:
# calls of these curve-library functions from other object files go through
# its counting wrappers.
set(VORN_ZKP_CALL_COUNTER_LINK_OPTIONS
  "LINKER:--wrap=zkp_schnorrsig_verify_batch"
  "LINKER:--wrap=zkp_aggsig_verify_single"
  "LINKER:--wrap=zkp_bulletproof_rangeproof_verify_multi"
  "LINKER:--wrap=secp256k1_ec_pubkey_tweak_mul"
  "LINKER:--wrap=zkp_pedersen_commitment_parse"
  "LINKER:--wrap=zkp_pedersen_commit_sum")

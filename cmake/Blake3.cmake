# BLAKE3: the official C implementation as installed by Debian's
# librust-blake3-dev, compiled from its installed location.
file(GLOB _blake3_candidates LIST_DIRECTORIES true
     /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_candidates)
list(REVERSE _blake3_candidates)
find_path(BLAKE3_C_DIR blake3.h PATHS ${_blake3_candidates} NO_DEFAULT_PATH)
if(NOT BLAKE3_C_DIR)
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev")
endif()
message(STATUS "BLAKE3 C sources: ${BLAKE3_C_DIR}")

add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(blake3 PROPERTIES C_STANDARD 99)
target_compile_options(blake3 PRIVATE -w)

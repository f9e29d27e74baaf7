# Included by the top-level CMakeLists.txt before any target when CORVANE_FUZZ
# is on: every target gets ASan, UBSan and libFuzzer's coverage hooks.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CORVANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# clang before 15 cannot compile libstdc++'s std::source_location.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/source_location_compat.h)
endif()

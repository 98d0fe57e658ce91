# Flags shared by every target of our own.
set(TARVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports std::string copies inlined at -O3 as overlapping memcpy calls (a known false
  # positive of -Wrestrict in libstdc++); it says nothing about our code there.
  list(APPEND TARVO_WARNINGS -Wno-restrict)
endif()

if(TARVO_SANITIZER STREQUAL "address")
  set(TARVO_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TARVO_SANITIZER STREQUAL "thread")
  set(TARVO_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(TARVO_SANITIZER STREQUAL "none")
  set(TARVO_SAN_FLAGS "")
else()
  message(FATAL_ERROR "TARVO_SANITIZER must be none, address or thread")
endif()
if(TARVO_FUZZ)
  list(APPEND TARVO_SAN_FLAGS -fsanitize=fuzzer-no-link)
endif()
add_compile_options(${TARVO_SAN_FLAGS})
add_link_options(${TARVO_SAN_FLAGS})

# tarvo_library(NAME [DEPS ...]): a static library of every .cpp in the calling folder and its
# subfolders (a library's subfolders group its files by layer).
function(tarvo_library name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# tarvo_program(NAME [DEPS ...]): a program of every .cpp in the calling folder.
function(tarvo_program name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
endfunction()

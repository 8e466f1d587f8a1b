# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sanitizer and fuzzing builds, driven by scripts/sanitizers.sh. Included before any
# target exists, so that the flags reach everything built here, JUCE's modules, the
# test doubles and the tests included: a sanitizer only sees what it instruments.
#
#   -DORBITICK_SANITIZE=address,undefined   AddressSanitizer (LeakSanitizer with it) and UBSan
#   -DORBITICK_SANITIZE=thread              ThreadSanitizer
#   -DORBITICK_FUZZ=ON                      (clang) the libFuzzer programs in fuzz/, their
#                                           short runs as CTest tests labelled "fuzz"
set(ORBITICK_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address,undefined or thread")
option(ORBITICK_FUZZ "Build the libFuzzer programs in fuzz/ (clang only)" OFF)

if(ORBITICK_SANITIZE)
    string(REPLACE "," ";" _sanitizers "${ORBITICK_SANITIZE}")

    foreach(_sanitizer IN LISTS _sanitizers)
        if(NOT _sanitizer MATCHES "^(address|undefined|thread)$")
            message(FATAL_ERROR "ORBITICK_SANITIZE: unknown sanitizer '${_sanitizer}' (address, undefined, thread)")
        endif()
    endforeach()

    if("thread" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
        message(FATAL_ERROR "ORBITICK_SANITIZE: thread and address cannot share one build")
    endif()

    # Frame pointers give whole stacks in the reports; a finding stops the program
    # (UBSan would otherwise print and go on, and the test would pass).
    add_compile_options(-fsanitize=${ORBITICK_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ORBITICK_SANITIZE})

    if("undefined" IN_LIST _sanitizers)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# Every tree compiles JUCE's modules, which takes minutes here. ccache serves them to
# a fresh clone in another folder only when its key leaves out the working directory,
# which it does under CCACHE_BASEDIR once the debug info maps the source tree's own
# path away; that needs the build tree inside the source tree, as the scripts put it.
# The map covers __FILE__ too, so no build path ends up in a binary: a release built
# in another folder has the same bytes.
string(FIND "${CMAKE_BINARY_DIR}/" "${CMAKE_SOURCE_DIR}/" _treeInsideSources)

if(_treeInsideSources EQUAL 0)
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()

if(ORBITICK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ORBITICK_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()

    # Coverage feedback from everything the fuzzers reach; only the fuzz programs
    # themselves link libFuzzer's main.
    # fuzz/ itself is added beside the tests, whose doubles it uses.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Applied to everything the build compiles, JUCE included: a sanitizer build
# with uninstrumented JUCE code misses the races and overflows that pass through it.
# Line tables only (-g1): reports keep their files and lines, and JUCE compiles in far less
# time than with full debug information.
if(TVL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
    add_link_options(-fsanitize=address,undefined)
elseif(TVL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=thread)
elseif(TVL_SANITIZE STREQUAL "fuzzer")
    # libFuzzer coverage on everything; the fuzz targets add the fuzzer's main when linking
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT TVL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TVL_SANITIZE must be empty, address, thread or fuzzer, not '${TVL_SANITIZE}'")
endif()

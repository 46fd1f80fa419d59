# Applied to everything the build compiles, JUCE included: a sanitizer build
# with uninstrumented JUCE code misses the races and overflows that pass through it.
if(TVL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TVL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TVL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TVL_SANITIZE must be empty, address or thread, not '${TVL_SANITIZE}'")
endif()

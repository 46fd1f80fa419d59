# The JUCE modules compile once, into two static libraries: `juce_core_modules` (no window
# code: files, threads, sockets, audio devices and formats), which the core library, the
# tools and the fuzzers link, and `juce_gui_modules` on top of it (graphics, components,
# OpenGL, the device selector), which only the GUI library links. Their compile definitions
# and include folders are re-exported, so every target sees the JUCE configuration of the
# modules it links (JUCE's link-time guard fails otherwise).

set(TVL_JUCE_CORE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_audio_basics juce_audio_devices juce_audio_formats)

# Dependencies of the GUI modules come first.
set(TVL_JUCE_GUI_MODULES
    juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_audio_processors juce_audio_utils)

# Debian's JUCE leaves out its bundled image and compression libraries: use the system's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

set(TVL_JUCE_DEFINITIONS
    JUCE_STANDALONE_APPLICATION=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

function(tvl_juce_library_properties target)
    target_compile_definitions(${target}
        INTERFACE
            $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target}
        INTERFACE
            $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# The core modules depend only on each other, so JUCE's own module targets bring in
# exactly these sources.
add_library(juce_core_modules STATIC)
foreach(module ${TVL_JUCE_CORE_MODULES})
    target_link_libraries(juce_core_modules PRIVATE juce::${module})
endforeach()
target_link_libraries(juce_core_modules
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::JUCE_SYSTEM_LIBS)
target_compile_definitions(juce_core_modules PUBLIC ${TVL_JUCE_DEFINITIONS})
tvl_juce_library_properties(juce_core_modules)

# Linking a GUI module's target would compile the core modules a second time (each module
# target carries the sources of everything it depends on), so only the GUI modules' own
# sources, definitions and system libraries are taken here.
add_library(juce_gui_modules STATIC)
foreach(module ${TVL_JUCE_GUI_MODULES})
    get_target_property(sources ${module} INTERFACE_SOURCES)
    get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(dependencies ${module} INTERFACE_LINK_LIBRARIES)
    target_sources(juce_gui_modules PRIVATE ${sources})
    target_compile_definitions(juce_gui_modules PUBLIC ${definitions})

    foreach(dependency ${dependencies})
        if(NOT dependency IN_LIST TVL_JUCE_CORE_MODULES AND NOT dependency IN_LIST TVL_JUCE_GUI_MODULES)
            target_link_libraries(juce_gui_modules PRIVATE ${dependency})
        endif()
    endforeach()
endforeach()
target_link_libraries(juce_gui_modules PUBLIC juce_core_modules)
tvl_juce_library_properties(juce_gui_modules)

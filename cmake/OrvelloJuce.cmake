# JUCE configuration shared by every target that compiles or includes JUCE, so that all
# translation units agree on the framework's options (and so on its class layouts).
find_path(ORVELLO_JACK_INCLUDE_DIR jack/jack.h)
if(NOT ORVELLO_JACK_INCLUDE_DIR)
    message(FATAL_ERROR "JACK's headers (jack/jack.h) are missing: install libjack-jackd2-dev (scripts/install-deps.sh)")
endif()

add_library(orvello_juce_config INTERFACE)
target_compile_definitions(orvello_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    # The standalone offers JACK beside ALSA; JUCE loads libjack when JACK is chosen, so only
    # its headers are needed to build.
    JUCE_JACK=1
    JUCE_LOG_ASSERTIONS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    FST_DONT_DEPRECATE_UNKNOWN=1
    # Test builds also count leaked JUCE objects (the test main fails the run on a report).
    JUCE_CHECK_MEMORY_LEAKS=$<BOOL:${ORVELLO_BUILD_TESTS}>)

# The headers and definitions of juce_core and juce_audio_basics without their sources: the
# engine compiles against them and is linked with whichever single JUCE compile the final binary
# carries (the plug-in's shared code or orvello_juce_light).
add_library(orvello_juce_headers INTERFACE)
foreach(module juce_core juce_audio_basics)
    target_include_directories(orvello_juce_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(orvello_juce_headers INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(orvello_juce_headers INTERFACE orvello_juce_config juce::juce_recommended_config_flags)

add_library(orvello_warnings INTERFACE)
target_compile_options(orvello_warnings INTERFACE -Wall -Wextra)

# g++ 12 reports false dangling pointers inside JUCE's listener lists; JUCE's own units only.
get_target_property(ORVELLO_JUCE_MODULES_DIR juce_core INTERFACE_INCLUDE_DIRECTORIES)
file(GLOB ORVELLO_JUCE_MODULE_UNITS ${ORVELLO_JUCE_MODULES_DIR}/juce_*/juce_*.cpp)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ORVELLO_JUCE_MODULE_UNITS} PROPERTIES COMPILE_OPTIONS -Wno-dangling-pointer)
endif()

# fst announces the names it has not documented with #warning; only JUCE's VST 2 wrapper sees them.
set_property(SOURCE ${ORVELLO_JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST2.cpp
    APPEND PROPERTY COMPILE_OPTIONS "$<IF:$<CXX_COMPILER_ID:Clang>,-Wno-#warnings,-Wno-cpp>")

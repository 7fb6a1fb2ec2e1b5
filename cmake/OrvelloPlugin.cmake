# The plug-in: one shared-code library (JUCE compiled once, our engine objects inside) and the
# format wrappers JUCE builds around it.
juce_set_vst2_sdk_path(/usr/include)

# The LV2 TTL generator, made before juce_add_plugin: the framework's post-build step runs the
# target of this name and makes its own only when none exists. Ours runs the framework's program
# with private, empty user folders, so the bundle does not depend on who builds it, and names
# the audio outputs after their buses.
get_target_property(ORVELLO_PLUGIN_CLIENT_DIR juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(ORVELLO_TURTLE_DUMP_SOURCE
    ${ORVELLO_PLUGIN_CLIENT_DIR}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp)
add_executable(juce_lv2_helper tools/lv2-generator/Lv2TurtleDump.cpp ${ORVELLO_TURTLE_DUMP_SOURCE})
set_source_files_properties(${ORVELLO_TURTLE_DUMP_SOURCE} PROPERTIES COMPILE_DEFINITIONS main=frameworkTurtleDump)
target_compile_definitions(juce_lv2_helper PRIVATE
    ORVELLO_LV2_GENERATOR_FOLDER="${CMAKE_BINARY_DIR}/lv2-generator-home")
target_link_libraries(juce_lv2_helper PRIVATE ${CMAKE_DL_LIBS} orvello_warnings)

juce_add_plugin(Tevrandor
    PRODUCT_NAME "Tevrandor"
    COMPANY_NAME "Pellmark"
    COMPANY_WEBSITE "https://orvello.org"
    VERSION 2.10.1
    FORMATS VST3 LV2 VST Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    PLUGIN_MANUFACTURER_CODE Pelm
    PLUGIN_CODE Tevr
    VST3_CATEGORIES Instrument Sampler
    LV2URI "https://orvello.org/plugins/tevrandor"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB_RECURSE ORVELLO_PLUGIN_SOURCES CONFIGURE_DEPENDS processor/*.cpp editor/*.cpp)
list(FILTER ORVELLO_PLUGIN_SOURCES EXCLUDE REGEX "/processor/StandaloneMain\\.cpp$")
target_sources(Tevrandor PRIVATE ${ORVELLO_PLUGIN_SOURCES})

# The standalone app's own entry point answers --help before an application starts.
target_sources(Tevrandor_Standalone PRIVATE processor/StandaloneMain.cpp)
target_compile_definitions(Tevrandor_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
set_property(SOURCE processor/StandaloneMain.cpp APPEND PROPERTY COMPILE_OPTIONS
    $<TARGET_PROPERTY:orvello_warnings,INTERFACE_COMPILE_OPTIONS>)
target_include_directories(Tevrandor PUBLIC ${CMAKE_SOURCE_DIR})

# Debian's JUCE ignores the LV2URI argument.
target_compile_definitions(Tevrandor PUBLIC
    JucePlugin_LV2URI="https://orvello.org/plugins/tevrandor")

target_link_libraries(Tevrandor
    PRIVATE
        orvello_engine
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_basics
        orvello_warnings
    PUBLIC
        orvello_juce_config
        juce::juce_recommended_config_flags)

set_target_properties(Tevrandor_VST PROPERTIES PREFIX "")

# Headers and definitions of the shared code, for tests and tools that link it without
# compiling JUCE a second time.
add_library(orvello_plugin_headers INTERFACE)
target_include_directories(orvello_plugin_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:Tevrandor,INCLUDE_DIRECTORIES>)
target_compile_definitions(orvello_plugin_headers INTERFACE
    $<TARGET_PROPERTY:Tevrandor,COMPILE_DEFINITIONS>)
target_link_libraries(orvello_plugin_headers INTERFACE Tevrandor)

# Each binary exports its format's entry points and nothing else, so several copies (or other
# plug-ins built on the same libraries) loaded into one host never bind to each other's code.
foreach(format VST3 LV2 VST)
    string(TOLOWER ${format} map)
    if(map STREQUAL "vst")
        set(map vst2)
    endif()
    set(script ${CMAKE_SOURCE_DIR}/cmake/exports/${map}.map)
    target_link_options(Tevrandor_${format} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET Tevrandor_${format} APPEND PROPERTY LINK_DEPENDS ${script})
endforeach()

# The built-in skin art: PNGs drawn at double resolution by orvello_draw_skin_images
# (resources/artwork), checked in and embedded in the shared code.
juce_add_binary_data(orvello_skin_data
    HEADER_NAME OrvelloSkinData.h
    NAMESPACE OrvelloSkinData
    SOURCES
        ${CMAKE_SOURCE_DIR}/resources/skin/background.png
        ${CMAKE_SOURCE_DIR}/resources/skin/button.png
        ${CMAKE_SOURCE_DIR}/resources/skin/fader_thumb.png
        ${CMAKE_SOURCE_DIR}/resources/skin/meter.png
        ${CMAKE_SOURCE_DIR}/resources/skin/vu_strip.png)
target_link_libraries(Tevrandor PRIVATE orvello_skin_data)

add_executable(orvello_draw_skin_images resources/artwork/DrawSkinImages.cpp)
target_link_libraries(orvello_draw_skin_images PRIVATE orvello_plugin_headers orvello_warnings)

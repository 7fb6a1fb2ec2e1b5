# Command-line tools. Each target exists once its folder holds sources.
# What the tools share: importers (tools/import), file formats (tools/formats) and the command
# line (tools/cli).
file(GLOB_RECURSE ORVELLO_TOOLS_SHARED_SOURCES CONFIGURE_DEPENDS
    tools/import/*.cpp tools/formats/*.cpp tools/cli/*.cpp)
if(ORVELLO_TOOLS_SHARED_SOURCES)
    add_library(orvello_tools_shared OBJECT ${ORVELLO_TOOLS_SHARED_SOURCES})
    target_include_directories(orvello_tools_shared PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(orvello_tools_shared PUBLIC orvello_juce_headers orvello_warnings)
    # FLAC and Ogg Vorbis samples are decoded when an instrument is packed; the player reads
    # only WAVE and embedded data.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ORVELLO_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile)
    target_link_libraries(orvello_tools_shared PUBLIC PkgConfig::ORVELLO_CODECS)
endif()

function(orvello_add_tool name folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} orvello_warnings)
    if(TARGET orvello_tools_shared)
        target_link_libraries(${name} PRIVATE orvello_tools_shared)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

orvello_add_tool(orvello-demo tools/demo orvello_engine orvello_juce_light)
if(ORVELLO_BUILD_PLUGIN)
    orvello_add_tool(orvello-render tools/render orvello_plugin_headers)
    # Pictures need juce_graphics: the plug-in's shared code holds its one compile.
    orvello_add_tool(orvello-info tools/info orvello_plugin_headers)
    # Layouts are checked by the player's own layout reader.
    orvello_add_tool(orvello-pack tools/pack orvello_plugin_headers)
endif()

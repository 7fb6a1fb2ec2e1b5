find_package(GTest CONFIG REQUIRED)
include(GoogleTest)

file(GLOB ORVELLO_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/support/*.cpp)

function(orvello_add_test_executable name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;LIBRARIES" ${ARGN})
    set(sources)
    foreach(folder ${ARG_FOLDERS})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS tests/${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    add_executable(${name} ${sources} ${ORVELLO_TEST_SUPPORT_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE
        ORVELLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        ORVELLO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock orvello_warnings)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 900)
endfunction()

orvello_add_test_executable(orvello_engine_tests
    FOLDERS engine sources effects platform fuzz/engine
    LIBRARIES orvello_engine orvello_juce_light)
# The allocation tests count through the real-time guard.
target_sources(orvello_engine_tests PRIVATE tests/realtime/RealtimeGuard.cpp)
target_link_libraries(orvello_engine_tests PRIVATE ${CMAKE_DL_LIBS})

if(ORVELLO_BUILD_PLUGIN)
    orvello_add_test_executable(orvello_processor_tests
        FOLDERS processor tools fuzz/processor fuzz/tools
        LIBRARIES orvello_plugin_headers)
    target_sources(orvello_processor_tests PRIVATE tests/realtime/RealtimeGuard.cpp)
    target_link_libraries(orvello_processor_tests PRIVATE ${CMAKE_DL_LIBS})
    if(TARGET orvello_tools_shared)
        target_link_libraries(orvello_processor_tests PRIVATE orvello_tools_shared)
    endif()
    foreach(tool render pack info demo)
        string(TOUPPER ${tool} upper)
        if(TARGET orvello-${tool})
            target_compile_definitions(orvello_processor_tests PRIVATE
                ORVELLO_${upper}_EXE="$<TARGET_FILE:orvello-${tool}>")
            add_dependencies(orvello_processor_tests orvello-${tool})
        endif()
    endforeach()

    # The editor's panel, controls and look and feel, on the plug-in's own JUCE compile.
    orvello_add_test_executable(orvello_editor_tests
        FOLDERS editor fuzz/editor
        LIBRARIES orvello_plugin_headers)
    target_link_libraries(orvello_editor_tests PRIVATE ${CMAKE_DL_LIBS})
    # The editor window's tests drive a processor with instruments written on the fly.
    target_sources(orvello_editor_tests PRIVATE tests/processor/ProcessorTestSupport.cpp)

    # Audio-thread rules: this binary interposes malloc, locks, sleeps and file calls.
    orvello_add_test_executable(orvello_realtime_tests
        FOLDERS realtime
        LIBRARIES orvello_plugin_headers)
    target_link_libraries(orvello_realtime_tests PRIVATE ${CMAKE_DL_LIBS})
    # The editor's lifecycle test opens windows: the X error handler and display check of the editor tests.
    target_sources(orvello_realtime_tests PRIVATE tests/editor/EditorTestSupport.cpp)

    # Hosts the built plug-ins; hosting needs its own JUCE compile with the host formats on.
    file(GLOB_RECURSE ORVELLO_HOST_TEST_SOURCES CONFIGURE_DEPENDS tests/host/*.cpp)
    if(ORVELLO_HOST_TEST_SOURCES AND ORVELLO_BUILD_HOST_TESTS)
        juce_add_console_app(orvello_host_tests PRODUCT_NAME "orvello_host_tests")
        # The screenshot test compares with the editor tests' golden images.
        target_sources(orvello_host_tests PRIVATE ${ORVELLO_HOST_TEST_SOURCES} ${ORVELLO_TEST_SUPPORT_SOURCES}
            tests/editor/EditorTestSupport.cpp)
        # fst announces the names it has not documented with #warning.
        set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/host/Vst2Host.cpp
            APPEND PROPERTY COMPILE_OPTIONS "$<IF:$<CXX_COMPILER_ID:Clang>,-Wno-#warnings,-Wno-cpp>")
        target_include_directories(orvello_host_tests PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_definitions(orvello_host_tests PRIVATE
            JUCE_PLUGINHOST_VST3=1
            JUCE_PLUGINHOST_LV2=1
            JUCE_PLUGINHOST_VST=0
            ORVELLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
            ORVELLO_BINARY_DIR="${CMAKE_BINARY_DIR}"
            ORVELLO_VST3_PATH="$<TARGET_FILE_DIR:Tevrandor_VST3>/../.."
            ORVELLO_LV2_BUNDLE_DIR="$<TARGET_FILE_DIR:Tevrandor_LV2>"
            ORVELLO_VST2_PATH="$<TARGET_FILE:Tevrandor_VST>"
            ORVELLO_STANDALONE_PATH="$<TARGET_FILE:Tevrandor_Standalone>"
            ORVELLO_DEMO_EXE="$<TARGET_FILE:orvello-demo>")
        target_link_libraries(orvello_host_tests PRIVATE
            juce::juce_audio_processors
            juce::juce_audio_utils
            orvello_juce_config
            juce::juce_recommended_config_flags
            GTest::gtest
            X11 Xtst)
        add_dependencies(orvello_host_tests Tevrandor_VST3 Tevrandor_LV2 Tevrandor_VST Tevrandor_Standalone orvello-demo)
        # The editor tests drive the test X server's one pointer, and their double-clicks and
        # waits for the hosts' message loops miss on a machine busy with the other tests: run
        # them alone.
        gtest_discover_tests(orvello_host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
            PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
    endif()
endif()

# The LV2 bundle in hosts written by others (lilv's tools, jalv on a dummy JACK server).
if(ORVELLO_BUILD_PLUGIN AND ORVELLO_BUILD_HOST_TESTS)
    add_executable(orvello_lv2_parameter_messages tests/host/lv2_parameter_messages.c)
    set_target_properties(orvello_lv2_parameter_messages PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
    target_compile_options(orvello_lv2_parameter_messages PRIVATE -Wall -Wextra)
    target_link_libraries(orvello_lv2_parameter_messages PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(orvello_lv2_parameter_messages Tevrandor_LV2)
    foreach(case lists ports validates session values state editor)
        add_test(NAME LV2Hosts.${case}
            COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/lv2-hosts.sh ${case}
                $<TARGET_FILE_DIR:Tevrandor_LV2> $<TARGET_FILE:orvello-demo>
                $<TARGET_FILE:orvello_lv2_parameter_messages>)
        set_tests_properties(LV2Hosts.${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
    endforeach()
endif()

# The LV2 bundle's TTL files are the same for a user with instruments installed.
if(ORVELLO_BUILD_PLUGIN AND ORVELLO_BUILD_HOST_TESTS)
    add_test(NAME LV2Manifest.IndependentOfUserFolders
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/lv2-manifest.sh $<TARGET_FILE:juce_lv2_helper>
            $<TARGET_FILE_DIR:Tevrandor_LV2> $<TARGET_FILE:orvello-demo>)
    set_tests_properties(LV2Manifest.IndependentOfUserFolders PROPERTIES TIMEOUT 120)
endif()

# The editor of each format in a host without JUCE, keeping Xlib's default error handler, on an X
# server without a window manager.
if(ORVELLO_BUILD_PLUGIN AND ORVELLO_BUILD_HOST_TESTS)
    add_executable(orvello_bare_x_editor_host tests/host/bare_x_editor_host.c)
    set_target_properties(orvello_bare_x_editor_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
    # fst announces the names it has not documented with #warning.
    target_compile_options(orvello_bare_x_editor_host PRIVATE -Wall -Wextra -Wno-cpp)
    target_link_libraries(orvello_bare_x_editor_host PRIVATE X11 ${CMAKE_DL_LIBS})
    add_dependencies(orvello_bare_x_editor_host Tevrandor_VST3 Tevrandor_LV2 Tevrandor_VST)
    foreach(format vst2 vst3 lv2)
        add_test(NAME BareXEditor.${format}
            COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/bare-x-editor.sh ${format}
                $<TARGET_FILE:orvello_bare_x_editor_host> $<TARGET_FILE_DIR:Tevrandor_Standalone>/..)
        set_tests_properties(BareXEditor.${format} PROPERTIES TIMEOUT 180)
    endforeach()
    # The host's scale factor with the demo instrument loaded.
    add_dependencies(orvello_bare_x_editor_host orvello-demo)
    foreach(format vst3 lv2)
        add_test(NAME BareXEditor.${format}-scale
            COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/bare-x-editor.sh ${format}-scale
                $<TARGET_FILE:orvello_bare_x_editor_host> $<TARGET_FILE_DIR:Tevrandor_Standalone>/..
                $<TARGET_FILE:orvello-demo>)
        set_tests_properties(BareXEditor.${format}-scale PROPERTIES TIMEOUT 180)
    endforeach()
    add_test(NAME BareXEditor.vst3-titles
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/bare-x-editor.sh vst3-titles
            $<TARGET_FILE:orvello_bare_x_editor_host> $<TARGET_FILE_DIR:Tevrandor_Standalone>/..
            $<TARGET_FILE:orvello-demo>)
    set_tests_properties(BareXEditor.vst3-titles PROPERTIES TIMEOUT 180)
endif()

# The layers' includes run one way.
add_test(NAME Layers.IncludesRunOneWay
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh ${CMAKE_SOURCE_DIR})

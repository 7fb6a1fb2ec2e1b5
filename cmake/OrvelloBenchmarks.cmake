find_package(benchmark CONFIG REQUIRED)

file(GLOB_RECURSE ORVELLO_BENCHMARK_SOURCES CONFIGURE_DEPENDS benchmarks/*.cpp)
set(ORVELLO_ENGINE_BENCHMARK_SOURCES ${ORVELLO_BENCHMARK_SOURCES})
list(FILTER ORVELLO_ENGINE_BENCHMARK_SOURCES EXCLUDE REGEX "/(processor|editor)_[^/]*\\.cpp$")
set(ORVELLO_PROCESSOR_BENCHMARK_SOURCES ${ORVELLO_BENCHMARK_SOURCES})
list(FILTER ORVELLO_PROCESSOR_BENCHMARK_SOURCES INCLUDE REGEX "/(processor|editor)_[^/]*\\.cpp$")

if(ORVELLO_ENGINE_BENCHMARK_SOURCES)
    add_executable(orvello_benchmarks ${ORVELLO_ENGINE_BENCHMARK_SOURCES})
    target_include_directories(orvello_benchmarks PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(orvello_benchmarks PRIVATE
        orvello_engine orvello_juce_light benchmark::benchmark_main orvello_warnings)
endif()

if(ORVELLO_PROCESSOR_BENCHMARK_SOURCES AND ORVELLO_BUILD_PLUGIN)
    add_executable(orvello_processor_benchmarks ${ORVELLO_PROCESSOR_BENCHMARK_SOURCES})
    target_include_directories(orvello_processor_benchmarks PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(orvello_processor_benchmarks PRIVATE
        orvello_plugin_headers benchmark::benchmark_main orvello_warnings)
endif()

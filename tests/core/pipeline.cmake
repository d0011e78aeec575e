# Platform services of the pipeline and the pipeline controller.
add_executable(core_fake_system_tool FakeSystemTool.cpp)
tavrinel_test(NAME core_platform_services_test LABEL core
              SOURCES PlatformServices_test.cpp LIBS tavrinel_platform)
target_compile_definitions(core_platform_services_test PRIVATE
  TAVRINEL_FAKE_SYSTEM_TOOL="$<TARGET_FILE:core_fake_system_tool>")
add_dependencies(core_platform_services_test core_fake_system_tool)
tavrinel_test(NAME core_pipeline_test LABEL core SOURCES Pipeline_test.cpp PipelineLoop_test.cpp
              StudyHandOver_test.cpp ServiceReporter_test.cpp
              LIBS tavrinel_pipeline)

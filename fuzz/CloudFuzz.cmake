# Cloud reply parsers. Run, from the build folder:
#   bin/cloud_replies_fuzz -max_total_time=600 <scratch corpus> ../../fuzz/corpus/cloud_replies
add_executable(cloud_replies_fuzz ${CMAKE_CURRENT_LIST_DIR}/CloudReplies_fuzz.cpp)
target_link_libraries(cloud_replies_fuzz PRIVATE tavrinel_cloud)
target_compile_options(cloud_replies_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(cloud_replies_fuzz PRIVATE -fsanitize=fuzzer)

# The emulator's multipart reading (STOW-RS bodies). Run, from the build folder:
#   bin/multipart_related_fuzz -max_total_time=600 <scratch corpus> ../../fuzz/corpus/multipart_related
add_executable(multipart_related_fuzz ${CMAKE_CURRENT_LIST_DIR}/MultipartRelated_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tools/cloudsim/MultipartRelated.cpp)
target_include_directories(multipart_related_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tools/cloudsim)
target_compile_options(multipart_related_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(multipart_related_fuzz PRIVATE -fsanitize=fuzzer)

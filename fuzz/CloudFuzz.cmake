# Cloud reply parsers. Run, from the build folder:
#   bin/cloud_replies_fuzz -max_total_time=600 <scratch corpus> ../../fuzz/corpus/cloud_replies
add_executable(cloud_replies_fuzz ${CMAKE_CURRENT_LIST_DIR}/CloudReplies_fuzz.cpp)
target_link_libraries(cloud_replies_fuzz PRIVATE tavrinel_cloud)
target_compile_options(cloud_replies_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(cloud_replies_fuzz PRIVATE -fsanitize=fuzzer)

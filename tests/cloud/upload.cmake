# Upload workers and the scheduler against the local cloud emulator.
if(TARGET cloud_test_support)
  tavrinel_test(NAME cloud_upload_test LABEL cloud SOURCES upload/Upload_test.cpp
                LIBS tavrinel_upload cloud_test_support)
endif()
# The long-lived threads of the fast pace, with workers that need no network.
tavrinel_test(NAME cloud_upload_pool_test LABEL cloud SOURCES upload/UploadWorkerPool_test.cpp
              LIBS tavrinel_upload)

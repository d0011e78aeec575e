# Folder watch tests: the filter table, the settle and hand-over rules with a scripted clock and
# notifier, and real inotify over real folders.
tavrinel_test(NAME intake_watch_filter_test LABEL intake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch/WatchedFileFilter_test.cpp LIBS tavrinel_watch)
tavrinel_test(NAME intake_directory_watcher_test LABEL intake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch/DirectoryWatcher_test.cpp LIBS tavrinel_watch)
tavrinel_test(NAME intake_inotify_watch_test LABEL intake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch/InotifyWatch_test.cpp LIBS tavrinel_watch)
tavrinel_test(NAME intake_directory_watch_set_test LABEL intake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch/DirectoryWatchSet_test.cpp LIBS tavrinel_watch)

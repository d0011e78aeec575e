#!/usr/bin/env bash
# Installs what is missing, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/asan}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
JOBS=$(nproc)

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DTAVRINEL_SANITIZE=ON \
  -DTAVRINEL_WERROR="$WERROR" -DTAVRINEL_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The thread and queue classes, and the study database shared by threads, also run under
# ThreadSanitizer, in a build of their own. That build has no Qt (TAVRINEL_UI=OFF), so it also
# builds the agent without windows: headless only, and a windowed start says so (exit 8).
if [ "${TAVRINEL_SKIP_TSAN:-}" != "1" ]; then
  TSAN_DIR=${TSAN_DIR:-build/tsan}
  TSAN_TESTS=(halvane_Threads_test halvane_MsgQueue_test halvane_MsgQueueThread_test
              store_sqlite_test store_recording_test store_ordwell_test)
  cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DTAVRINEL_TSAN=ON -DTAVRINEL_UI=OFF \
    -DTAVRINEL_WERROR="$WERROR" >/dev/null
  cmake --build "$TSAN_DIR" -j"$JOBS" --target "${TSAN_TESTS[@]}" TavrinelEx
  for t in "${TSAN_TESTS[@]}"; do
    echo "ThreadSanitizer: $t"
    TSAN_OPTIONS="halt_on_error=1" "$TSAN_DIR/bin/$t" --gtest_brief=1
  done
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$TSAN_DIR/bin/TavrinelEx" \
    2>/dev/null || status=$?
  if [ "$status" != 8 ]; then
    echo "TavrinelEx without windows: a windowed start ended with $status, not 8" >&2
    exit 1
  fi
  echo "TavrinelEx without windows: built; a windowed start says so"
fi

# One more test than cores: the end-to-end tests spend most of their time waiting.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$((JOBS + 1))" "$@"

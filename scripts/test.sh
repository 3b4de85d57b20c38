#!/usr/bin/env bash
# Installs dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test without a display, the print test beside a CUPS
# scheduler of its own, the receipt database's tests beside a PostgreSQL
# server of their own (started and stopped by ctest, scripts/with-postgres.sh);
# then runs each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DTILLSCRIBE_SANITIZE=ON -DTILLSCRIBE_BUILD_TESTS=ON
cmake --build build-tests -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Here the print test must print: without a scheduler it fails, not skips.
export TILLSCRIBE_PRINT_TEST=required
# So must the database tests: without PostgreSQL's server they fail, not skip.
export TILLSCRIBE_DATABASE_TEST=required
bash scripts/with-cups.sh build-tests/cups \
    ctest --test-dir build-tests --output-on-failure -j"$(nproc)" --timeout 300
# Each fuzz target for a short while, from its seed corpus: a regression shows.
bash scripts/fuzz.sh 20

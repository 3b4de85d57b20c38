#!/usr/bin/env bash
# tillscribe-cli search beside rg -inF and grep -inF over JOURNALS journals
# of 700 KB (a rare and a frequent text, output to a file, ROUNDS rounds in
# turn), the peak memory of each on one line of LONG_LINE_MB MB, and each
# wide scan (AVX2, SSE2, bytewise) in turn on one thread.
# Needs ripgrep (bash scripts/install-deps.sh --bench); the programs do not.
#
#   bash bench/search-vs-ripgrep.sh [JOURNALS [ROUNDS [LONG_LINE_MB]]]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
if ! command -v rg >/dev/null; then
    echo "search-vs-ripgrep: ripgrep is not installed (bash scripts/install-deps.sh --bench)"
    exit 1
fi
bench_build search-vs-ripgrep
"$build/bench/search-vs-ripgrep" "$@"

#!/usr/bin/env bash
# The find-all report of 10,000 entries made into a PDF (in a temporary
# folder): pages per second, three runs.
#
#   bash bench/report-pdf.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_build report-pdf
for _ in 1 2 3; do "$build/bench/report-pdf" 10000 2>/dev/null; done

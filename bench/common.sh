# Shared by the bench/*.sh scripts (sourced, from the top of the checkout).
#
#   bench_build TARGET...      builds the targets into build/, or the folder
#                              BENCH_BUILD names (configured as scripts/run.sh
#                              does when it is not yet)
#   ms=$(elapsed_ms CMD...)    wall milliseconds of one run, output dropped
#   summary LABEL MS...        "min X ms, median Y ms over N runs"
#   median MS...               the median alone

build=${BENCH_BUILD:-build}

bench_build() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLSCRIBE_BUILD_TESTS=OFF >/dev/null
    else
        cmake -S . -B "$build" >/dev/null # a target added since is known
    fi
    cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
    local type
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    if grep -q '^TILLSCRIBE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
        type="$type, SANITIZED"
    fi
    echo "build: $build ($type), $(nproc) cores"
}

elapsed_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

summary() {
    local label=$1
    shift
    local min
    min=$(printf '%s\n' "$@" | sort -n | head -n 1)
    printf '%-24s min %6s ms, median %6s ms over %d runs\n' "$label" "$min" "$(median "$@")" $#
}

#!/usr/bin/env bash
# Installs what building and running Tillscribe needs (Debian, as root).
#
#   bash scripts/install-deps.sh           # to build and run the programs
#   bash scripts/install-deps.sh --tests   # also to run every test and fuzz target (PostgreSQL's
#                                          # server for the receipt database's tests)
#   bash scripts/install-deps.sh --bench   # also what the benchmarks compare with (ripgrep, sqlite3)
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-serialport-dev libgl-dev
    libarchive-dev zlib1g-dev libsodium-dev libsqlite3-dev libpcre2-dev libpq-dev
)
if [ "${1:-}" = --tests ]; then
    packages+=(
        libgtest-dev googletest ser2net
        socat xvfb xauth poppler-utils fonts-liberation desktop-file-utils dpkg-dev systemd
        lintian man-db appstream bash-completion
        cups cups-client cups-bsd printer-driver-cups-pdf
        postgresql
        clang libclang-rt-dev
    )
fi
if [ "${1:-}" = --bench ]; then
    packages+=(ripgrep sqlite3)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

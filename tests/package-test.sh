#!/usr/bin/env bash
# The Debian package: it builds, lists the programs, the desktop entry, the
# capture unit (where Debian keeps units), the manual pages, the completion and
# the AppStream file but not Tillsetup, recommends cups-client, passes lintian
# without an error or a warning; its manual pages render without a warning and
# name every option the programs' --help names, its metainfo validates, its
# completion completes, and tillscribe-cli filter (and every command's
# --version) runs from a temporary root it is unpacked into.
#
#   bash tests/package-test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
for program in lintian man appstreamcli; do
    command -v $program >/dev/null || fail "$program is missing: run scripts/install-deps.sh --tests"
done
[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is missing: run scripts/install-deps.sh --tests"

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/tillscribe_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/tillscribe ./usr/bin/tillscribe-cli \
    ./usr/lib/tillscribe/capture ./usr/lib/tillscribe/filter ./usr/lib/tillscribe/receipts ./usr/lib/tillscribe/seal \
    ./usr/lib/tillscribe/search ./usr/lib/tillscribe/simulate ./usr/lib/tillscribe/verify \
    ./usr/share/applications/tillscribe.desktop ./usr/share/tillscribe/TILLSCRIBE.html \
    ./usr/share/icons/hicolor/scalable/apps/tillscribe.svg \
    "./$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)/tillscribe-capture@.service" \
    "./$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)/tillscribe-capture-net@.service" \
    ./usr/share/man/man1/tillscribe.1.gz ./usr/share/man/man1/tillscribe-cli.1.gz \
    ./usr/share/bash-completion/completions/tillscribe-cli \
    ./usr/share/metainfo/com.example.tillscribe.metainfo.xml \
    ./usr/share/doc/tillscribe/copyright ./usr/share/doc/tillscribe/changelog.gz; do
    grep -qxF "${path/.\/\//./}" <<<"$contents" || fail "missing from the package: $path"
done
# Tillsetup needs its files.1 beside it: it travels in the distribution only.
if grep -qi 'tillsetup' <<<"$contents"; then fail "Tillsetup is in the package"; fi
dpkg-deb -f "$deb" Depends | grep -q libqt6core6 || fail "dependencies not computed"
# Printing goes through lp.
dpkg-deb -f "$deb" Recommends | grep -qw cups-client || fail "cups-client not recommended"
dpkg-deb -f "$deb" Version | grep -qx '1.1.0.10' || fail "wrong version"

# Debian's own checks: no error, no warning (information tags are allowed).
status=0
report=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || status=$?
report=$(grep -v 'running with root privileges' <<<"$report" || true)
if [ $status -ne 0 ] || grep -q '^[EW]: ' <<<"$report"; then fail "lintian (status $status): $report"; fi

dpkg -x "$deb" "$work/root"
root=$work/root
desktop-file-validate "$root/usr/share/applications/tillscribe.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.example.tillscribe.metainfo.xml" >"$work/as" 2>&1 \
    || fail "appstreamcli: $(cat "$work/as")"

export ASAN_OPTIONS=detect_leaks=0
# The manual pages render, without a warning from man or groff, and say
# every option that --help says.
for page in tillscribe tillscribe-cli; do
    file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page.1: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$file" 2>/dev/null >"$work/$page.txt"
    grep -q "^NAME" "$work/$page.txt" || fail "$page.1 does not render: $(head -5 "$work/$page.txt")"
done
for command in "" capture filter simulate search receipts index; do
    for option in $("$root/usr/bin/tillscribe-cli" $command --help | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p'); do
        grep -q -- "$option" "$work/tillscribe-cli.txt" || fail "tillscribe-cli.1 lacks $command $option"
    done
done
grep -q -- "--silence-alarm MINUTES" "$work/tillscribe-cli.txt" || fail "tillscribe-cli.1 lacks --silence-alarm"
grep -q "Exit status: 0 closed in order" "$work/tillscribe.txt" || fail "tillscribe.1 lacks the exit statuses"

# The completion: commands, options, models, present COM ports and modems,
# nothing of modems.ini run as commands.
home=$work/home
mkdir -p "$home/.config/tillscribe" "$home/.wine/dosdevices"
printf '[Office modem]\r\nPort=COM3\r\n[$(touch %s/ran)]\n  [Back room]\n' "$home" >"$home/.config/tillscribe/modems.ini"
ln -s /dev/null "$home/.wine/dosdevices/com7"
ln -s "$home/gone" "$home/.wine/dosdevices/com1"
models=$("$root/usr/bin/tillscribe-cli" filter --help | tr -s ' ,\n' '\n' | grep -E '^[A-Z]+-[0-9]' | sort | tr '\n' ' ')
HOME=$home WINEPREFIX=$home/.wine PATH=$root/usr/bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    unset XDG_CONFIG_HOME
    fails=0
    check() {  # WANT WORDS...: the last word is the one completed
        local want=$1
        shift
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _tillscribe_cli
        local got
        got=$(printf "<%s>" "${COMPREPLY[@]}")
        [ "$got" = "$want" ] || { echo "completion of [$*]: $got, not $want"; fails=1; }
    }
    check "<capture><filter><simulate><search><receipts><index><--help><--version>" tillscribe-cli ""
    check "<simulate><search>" tillscribe-cli s
    check "<--device><--model><--dir><--phone><--tick><--db><--register><--silence-alarm><--on-exception><--help><--version>" tillscribe-cli capture --
    check "<--as><--serve><--out><--loop><--rate><--receipts><--day><--help>" tillscribe-cli --version simulate --model=ER-650 --
    check "<SPS-1000><SPS-2000>" tillscribe-cli capture --model SP
    check "<SPS-1000><SPS-2000>" tillscribe-cli filter --model=SPS
    check "<Direct to COM7><Office modem><\$(touch $HOME/ran)><Back room>" tillscribe-cli capture --device ""
    check "<Direct to COM7>" tillscribe-cli capture --device "\"Dir"
    check "<Office modem>" tillscribe-cli capture --device "Office\\ "
    check "<COM4><COM40><COM41><COM42><COM43><COM44><COM45><COM46><COM47><COM48><COM49>" tillscribe-cli simulate --as COM4
    check "<>" tillscribe-cli capture --tick ""
    models=$(printf "%s\n" $_tillscribe_cli_models | sort | tr "\n" " ")
    [ "$models" = "$2" ] || { echo "completion models: $models; the program: $2"; fails=1; }
    exit $fails
' completion "$root/usr/share/bash-completion/completions/tillscribe-cli" "$models" || fail "completion failed"
[ ! -e "$home/ran" ] || fail "completion ran a command from modems.ini"

got=$(printf 'AB\033xyziCD\nNo.\n' | "$root/usr/bin/tillscribe-cli" filter --model ER-650 | od -An -c | tr -s ' ')
want=$(printf 'ABCD\r\nNo.\r\n\r\n' | od -An -c | tr -s ' ')
[ "$got" = "$want" ] || fail "filter from the package gave: $got"
# Every command's program is found beside bin/ of the root it lies in.
for command in capture filter simulate search receipts seal verify; do
    got=$("$root/usr/bin/tillscribe-cli" $command --version 2>&1) || fail "$command from the package: $got"
    [ "$got" = "tillscribe-cli $command 1.1.0.10" ] || fail "$command from the package gave: $got"
done
echo "package ok: $(basename "$deb"); lintian: no error, no warning"

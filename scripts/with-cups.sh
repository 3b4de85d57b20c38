#!/usr/bin/env bash
# Runs a command beside a CUPS scheduler of its own, with a PDF queue
# "TillscribePDF", so that the print test prints for real (as root).
#
#   bash scripts/with-cups.sh DIR COMMAND [ARGS...]
#
# The scheduler runs in the foreground as a child of this script, with its
# configuration, spool and logs under DIR (made afresh) and a
# socket of its own: a scheduler of the system, running or not, plays no
# part. COMMAND sees CUPS_SERVER (the socket, for lp and lpstat). cups-pdf
# writes the PDFs where /etc/cups/cups-pdf.conf says ("Out"; on Debian the
# PDF folder in the home of the job's owner). The scheduler is stopped when
# COMMAND ends, and the exit status is COMMAND's. Without a scheduler this
# says why and exits with 1 before running anything.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: with-cups.sh DIR COMMAND [ARGS...]" >&2
    exit 2
fi
dir=$(realpath -m "$1")
shift

fail() {
    echo "with-cups: $*" >&2
    [ -s "$dir/log/error_log" ] && tail -n 20 "$dir/log/error_log" >&2
    exit 1
}

for tool in cupsd lpadmin lpstat lp; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (bash scripts/install-deps.sh --tests)"
done
[ -x /usr/lib/cups/backend/cups-pdf ] || fail "the cups-pdf backend is not installed"
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[ -r "$ppd" ] || fail "$ppd is missing"

rm -rf "$dir"
mkdir -p "$dir/etc" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" || fail "cannot make $dir"
# The filters run as the lp user: they must reach the spool.
chmod 755 "$dir" "$dir/spool"

socket=$dir/cups.sock
cat >"$dir/etc/cupsd.conf" <<EOF
LogLevel warn
Listen $socket
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
SystemGroup root
FileDevice No
EOF

cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" 2>>"$dir/log/error_log" &
scheduler=$!
stop() {
    kill "$scheduler" 2>/dev/null && wait "$scheduler" 2>/dev/null
}
trap stop EXIT
trap 'exit 130' INT TERM

export CUPS_SERVER=$socket
# Up when it answers on its socket.
up=
for _ in $(seq 300); do
    kill -0 "$scheduler" 2>/dev/null || fail "cupsd ended at start"
    if [ -S "$socket" ] && lpstat -r >/dev/null 2>&1; then
        up=1
        break
    fi
    sleep 0.1
done
[ -n "$up" ] || fail "cupsd does not answer on $socket"

added=
for _ in 1 2 3 4 5; do
    if lpadmin -p TillscribePDF -v cups-pdf:/ -E -P "$ppd" 2>>"$dir/log/lpadmin" \
        && lpstat -p TillscribePDF >/dev/null 2>&1; then
        added=1
        break
    fi
    sleep 1
done
[ -n "$added" ] || { cat "$dir/log/lpadmin" >&2; fail "cannot add the PDF queue"; }

echo "with-cups: printing to TillscribePDF through $socket"
"$@"

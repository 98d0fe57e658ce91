#!/usr/bin/env bash
# The main job for real: starts a loopback FTP server (vsftpd) serving an empty folder, runs the example
# script transfer_job.fscr with tarvoftp (upload a folder, list it on the server, download the .csv files
# with a pattern), checks every file with cmp and shows the job's log.
#   bash examples/run-demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run-demo.sh BUILD_DIR}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
tarvoftp="$build/consolesource/tarvoftp"
server="$build/examples/demo_ftp_server"
for p in "$tarvoftp" "$server"; do [ -x "$p" ] || { echo "not built: $p" >&2; exit 1; }; done
export TARVO_PEER_ROOT="$repo/.peers/root"   # where install-deps.sh unpacked vsftpd

work=$(mktemp -d)
cleanup() {
  # The server stops (and removes the folder it served) on SIGTERM.
  [ -n "${SERVER_PID:-}" ] && { kill -TERM "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

echo "== start a loopback FTP server (vsftpd) serving an empty folder"
coproc SERVER { exec "$server" 2>&1; }  # exec: SERVER_PID is the server itself
declare -A srv
while read -r line <&"${SERVER[0]}"; do
  [ "$line" = ready ] && break
  case $line in *=*) srv[${line%%=*}]=${line#*=} ;; *) echo "$line" >&2 ;; esac
done
[ -n "${srv[port]:-}" ] || { echo "the demo server did not start" >&2; exit 1; }
echo "server: ftp://127.0.0.1:${srv[port]}  user ${srv[user]}  serving ${srv[root]}"

echo "== local files to send"
mkdir -p "$work/outbox"
printf 'month,total\njanuary,1200\n' > "$work/outbox/january.csv"
printf 'month,total\nfebruary,1350\n' > "$work/outbox/february.csv"
head -c 200000 /dev/urandom | base64 > "$work/outbox/big.csv"
echo "not a report" > "$work/outbox/notes.txt"
ls -l "$work/outbox"

echo "== tarvoftp -script examples/transfer_job.fscr"
status=0
(cd "$work" && FTP_PASSWORD=${srv[password]} "$tarvoftp" -script "$repo/examples/transfer_job.fscr" \
    -set FTP_HOST=127.0.0.1 -set "FTP_PORT=${srv[port]}" \
    -set "FTP_USER=${srv[user]}" \
    -log job.log) || status=$?
echo "tarvoftp exit code: $status"
echo "== job.log"
cat "$work/job.log"

echo "== check"
check() { local what=$1; shift; if "$@"; then echo "ok:     $what"; else echo "FAILED: $what"; status=1; fi; }
for f in january.csv february.csv big.csv notes.txt; do
  check "uploaded $f is the same as the local file" cmp -s "$work/outbox/$f" "${srv[root]}/reports/$f"
done
for f in january.csv february.csv big.csv; do
  check "downloaded $f is the same as the local file" cmp -s "$work/outbox/$f" "$work/inbox/$f"
done
check "notes.txt was not downloaded (it does not match *.csv)" test ! -e "$work/inbox/notes.txt"
[ $status -eq 0 ] && echo "demo finished: all checks passed"
exit $status

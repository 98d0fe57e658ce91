#!/usr/bin/env bash
# Runs the example against a real file and checks it with the system's own tools.
#   bash examples/run-demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run-demo.sh BUILD_DIR}
program="$build/examples/protect_and_hash"
[ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/sample.bin"
head -c 5000000 /dev/urandom > "$file"

echo "== protect a password and read it back; hash a 5 MB file"
out=$("$program" "s3cret pass" "$file")
echo "$out"

crc=$(awk '$1 == "CRC32" {print $2}' <<<"$out")
md5=$(awk '$1 == "MD5" {print $2}' <<<"$out")
sha1=$(awk '$1 == "SHA1" {print $2}' <<<"$out")
# gzip's trailer holds the CRC-32 of the data (little-endian, 8 bytes from the end).
gzip_crc=$(gzip -c -n -1 "$file" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n' | sed 's/^0*//')

echo "== the same file by md5sum, sha1sum and gzip"
status=0
check() {  # check NAME OURS THEIRS
  if [ "$2" = "$3" ]; then echo "$1 agrees: $3"; else echo "$1 DIFFERS: ours $2, theirs $3"; status=1; fi
}
check "MD5  (md5sum) " "$md5" "$(md5sum "$file" | cut -d' ' -f1)"
check "SHA1 (sha1sum)" "$sha1" "$(sha1sum "$file" | cut -d' ' -f1)"
check "CRC32 (gzip)  " "$crc" "${gzip_crc:-0}"
grep -q "read back  matches" <<<"$out" || status=1
[ $status -eq 0 ] && echo "demo finished: all checks passed"
exit $status

#!/usr/bin/env bash
# Installs the Debian packages the build needs, and with "all" (the default) also every peer
# program the tests and benchmarks start. Safe to run again: what is present is left alone.
#   bash scripts/install-deps.sh [demo|all]
# Any step that fails says which step it was, the command and its last output lines, and the
# script exits non-zero.
set -euo pipefail

profile=${1:-all}
case $profile in demo|all) ;; *) echo "usage: install-deps.sh [demo|all]" >&2; exit 2 ;; esac

# What the build and the demo need.
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev zlib1g-dev libpcre2-dev libminizip-dev libbz2-dev librnp-dev libpam0g-dev
  libwxgtk3.2-dev openssl ca-certificates
)
# Further packages of the tests and benchmarks: compilers for fuzzing, real peers and the
# independent programs that check what the system writes.
TEST_PACKAGES=(
  clang libclang-rt-dev lld libgtest-dev
  proftpd-core proftpd-mod-crypto
  openssh-server openssh-client dropbear tinyproxy
  python3 python3-aiosmtpd python3-asyncssh python3-pyftpdlib python3-openssl
  gnupg zip unzip tar gzip curl lftp coreutils procps time tmux
  xvfb xauth xdotool x11-apps libx11-dev imagemagick openbox mono-mcs mono-runtime inotify-tools libglib2.0-dev
  systemd hyperfine
)
# vsftpd and pure-ftpd conflict with proftpd as Debian packages (all three provide
# ftp-server), so they are unpacked from their Debian packages beside the build instead.
EXTRACTED=(vsftpd pure-ftpd)

PACKAGES=("${BUILD_PACKAGES[@]}")
[ "$profile" = all ] && PACKAGES+=("${TEST_PACKAGES[@]}")

ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
PEER_ROOT="${TARVO_PEER_ROOT:-$ROOT_DIR/.peers}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

steplog=$(mktemp)
policy=/usr/sbin/policy-rc.d
made_policy=0
cleanup() {
  local status=$?
  if [ "$made_policy" = 1 ]; then $SUDO rm -f "$policy" || true; fi
  rm -f "$steplog"
  exit "$status"
}
trap cleanup EXIT

# step "WHAT" COMMAND...: runs the command with its output kept; on failure prints what failed.
step() {
  local what=$1; shift
  if ! "$@" >"$steplog" 2>&1; then
    echo "install-deps: FAILED: $what" >&2
    echo "  command: $*" >&2
    echo "  last lines of its output:" >&2
    tail -n 25 "$steplog" | sed 's/^/    /' >&2
    exit 1
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done

if [ ${#missing[@]} -gt 0 ]; then
  echo "-- installing ${#missing[@]} Debian package(s): ${missing[*]}"
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null; then
    echo "install-deps: FAILED: packages are missing and this user is not root and has no sudo" >&2
    exit 1
  fi
  # Daemons installed here are started by the tests on loopback ports of their own, never as
  # system services: keep the package scripts from starting them.
  if [ ! -e "$policy" ]; then
    step "write $policy" $SUDO sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod +x $policy"
    made_policy=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  step "apt-get update" $SUDO apt-get update
  step "apt-get install ${missing[*]}" $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  still=()
  for p in "${missing[@]}"; do installed "$p" || still+=("$p"); done
  if [ ${#still[@]} -gt 0 ]; then
    echo "install-deps: FAILED: apt-get finished but these packages are not installed: ${still[*]}" >&2
    exit 1
  fi
fi

for p in "${EXTRACTED[@]}"; do
  [ -e "$PEER_ROOT/$p.done" ] && continue
  echo "-- unpacking $p into $PEER_ROOT/root (a test peer, never started as a service)"
  mkdir -p "$PEER_ROOT/debs" "$PEER_ROOT/root"
  rm -f "$PEER_ROOT/debs/${p}"_*.deb
  if ! (cd "$PEER_ROOT/debs" && apt-get download "$p" >"$steplog" 2>&1); then
    # The package lists may be stale on a machine that had everything else installed.
    step "apt-get update (before downloading $p)" $SUDO apt-get update
    step "apt-get download $p" sh -c "cd '$PEER_ROOT/debs' && apt-get download '$p'"
  fi
  step "unpack $p" sh -c "dpkg -x '$PEER_ROOT'/debs/'${p}'_*.deb '$PEER_ROOT/root'"
  touch "$PEER_ROOT/$p.done"
done
exit 0

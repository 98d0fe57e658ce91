#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libgtest-dev libssl-dev zlib1g-dev libpcre2-dev libminizip-dev libbz2-dev
  # real peers and reference programs used by the tests and benchmarks
  openssl proftpd-core proftpd-mod-crypto
  openssh-server openssh-client dropbear tinyproxy python3-aiosmtpd
  gnupg zip unzip tar curl lftp coreutils procps time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# vsftpd and pure-ftpd conflict with proftpd as Debian packages (all three provide
# ftp-server), so they are unpacked from their Debian packages beside the build instead.
EXTRACTED=(vsftpd pure-ftpd)
PEER_ROOT="${TARVO_PEER_ROOT:-$(cd "$(dirname "$0")/.." && pwd)/.peers}"

install_extracted() {
  mkdir -p "$PEER_ROOT/debs"
  for p in "${EXTRACTED[@]}"; do
    [ -e "$PEER_ROOT/$p.done" ] && continue
    (cd "$PEER_ROOT/debs" && rm -f "${p}"_*.deb && apt-get download -qq "$p" >/dev/null 2>&1)
    dpkg -x "$PEER_ROOT"/debs/"${p}"_*.deb "$PEER_ROOT/root"
    touch "$PEER_ROOT/$p.done"
  done
}

if [ ${#missing[@]} -eq 0 ]; then
  install_extracted
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Daemons installed here are started by the tests on loopback ports of their own,
# never as system services: keep the package scripts from starting them.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  made_policy=1
fi
cleanup() { [ "$made_policy" = 1 ] && $SUDO rm -f "$policy"; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_extracted

#!/bin/sh
# Installs the Debian packages that building and testing Bravik need, when
# they are missing: build tools, GoogleTest, the FidoNet peers that the
# interoperability tests run against, and lintian for the package test. Then runs every scripts/deps.d/*.sh,
# where further needs (peers of other architectures, ...) are installed.
# Nothing is fetched when everything is in place.
set -e
cd "$(dirname "$0")/.."

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# install_missing PACKAGE...: installs those of the packages not installed.
install_missing() {
  need=""
  for p in "$@"; do
    have_pkg "$p" || need="$need $p"
  done
  [ -n "$need" ] || return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: missing$need, and there is no apt-get to install them" >&2
    return 1
  fi
  echo "install-deps: installing$need"
  if [ -z "$APT_UPDATED" ]; then
    $SUDO apt-get update -qq || true
    APT_UPDATED=1
  fi
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $need >/dev/null
}

install_missing cmake g++ make libgtest-dev python3 clang-format clang-tidy binkd crashmail strace lintian

# Each further script runs on its own, so that its "exit 0" (nothing to do)
# ends only that script.
for script in scripts/deps.d/*.sh; do
  [ -f "$script" ] || continue
  sh "$script"
done

#!/bin/sh
# Installs the Debian packages that building and testing Bravik need, when
# they are missing: build tools, GoogleTest, and the FidoNet peers that the
# interoperability tests run against.
set -e
need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in cmake g++ make libgtest-dev binkd crashmail clang libclang-rt-14-dev; do
  have_pkg "$p" || need="$need $p"
done
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
if [ -n "$need" ]; then
  echo "install-deps: installing$need"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq $need >/dev/null
fi

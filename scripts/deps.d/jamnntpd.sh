#!/bin/sh
# jamnntpd, the NNTP server the JAM interoperability tests read our bases
# through. The 64-bit Debian build reads JAM index records with the wrong
# record size (it shows every second message of a correct base), so the i386
# build is installed. Does nothing when it is already there.
set -e
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
have_pkg jamnntpd:i386 && exit 0
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "install-deps: installing jamnntpd:i386"
$SUDO apt-get update -qq || true
# A 64-bit jamnntpd would be in the way of the i386 one. Without its
# recommendations: they would swap the installed crashmail for its i386 build.
if have_pkg jamnntpd:amd64; then $SUDO apt-get remove -y -qq jamnntpd:amd64 >/dev/null; fi
$SUDO apt-get install -y -qq --no-install-recommends jamnntpd:i386 >/dev/null

#!/bin/sh
# Builds the Debian package of a build directory with CPack, lists its
# contents, installs it into a scratch root with dpkg, runs the installed
# program, removes the package again and checks that nothing is left behind.
# Also installs with `cmake --install` under a chosen prefix. Where lintian
# and systemd-analyze are installed, the package must pass lintian without
# an error or a warning, and the service must be hardened to an exposure
# of 2.0 or less.
# Usage: package-test.sh <build directory>
# Exit status 77 (skipped) when the Debian tools are missing.
set -eu
build=$(realpath "$1")
for tool in cpack dpkg-deb dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bravik-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# 1. Build the package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/bravik_*.deb)
echo "package: $(basename "$deb")"

# 2. List its contents.
dpkg-deb -c "$deb" | tee "$work/contents"
for f in ./usr/bin/bravik ./usr/bin/bravik-msg ./usr/share/man/man1/bravik.1.gz ./usr/share/doc/bravik/bravik.md \
         ./usr/share/man/man1/bravik-msg.1.gz ./usr/share/doc/bravik/README.md ./usr/share/doc/bravik/report.err \
         ./usr/share/doc/bravik/copyright ./usr/share/doc/bravik/changelog.Debian.gz \
         ./usr/share/doc/bravik/examples/demo/bravik.cfg ./etc/ftn/bravik.cfg ./etc/logrotate.d/bravik \
         ./usr/lib/systemd/system/bravik.service ./usr/lib/systemd/system/bravik.timer \
         ./usr/lib/systemd/system/bravik.path \
         ./var/spool/ftn/netmail/ ./var/spool/ftn/outb/ ./var/spool/ftn/inb/ ./var/log/ftn/; do
  grep -q " $f\$" "$work/contents" || fail "$f is not in the package"
done
for example in "$(dirname "$0")"/../examples/*/; do
  name=$(basename "$example")
  grep -q " ./usr/share/doc/bravik/examples/$name/\$" "$work/contents" ||
    fail "example $name is not in the package"
done
dpkg-deb -f "$deb" Package Version Depends
[ "$(dpkg-deb -f "$deb" Package)" = bravik ] || fail "package name"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/ftn/bravik.cfg "$work/control/conffiles" || fail "the sample configuration is not a conffile"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "adduser, which postinst runs, is not in Depends"
# The packet passwords: the installed configuration is made 0640 root:ftn.
grep -q 'chown root:ftn "$cfg"' "$work/control/postinst" && grep -q 'chmod 0640 "$cfg"' "$work/control/postinst" ||
  fail "postinst does not keep /etc/ftn/bravik.cfg from other users"
if command -v lintian >/dev/null 2>&1; then
  # Only the errors and warnings count (lintian's default level).
  lintian "$deb" >"$work/lintian" 2>&1 || true
  if grep -E '^[EW]: ' "$work/lintian"; then fail "lintian"; fi
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed: the package is not checked with it"
fi

# 3. Install into a scratch root, run the program and the sample
# configuration's check, read the man page.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The maintainer scripts run outside the root, with DPKG_ROOT naming it.
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null "$@"; }
dpkg_root -i "$deb" >/dev/null 2>"$work/dpkg.err" || { cat "$work/dpkg.err"; fail "dpkg -i"; }
"$root/usr/bin/bravik" -h >"$work/usage" || fail "installed bravik -h"
grep -q 'Syntax: Bravik' "$work/usage" || fail "usage text of the installed program"
# The sample configuration checks clean against the package's directories
# (its absolute paths moved into the scratch root).
sed "s|/var/|$root/var/|g" "$root/etc/ftn/bravik.cfg" >"$work/sample.cfg"
"$root/usr/bin/bravik" --check -c "$work/sample.cfg" >"$work/check" 2>&1 || { cat "$work/check"; fail "bravik --check with the sample"; }
grep -q '^All is well\.$' "$work/check" || { cat "$work/check"; fail "summary of --check"; }
units="$root/usr/lib/systemd/system"
grep -q '^User=ftn$' "$units/bravik.service" || fail "the service runs as ftn"
grep -q '^ExecStart=/usr/bin/bravik -q ' "$units/bravik.service" || fail "the service's runs are quiet"
grep -q '^OnUnitActiveSec=' "$units/bravik.timer" || fail "the timer's interval"
grep -q '^Unit=bravik.service$' "$units/bravik.path" || fail "the path unit starts the service"
if command -v systemd-analyze >/dev/null 2>&1 && systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
  # --threshold is on the scale of 0 to 100: 20 is an exposure of 2.0.
  systemd-analyze security --offline=yes --threshold=20 "$units/bravik.service" >"$work/security" 2>&1 ||
    { cat "$work/security"; fail "systemd-analyze security: the service is exposed above 2.0"; }
  tail -1 "$work/security"
fi
if command -v python3 >/dev/null 2>&1; then
  "$root/usr/bin/bravik-msg" "$root/var/spool/ftn/netmail/1.msg" --from A 2:9999/9999 --to B 2:9999/1 \
    --subject s --text t >/dev/null || fail "bravik-msg"
  "$root/usr/bin/bravik" --list "$root/var/spool/ftn/netmail" | grep -q '"B" 2:9999/1' || fail "the message of bravik-msg"
  if "$root/usr/bin/bravik-msg" "$root/var/spool/ftn/netmail/1.msg" --from A 2:9999/9999 --to C 2:9999/1 \
      2>/dev/null; then
    fail "bravik-msg overwrote a message"
  fi
  rm "$root/var/spool/ftn/netmail/1.msg"
fi
if command -v groff >/dev/null 2>&1; then
  for page in bravik bravik-msg; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | groff -man -ww -z 2>"$work/groff.err"
    [ ! -s "$work/groff.err" ] || { cat "$work/groff.err"; fail "warnings of the man page $page.1"; }
  done
fi

# 4. Remove it: no file of the package may stay, and purging takes the
# logs the runs wrote; the mail in the spool stays.
for f in bravik.log bravik.log.1 bravik.log.2.gz bravik.log.lastrun traffic.log traffic.log.1; do
  : >"$root/var/log/ftn/$f"
done
mkdir -p "$root/var/log/ftn/bravik-state"
: >"$root/var/spool/ftn/netmail/7.msg"
dpkg_root -P bravik >/dev/null 2>"$work/dpkg.err" || { cat "$work/dpkg.err"; fail "dpkg -P"; }
[ ! -e "$root/var/log/ftn" ] || fail "purge left $(ls -A "$root/var/log/ftn") in /var/log/ftn"
[ -e "$root/var/spool/ftn/netmail/7.msg" ] || fail "purge removed mail from the spool"
rm "$root/var/spool/ftn/netmail/7.msg"
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "left after removal: $left"
[ ! -e "$root/usr/share/doc/bravik" ] || fail "documentation directory left after removal"

# 5. cmake --install under another prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install"
for f in bin/bravik share/man/man1/bravik.1.gz share/doc/bravik/bravik.md share/doc/bravik/examples/demo/bravik.cfg; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
echo "package test passed"

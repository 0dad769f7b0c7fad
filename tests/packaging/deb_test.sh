#!/usr/bin/env bash
# The Debian packages installed into a scratch root with dpkg --root (maintainer scripts run
# chrootless, with DPKG_ROOT): files, shared-library dependencies, the quorrin group, the
# expander's user, groups and udev rule, the enabled units and their privileges, the bus
# files, the conflict between the two builds, purge, and the installed units accepted by
# systemd-analyze.
# Usage: deb_test.sh SOURCE_DIR DEB_DIR
set -uo pipefail
src=$1 debs=$2
. "$src/tests/packaging/checks.sh"

arch=$(dpkg --print-architecture)
common=$(ls "$debs"/qn-hid-common_*_all.deb 2>/dev/null)
server=$(ls "$debs"/qn-hid-server_*_"$arch".deb 2>/dev/null)
expander=$(ls "$debs"/qn-hid-server-expander_*_"$arch".deb 2>/dev/null)
if [ -z "$common" ] || [ -z "$server" ]; then
  echo "FAIL: no packages in $debs (the packaging build test makes them)"
  exit 1
fi

scratch=$(mktemp -d /tmp/qn-deb-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# dpkg as root, or under fakeroot for an ordinary user; depends are those of the host.
dpkg_in() {
  local root=$1
  shift
  local as=()
  [ "$(id -u)" -eq 0 ] || as=(fakeroot)
  # dpkg looks for ldconfig and start-stop-daemon, which live off an ordinary user's PATH.
  PATH="$PATH:/usr/sbin:/sbin" "${as[@]}" dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root \
    --log=/dev/null "$@"
}
new_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/etc"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}

# Dependencies come from the linked shared libraries.
deps=$(dpkg-deb -f "$server" Depends)
for lib in libgpiod2 libdbus-c++-1-0v5 libstdc++6 libc6 qn-hid-common; do
  if grep -q "\b$lib\b" <<<"$deps"; then pass "qn-hid-server depends on $lib"; else fail "qn-hid-server Depends lacks $lib: $deps"; fi
done
if [ -n "$expander" ]; then
  deps=$(dpkg-deb -f "$expander" Depends)
  for lib in libdbus-c++-1-0v5 qn-hid-common; do
    if grep -q "\b$lib\b" <<<"$deps"; then pass "expander depends on $lib"; else fail "expander Depends lacks $lib: $deps"; fi
  done
  # The expander build links no DMA engine and no host library of the Pi.
  if grep -q "bcm_host" <<<"$deps"; then fail "expander depends on bcm_host: $deps"; fi
fi

echo "==== install qn-hid-common and qn-hid-server"
root="$scratch/gpio"
new_root "$root"
if ! dpkg_in "$root" -i "$common" "$server" >"$scratch/dpkg.log" 2>&1; then
  cat "$scratch/dpkg.log"
  fail "dpkg -i qn-hid-common qn-hid-server"
fi
expect_file "$root" /usr/sbin/qn-hid-server
expect_file "$root" /usr/share/man/man8/qn-hid-server.8.gz
expect_file "$root" /usr/share/doc/qn-hid-server/copyright
check_unit "$root" /lib/systemd/system qn-hid-server /usr/sbin qn-hid-server-expander
check_activation "$root" qn-hid-server
check_bus_files "$root" "$src"
expect_file "$root" /usr/lib/sysusers.d/qn-hid-server.conf
if grep -q '^quorrin:' "$root/etc/group" 2>/dev/null; then
  pass "the postinst created the group quorrin"
else
  fail "no group quorrin in the installed root's /etc/group"
fi
expect_file "$root" /etc/systemd/system/multi-user.target.wants/qn-hid-server.service

check_privileges "$root" /lib/systemd/system

with_host_units "$root"
analyze_unit "$root" /lib/systemd/system qn-hid-server

if [ -n "$expander" ]; then
  echo "==== the two builds conflict"
  # dpkg refuses the second build or removes the first; either way one build stays.
  dpkg_in "$root" -i "$expander" >"$scratch/conflict.log" 2>&1 || true
  if dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}\n' qn-hid-server 2>/dev/null |
     grep -q "ok installed" &&
     dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}\n' qn-hid-server-expander 2>/dev/null |
     grep -q "ok installed"; then
    fail "both builds are installed at once"
  else
    pass "only one build is installed"
  fi

  echo "==== install qn-hid-server-expander alone"
  root="$scratch/expander"
  new_root "$root"
  if ! dpkg_in "$root" -i "$common" "$expander" >"$scratch/dpkg.log" 2>&1; then
    cat "$scratch/dpkg.log"
    fail "dpkg -i qn-hid-common qn-hid-server-expander"
  fi
  expect_file "$root" /usr/sbin/qn-hid-server-expander
  expect_file "$root" /usr/share/man/man8/qn-hid-server-expander.8.gz
  check_unit "$root" /lib/systemd/system qn-hid-server-expander /usr/sbin qn-hid-server
  check_activation "$root" qn-hid-server-expander
  expect_file "$root" /etc/systemd/system/multi-user.target.wants/qn-hid-server-expander.service
  expect_file "$root" /usr/lib/sysusers.d/qn-hid-server-expander.conf
  check_privileges "$root" /lib/systemd/system
  check_expander_identity "$root"
  with_host_units "$root"
  analyze_unit "$root" /lib/systemd/system qn-hid-server-expander
fi

echo "==== purge"
root="$scratch/gpio"
if ! dpkg_in "$root" --purge qn-hid-server qn-hid-server-expander qn-hid-common >"$scratch/purge.log" 2>&1; then
  cat "$scratch/purge.log"
  fail "dpkg --purge"
fi
left=$(find "$root/etc/systemd" "$root/usr/sbin" "$root/usr/share/dbus-1" -name '*qn-hid*' -o -name "$bus_name*" 2>/dev/null)
if [ -n "$left" ]; then fail "left after purge: $left"; else pass "purge leaves no unit, program or bus file"; fi
finish

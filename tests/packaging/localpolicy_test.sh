#!/usr/bin/env bash
# A local policy file under /etc/dbus-1/system.d changes who may call the HID service and
# outlives a reinstall of the packages, while an edit of the packaged policy does not. The
# packages go into a scratch root with dpkg --root; a bus daemon runs the host's system-bus
# configuration (deny by default) with its policy directories moved into that root, and a
# stand-in serves the name. The caller is the packaged qn-hidctl.
# Usage: localpolicy_test.sh SOURCE_DIR DEB_DIR STAND_IN
set -uo pipefail
src=$1 debs=$2 stand_in=$3
. "$src/tests/packaging/checks.sh"

arch=$(dpkg --print-architecture)
common=$(ls "$debs"/qn-hid-common_*_all.deb 2>/dev/null)
hidctl=$(ls "$debs"/qn-hidctl_*_"$arch".deb 2>/dev/null)
if [ -z "$common" ] || [ -z "$hidctl" ]; then
  echo "FAIL: no qn-hid-common or qn-hidctl package in $debs (the packaging build test makes them)"
  exit 1
fi
host_conf=/usr/share/dbus-1/system.conf
if [ ! -f "$host_conf" ]; then
  echo "skip: no $host_conf (package dbus-system-bus-common): nothing says how the system bus reads its policy"
  exit 0
fi

# Readable by nobody, who calls from inside it when the test runs as root.
scratch=$(mktemp -d /tmp/qn-localpolicy-test.XXXXXX)
chmod 755 "$scratch"
bus_pid="" stand_in_pid=""
cleanup() {
  [ -z "$stand_in_pid" ] || kill "$stand_in_pid" 2>/dev/null
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg as root, or under fakeroot for an ordinary user (as deb_test.sh installs).
dpkg_in() {
  local root=$1
  shift
  local as=()
  [ "$(id -u)" -eq 0 ] || as=(fakeroot)
  PATH="$PATH:/usr/sbin:/sbin" "${as[@]}" dpkg --root="$root" --force-script-chrootless \
    --force-depends --force-not-root --log=/dev/null "$@"
}
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
install_packages() {
  if dpkg_in "$root" -i "$common" "$hidctl" >"$scratch/dpkg.log" 2>&1; then
    pass "$1"
  else
    cat "$scratch/dpkg.log"
    fail "$1"
    finish
  fi
  chmod -R a+rX "$root"
}
install_packages "dpkg -i qn-hid-common qn-hidctl"

# The host's system bus configuration, reading its policy directories from the scratch root
# in the same order: the packages' /usr/share/dbus-1/system.d, then the local /etc one.
mkdir -p "$scratch/bus"
conf="$scratch/bus/system.conf"
sed -e '/<user>/d' -e '/<fork\/>/d' -e '/<pidfile>/d' -e '/<syslog\/>/d' -e '/<servicehelper>/d' \
    -e '/<standard_system_servicedirs\/>/d' -e '/<include .*<\/include>/d' \
    -e "s#<listen>.*</listen>#<listen>unix:path=$scratch/bus/socket</listen>#" \
    -e "s#<includedir>system.d</includedir>#<includedir>$root/usr/share/dbus-1/system.d</includedir>#" \
    -e "s#<includedir>/etc/dbus-1/system.d</includedir>#<includedir>$root/etc/dbus-1/system.d</includedir>#" \
    "$host_conf" >"$conf"
if [ "$(grep -c "<includedir>$root/" "$conf")" -ne 2 ]; then
  echo "FAIL: $host_conf does not read system.d and /etc/dbus-1/system.d as expected"
  exit 1
fi
# Only root may own the name by the packaged policy; an ordinary user running the test may
# own it too on this bus (who may call is what is checked).
if [ "$(id -u)" -ne 0 ]; then
  sed -i "s#</busconfig>#<policy user=\"$(id -un)\"><allow own=\"$bus_name\"/></policy></busconfig>#" "$conf"
fi
address="unix:path=$scratch/bus/socket"
dbus-daemon --config-file="$conf" --nofork --nopidfile 2>"$scratch/bus/log" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$scratch/bus/socket" ] && break; sleep 0.05; done
[ -S "$scratch/bus/socket" ] || { cat "$scratch/bus/log"; fail "the bus daemon did not start"; finish; }

DBUS_SYSTEM_BUS_ADDRESS="$address" "$stand_in" 1 1 >/dev/null 2>"$scratch/stand-in.log" &
stand_in_pid=$!
for _ in $(seq 100); do
  busctl --address="$address" status "$bus_name" >/dev/null 2>&1 && break
  sleep 0.05
done
busctl --address="$address" status "$bus_name" >/dev/null 2>&1 ||
  { cat "$scratch/stand-in.log"; fail "nobody serves $bus_name"; finish; }

# The caller: nobody in the group nogroup when the test runs as root (root may always call),
# else this user in its primary group. The local file lets that group call.
if [ "$(id -u)" -eq 0 ]; then
  as_caller=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  group=nogroup
else
  as_caller=()
  group=$(id -gn)
fi
call() {
  "${as_caller[@]}" "$root/usr/bin/qn-hidctl" --address "$address" clear 2>"$scratch/call.err"
}
reload() {
  busctl --address="$address" call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    ReloadConfig >/dev/null || fail "the bus did not reload its configuration"
}
expect_call() {
  local want=$1 what=$2 got
  call
  got=$?
  if [ "$got" -eq "$want" ]; then pass "$what (status $got)"; else fail "$what: status $got, not $want: $(cat "$scratch/call.err")"; fi
}

policy="$root/usr/share/dbus-1/system.d/$bus_name.conf"
expect_file "$root" "/usr/share/dbus-1/system.d/$bus_name.conf"
expect_call 6 "as installed, the group $group may not call"
if grep -q quorrin "$scratch/call.err"; then
  fail "the access-denied message names a group: $(cat "$scratch/call.err")"
fi

local_file="$root/etc/dbus-1/system.d/$bus_name.local.conf"
mkdir -p "$(dirname "$local_file")"
cat >"$local_file" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy group="$group">
    <allow send_destination="$bus_name" send_interface="$bus_name"/>
  </policy>
</busconfig>
XML
chmod 644 "$local_file"
cp "$local_file" "$scratch/local.saved"
reload
expect_call 0 "with the local file, the group $group may call"

# An edit of the packaged file, which the reinstall below is to undo.
sed -i "s#</busconfig>#<!-- edited in place --></busconfig>#" "$policy"
echo "==== reinstall"
install_packages "dpkg -i qn-hid-common qn-hidctl again"
if cmp -s "$policy" "$src/dbus/$bus_name.conf"; then
  pass "the reinstall put the packaged policy back as shipped (an edit there does not last)"
else
  fail "the packaged policy differs from the source after the reinstall"
fi
if cmp -s "$local_file" "$scratch/local.saved"; then
  pass "the local file is still there, unchanged"
else
  fail "the reinstall removed or changed $local_file"
fi
reload
expect_call 0 "after the reinstall, the group $group may still call"

# A later rule wins over the packaged one: the local file can also take a right away. Root's
# right is the packaged one the caller can test as root.
if [ "$(id -u)" -eq 0 ]; then
  cat >"$root/etc/dbus-1/system.d/$bus_name.root.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root">
    <deny send_destination="$bus_name" send_interface="$bus_name"/>
  </policy>
</busconfig>
XML
  reload
  as_caller=()
  expect_call 6 "a local deny takes root's packaged right to call away"
else
  echo "skip: taking away a packaged right is checked on root's, and this test does not run as root"
fi
finish

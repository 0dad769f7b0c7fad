#!/usr/bin/env bash
# `cmake --install` of this build tree into scratch roots: the layout of a Debian system
# service for the usual prefix, units that name the prefix they were installed with, and the
# units accepted by systemd-analyze.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
unitdir=$(cached QN_SYSTEMD_UNITDIR)
activation=$(cached QN_BUS_ACTIVATION)
. "$src/tests/packaging/checks.sh"

scratch=$(mktemp -d /tmp/qn-install-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
programs=(qn-hid-server)
[ -x "$build/expander/qn-hid-server-expander" ] && programs+=(qn-hid-server-expander)

other() { [ "$1" = qn-hid-server ] && echo qn-hid-server-expander || echo qn-hid-server; }

# An install directory as given (absolute) or under the prefix: under_prefix DIR PREFIX.
under_prefix() { case "$1" in /*) echo "$1" ;; *) echo "$2/$1" ;; esac; }
# The unit directory is systemd's own (absolute) or lib/systemd/system under the prefix.
unit_dir_for() { under_prefix "$unitdir" "$1"; }

for prefix in /usr /opt/quorrin; do
  root="$scratch/root${prefix//\//_}"
  echo "==== cmake --install --prefix $prefix"
  if ! DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    fail "cmake --install --prefix $prefix failed"
    continue
  fi
  units=$(unit_dir_for "$prefix")
  for p in "${programs[@]}"; do
    expect_file "$root" "$prefix/sbin/$p"
    check_unit "$root" "$units" "$p" "$prefix/sbin" "$(other "$p")"
    expect_file "$root" "$prefix/share/man/man8/$p.8"
  done
  check_bus_files "$root" "$src"
  check_privileges "$root" "$units"
  if [[ " ${programs[*]} " == *" qn-hid-server-expander "* ]]; then
    expect_file "$root" "$(under_prefix "$(cached QN_SYSUSERSDIR)" "$prefix")/qn-hid-server-expander.conf"
    expect_file "$root" "$(under_prefix "$(cached QN_UDEVRULESDIR)" "$prefix")/60-qn-hid-server-expander.rules"
  fi
  if [ "$activation" != none ]; then
    check_activation "$root" "$activation"
  elif [ -e "$root/usr/share/dbus-1/system-services/$bus_name.service" ]; then
    fail "an activation file was installed although none was chosen"
  fi
  # Nothing from the tests or the simulator is installed.
  if find "$root" -name '*hwsim*' -o -name '*_test*' | grep -q .; then
    fail "test files were installed: $(find "$root" -name '*hwsim*' -o -name '*_test*')"
  fi
done

root="$scratch/root_usr"
units=$(unit_dir_for /usr)
with_host_units "$root"
analyze_unit "$root" "$units" qn-hid-server
if [[ " ${programs[*]} " == *" qn-hid-server-expander "* ]]; then
  analyze_unit "$root" "$units" qn-hid-server-expander
fi
finish

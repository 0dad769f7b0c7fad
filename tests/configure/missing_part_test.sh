#!/usr/bin/env bash
# Takes each part of the table out of a copy of the checkout in turn and configures the copy: the
# configure must fail with an error that names the part. The intact copy must configure, so that
# each failure is the missing part's.
# Usage: missing_part_test.sh SOURCE_DIR CMAKE
set -uo pipefail
src=$1
cmake=$2
. "$src/tests/packaging/checks.sh"

# Folders added by add_subdirectory, files read by include(), pages the install rules install.
parts=(
  expander/CMakeLists.txt
  dbus/CMakeLists.txt
  tools/CMakeLists.txt
  bench/CMakeLists.txt
  tests/e2e/gpio/CMakeLists.txt
  tests/unit/mcp23017/CMakeLists.txt
  tests/hwsim/tests/CMakeLists.txt
  tests/hwsim/i2c/extra.cmake
  src/gpio/dma.cmake
  man/qn-hidctl.1
  man/qn-hid-server-expander.8
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy="$scratch/src"
mkdir "$copy"
# The checkout's files (tracked and new), or the source tree less its build trees.
if git -C "$src" -c safe.directory="$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" -c safe.directory="$src" ls-files --cached --others --exclude-standard -z |
    tar -C "$src" --null -T - -cf - | tar -C "$copy" -xf -
else
  tar -C "$src" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
fi

configure() {
  rm -rf "$scratch/build"
  "$cmake" -S "$copy" -B "$scratch/build" >"$scratch/log" 2>&1
}

if configure; then
  pass "the intact copy configures"
else
  fail "the intact copy does not configure:"
  cat "$scratch/log"
fi

for part in "${parts[@]}"; do
  if [ ! -e "$copy/$part" ]; then
    fail "$part is not in the checkout: the table is out of date"
    continue
  fi
  mv "$copy/$part" "$scratch/held"
  # A folder without its CMakeLists.txt is named by its full path, a file by its full path or
  # by its path in the tree (cmake/QnInstall.cmake).
  named=${part%/CMakeLists.txt}
  if configure; then
    fail "without $part the configure succeeds"
  elif ! grep -q "CMake Error" "$scratch/log" ||
      ! grep -qF -e "$copy/$named" -e "$named is missing" "$scratch/log"; then
    fail "without $part the configure fails, but its errors do not name $named:"
    cat "$scratch/log"
  else
    pass "without $part the configure fails and names $named"
  fi
  mv "$scratch/held" "$copy/$part"
done

[ "$failures" -eq 0 ]

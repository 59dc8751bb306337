#!/usr/bin/env bash
# Builds vordex-setup and runs it on a temporary copy of the sandbox in
# examples/sandbox, showing the settings file and the Templates folder before
# and after. Nothing outside that copy is touched.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/install-deps"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build" -j"$(nproc)" --target vordex-setup >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$repo/examples/sandbox/." "$work"
mkdir -p "$work/tmp"

show() {
  echo "--- C:\\APP\\VORDEX.INI"
  tr -d '\r' < "$work/drive-c/APP/VORDEX.INI" | sed 's/^/    /'
  if [ -d "$work/drive-c/DESKTOP/TEMPLATE" ]; then
    echo "--- C:\\DESKTOP\\TEMPLATE"
    ls -Ap "$work/drive-c/DESKTOP/TEMPLATE" | sed 's/^/    /'
  fi
}

echo "=== before"
show
echo
run() {
  (cd "$work" && env -i PATH="$PATH" HOME="$work/home" \
     OS2_DRIVE_C="$work/drive-c" OS2_OBJECT_WP_TEMPS='C:\DESKTOP\TEMPLATE' \
     TMP="$work/tmp" OS2_MESSAGEBOX=console \
     "$repo/build/vordex-setup" "$@")
}
echo "=== vordex-setup --dry-run C:\\APP (tells what it would do, changes nothing)"
run --dry-run 'C:\APP' || true
echo
echo "=== vordex-setup --verbose C:\\APP"
status=0
run --verbose 'C:\APP' || status=$?
echo "exit code: $status"
echo
echo "=== after"
show

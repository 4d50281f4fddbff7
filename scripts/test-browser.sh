#!/usr/bin/env bash
# The phone page in a real browser (Debian's Chromium through puppeteer-core, as a phone
# with touch), against the built hosts:
#   test-browser.sh [all]        the native host, then the Windows exe under Wine
#   test-browser.sh native|wine  one of them
#   test-browser.sh shots OUTDIR every screen against the native host: phone and tablet,
#                                light and dark, as PNGs for a person to look at
# The Wine part runs in a virtual X display when there is none. Both hosts must be built
# (`make build`); the page's packages come with the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
what=${1:-all}
out="$root/build/browser-tests"
page="$root/page"

[ -x "$page/node_modules/.bin/esbuild" ] || { echo "test-browser: build the native host first (make build-native)" >&2; exit 2; }

# The tests in TypeScript: checked, then bundled for node with the page's packages beside them.
"$page/node_modules/.bin/tsc" -p "$root/tests/browser"
rm -rf "$out"
mkdir -p "$out"
ln -s "$page/node_modules" "$out/node_modules"
"$page/node_modules/.bin/esbuild" "$root"/tests/browser/*.ts --bundle --platform=node --format=esm \
  --target=node18 --packages=external --out-extension:.js=.mjs --outdir="$out" --log-level=warning
export SOLVARAY_ROOT="$root"

native() {
  # One host at a time: they share the PC's port.
  node --test --test-concurrency=1 --test-reporter=spec "$out/native.test.mjs" "$out/monitors.test.mjs"
}

wine() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" node --test --test-reporter=spec "$out/wine.test.mjs"
  else
    node --test --test-reporter=spec "$out/wine.test.mjs"
  fi
}

case "$what" in
  native) native ;;
  wine) wine ;;
  all)
    status=0
    native || status=$?
    wine || status=$?
    exit $status
    ;;
  shots)
    [ $# -eq 2 ] || { echo "usage: $0 shots OUTDIR" >&2; exit 2; }
    (cd "$page" && node build.mjs tools .tools-out)
    node "$out/shots.mjs" "$page/.tools-out/tryhost.mjs" "$(realpath -m "$2")"
    ;;
  *)
    echo "usage: $0 [all|native|wine|shots OUTDIR]" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The phone page: `page.sh build OUTDIR` type-checks and bundles it into OUTDIR (a flat
# folder the host embeds); `page.sh test` runs its tests. Packages come from page/'s lockfile
# through `npm ci`, run again only when the lockfile changed, with no install scripts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
page="$root/page"

usage() {
  echo "usage: $0 build OUTDIR | test [node --test options] | shots OUTDIR" >&2
  exit 2
}

deps() {
  command -v node >/dev/null && command -v npm >/dev/null || bash "$root/scripts/install.sh"
  local stamp="$page/node_modules/.lock-sha256" want
  want=$(sha256sum "$page/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$page" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
  fi
}

typecheck() {
  (cd "$page" && node_modules/.bin/tsc -p .)
}

case "${1:-}" in
  build)
    [ $# -eq 2 ] || usage
    out=$(realpath -m "$2")
    deps
    typecheck
    (cd "$page" && node build.mjs page "$out")
    ;;
  test)
    shift
    deps
    typecheck
    (cd "$page" && node build.mjs tests .test-out && node --test "$@" .test-out/*.test.mjs)
    ;;
  shots)
    # Every screen in Chromium against a stand-in PC, as PNGs for a person to look at.
    [ $# -eq 2 ] || usage
    out=$(realpath -m "$2")
    deps
    typecheck
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$page" && node build.mjs page "$tmp/page" >/dev/null && node build.mjs tools .tools-out &&
      node .tools-out/shots.mjs "$tmp/page" "$out")
    ;;
  *)
    usage
    ;;
esac

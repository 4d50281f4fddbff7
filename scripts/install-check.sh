#!/usr/bin/env bash
# Installs the native build into a scratch prefix, checks what landed where, then
# uninstalls and checks that only what install placed is gone; then makes the Debian package
# and checks what it holds and needs. Takes the build folder.
set -euo pipefail
build=${1:?build folder}
scratch=$(mktemp -d)
manifest="$build/install_manifest.txt"
# A real install's manifest must survive this check.
[ -f "$manifest" ] && cp "$manifest" "$scratch/manifest.kept"
restore() {
  if [ -f "$scratch/manifest.kept" ]; then cp "$scratch/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT
prefix="$scratch/prefix"
fail() { echo "install-check: $*" >&2; exit 1; }

# Something of someone else's in a shared folder, which uninstall must leave.
mkdir -p "$prefix/share/applications"
echo "[Desktop Entry]" > "$prefix/share/applications/other.desktop"

cmake --install "$build" --prefix "$prefix" >/dev/null
want=(
  bin/solvaray-host
  bin/solvaray-phone
  share/applications/solvaray-host.desktop
  share/doc/solvaray-host/README.md
)
for s in 16 24 32 48 64 128 256; do want+=("share/icons/hicolor/${s}x${s}/apps/solvaray-host.png"); done
for f in "${want[@]}"; do [ -e "$prefix/$f" ] || fail "missing after install: $f"; done
[ -x "$prefix/bin/solvaray-host" ] || fail "the program is not executable"
desktop="$prefix/share/applications/solvaray-host.desktop"
grep -qx 'Exec=solvaray-host' "$desktop" || fail "the menu entry does not start the program"
grep -qx 'Icon=solvaray-host' "$desktop" || fail "the menu entry names another icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "the menu entry is not valid"; fi
# Each icon is the size its folder says.
for s in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${s}x${s}/apps/solvaray-host.png"
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$size" = "${s}x${s}" ] || fail "icon in ${s}x${s} is $size"
done
[ "$(grep -c "" "$manifest")" -eq "${#want[@]}" ] || fail "the manifest lists $(grep -c "" "$manifest") files, not ${#want[@]}"

cmake --build "$build" --target uninstall >/dev/null
for f in "${want[@]}"; do [ ! -e "$prefix/$f" ] || fail "left after uninstall: $f"; done
[ -f "$prefix/share/applications/other.desktop" ] || fail "uninstall removed a file it did not install"
[ ! -d "$prefix/share/doc/solvaray-host" ] || fail "the program's doc folder is left"

# The Debian package: the same files under /usr, the libraries it links named as dependencies,
# and nothing it needs missing once unpacked.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$(find "$scratch/pkg" -maxdepth 1 -name 'solvaray-host_*.deb' | head -1)
[ -n "$deb" ] || fail "cpack made no package"
[ "$(dpkg-deb -f "$deb" Package)" = solvaray-host ] || fail "the package is called $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgcrypt20 libturbojpeg0 libx11-6 libcairo2 libsystemd0; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = xdg-utils ] || fail "the package does not recommend xdg-utils, which \"open\" runs"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${want[@]}"; do grep -qx "./usr/$f" <<<"$listing" || fail "missing from the package: usr/$f"; done
dpkg-deb -x "$deb" "$scratch/unpacked"
missing=$(ldd "$scratch/unpacked/usr/bin/solvaray-host" | grep 'not found' || true)
[ -z "$missing" ] || fail "the packaged program lacks: $missing"
echo "install-check: 2 passed, 0 failed"

#!/usr/bin/env bash
# Installs the build into a temporary prefix and plays the installed game from another folder;
# builds the Debian package and reads its control data.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
p=$tmp/prefix
for f in bin/kelm bin/kelm-server share/kelm/content/build.json share/kelm/content/scenes/menu.json \
         share/applications/kelm.desktop share/icons/hicolor/scalable/apps/kelm.svg; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
grep -qx 'Icon=kelm' "$p/share/applications/kelm.desktop" || fail "desktop entry names no icon"
grep -qx 'Exec=kelm' "$p/share/applications/kelm.desktop" || fail "desktop entry does not start kelm"

[ "$("$p/bin/kelm" --version)" = "kelm $KELM_VERSION" ] || fail "kelm --version: $("$p/bin/kelm" --version)"
[ "$("$p/bin/kelm-server" --version)" = "kelm-server $KELM_VERSION" ] || fail "kelm-server --version"

# From a folder with no content anywhere near it. A scene that only the installed copy holds
# shows that the content is the installed one, not the source tree's.
mkdir -p "$tmp/elsewhere" "$tmp/data"
cp "$p/share/kelm/content/scenes/sandbox.json" "$p/share/kelm/content/scenes/installed only.json"
cd "$tmp/elsewhere"
"$p/bin/kelm" --headless --scene menu --seconds 1 --data-dir "$tmp/data" 2>"$tmp/menu.err" \
  || fail "installed kelm --scene menu: $(cat "$tmp/menu.err")"
"$p/bin/kelm" --headless --scene "installed only" --seconds 0.1 --data-dir "$tmp/data" 2>"$tmp/probe.err" \
  || fail "installed kelm does not read the installed content: $(cat "$tmp/probe.err")"

# The Debian package of the same tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null
deb=$(ls "$tmp"/pkg/*.deb)
info=$(dpkg-deb --info "$deb")
for dep in libsdl2-2.0-0 libepoxy0 libbullet3.24 librecast1 libenet7 libsqlite3-0 fonts-dejavu-core; do
  grep -q "^ Depends:.*\b$dep\b" <<<"$info" || fail "package does not depend on $dep: $info"
done
grep -q "^ Package: kelm$" <<<"$info" || fail "package name: $info"
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/kelm ./usr/bin/kelm-server ./usr/share/kelm/content/build.json ./usr/share/applications/kelm.desktop; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
echo "install ok: $deb"

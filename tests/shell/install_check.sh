#!/usr/bin/env bash
# The install step into a scratch prefix: the program, a desktop entry that desktop-file-validate
# accepts and whose Exec and Icon name what was installed, and the icon in its three sizes.
#   install_check.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zorva-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/com.zorva.manager.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
exec=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/$exec" ] || fail "Exec=$exec is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$entry")
for n in 32 128 256; do
  png=$prefix/share/icons/hicolor/${n}x${n}/apps/$icon.png
  [ -f "$png" ] || fail "no ${n}x${n} icon at $png"
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$size" = "${n}x${n}" ] || fail "$png is $size"
done
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

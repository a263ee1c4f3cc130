#!/usr/bin/env bash
# Checks the three built packages, brenvale-render (the renderer), brenvale (the window) and brenvale-svg (the SVG
# helper): their control fields, their exact file lists, that the renderer's dependencies hold no Qt or X library
# (and no librsvg, which only the helper's package brings), and that what they install works together (the desktop
# entry, icon and metadata validate and name each other, the manual pages render cleanly, the programs carry no
# build-tree paths, the installed renderer draws an SVG with the installed helper, and everything that tells a
# version tells the package's).
#   tests/package/check_package.sh build/brenvale-render_<version>_<arch>.deb build/brenvale_<version>_<arch>.deb \
#     build/brenvale-svg_<version>_<arch>.deb <project version>
# Needs dpkg-deb, desktop-file-validate (desktop-file-utils), appstreamcli (appstream) and man (man-db).
set -uo pipefail

usage="usage: check_package.sh RENDER.deb WINDOW.deb SVG.deb VERSION"
render_deb="${1:?$usage}"
window_deb="${2:?$usage}"
svg_deb="${3:?$usage}"
version="${4:?$usage}"
id=org.brenvale.Brenvale

passed=0
failed=0
check() {  # check "what" command...: runs the command, counts and reports the outcome
  local what="$1"
  shift
  local out
  if out="$("$@" 2>&1)"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  fi
}

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
for deb in "$render_deb" "$window_deb" "$svg_deb"; do
  dpkg-deb -x "$deb" "$root" || { echo "FAIL: $deb cannot be unpacked"; exit 1; }
done
deb="$window_deb"
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields, of both packages.
field_is() { [ "$(field "$1")" = "$2" ] || { echo "$1 is '$(field "$1")', expected '$2'"; return 1; }; }
for deb in "$render_deb" "$window_deb" "$svg_deb"; do
  name="$(basename "$deb")"
  check "$name: version" field_is Version "$version"
  check "$name: section" field_is Section graphics
  check "$name: maintainer" bash -c '[[ "$1" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || { echo "Maintainer: $1"; exit 1; }' _ \
    "$(field Maintainer)"
  check "$name: long description" bash -c '[ "$(printf "%s\n" "$1" | wc -l)" -ge 3 ] || { echo "$1"; exit 1; }' _ \
    "$(field Description)"
done
deb="$render_deb"
check "renderer package name" field_is Package brenvale-render
deb="$window_deb"
check "window package name" field_is Package brenvale
deb="$svg_deb"
check "SVG helper package name" field_is Package brenvale-svg
depends_on() {
  local deps
  deps="$(field Depends)"
  for p in "$@"; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$deps" || { echo "Depends lacks $p: $deps"; return 1; }
  done
}
# The renderer: the font of the default captions, which no library link shows, and the picture, compression and
# font libraries dpkg-shlibdeps finds; nothing of Qt or X, so a server installs it without them.
deb="$render_deb"
check "renderer dependencies" depends_on fonts-liberation fontconfig libc6 libpng16-16 libjpeg62-turbo libwebp7 libfontconfig1 \
  libfreetype6 libharfbuzz0b libfribidi0
no_toolkit() {
  local deps
  deps="$(field Depends)"
  ! grep -Eio "(libqt[^ ,]*|libx11[^ ,]*|libxcb[^ ,]*|libxkb[^ ,]*|libgl[^i][^ ,]*|libegl[^ ,]*|libwayland[^ ,]*)" <<<"$deps"
}
check "renderer dependencies hold no Qt or X" no_toolkit
check "renderer dependencies hold no librsvg" bash -c '! grep -Eio "librsvg[^ ,]*|libcairo[^ ,]*" <<<"$1"' _ "$(field Depends)"
check "renderer recommends the SVG helper of its version" bash -c '[ "$1" = "brenvale-svg (= $2)" ] || { echo "Recommends: $1"; exit 1; }' _ \
  "$(field Recommends)" "$version"
# The SVG helper: librsvg and the cairo it draws with, as dpkg-shlibdeps finds them.
deb="$svg_deb"
check "SVG helper dependencies" depends_on libc6 librsvg2-2 libcairo2 libglib2.0-0
# The window: the renderer of the same version and Qt, whose libqt6gui6 also holds the xcb platform plugin.
deb="$window_deb"
check "window dependencies" depends_on brenvale-render brenvale-svg libc6 libqt6gui6 libqt6widgets6
check "window depends on the renderer of its version" bash -c 'grep -q "brenvale-render (= $2)" <<<"$1" || { echo "$1"; exit 1; }' _ \
  "$(field Depends)" "$version"
check "window depends on the SVG helper of its version" bash -c 'grep -q "brenvale-svg (= $2)" <<<"$1" || { echo "$1"; exit 1; }' _ \
  "$(field Depends)" "$version"

# The file lists, exactly: nothing missing, nothing stray.
render_expected="$(
  cat <<LIST
./usr/bin/brenvale-render
./usr/share/doc/brenvale-render/changelog.gz
./usr/share/doc/brenvale-render/copyright
./usr/share/man/man1/brenvale-render.1.gz
LIST
)"
expected="$(
  cat <<LIST
./usr/bin/brenvale
./usr/share/applications/$id.desktop
./usr/share/doc/brenvale/changelog.gz
./usr/share/doc/brenvale/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/22x22/apps/$id.png
./usr/share/icons/hicolor/24x24/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/brenvale.1.gz
./usr/share/metainfo/$id.metainfo.xml
LIST
)"
svg_expected="$(
  cat <<LIST
./usr/libexec/brenvale/brenvale-svg
./usr/share/doc/brenvale-svg/changelog.gz
./usr/share/doc/brenvale-svg/copyright
LIST
)"
listed() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
check "renderer file list" diff <(sort <<<"$render_expected") <(listed "$render_deb")
check "window file list" diff <(sort <<<"$expected") <(listed "$window_deb")
check "SVG helper file list" diff <(sort <<<"$svg_expected") <(listed "$svg_deb")
owned_by_root() { ! dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep .; }
modes() {
  dpkg-deb -c "$deb" | awk '
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "directory " $6 " is " $1; bad = 1 }
    $1 ~ /^-/ && $6 ~ /^\.\/usr\/(bin|libexec)\// && $1 != "-rwxr-xr-x" { print $6 " is " $1; bad = 1 }
    $1 ~ /^-/ && $6 !~ /^\.\/usr\/(bin|libexec)\// && $1 != "-rw-r--r--" { print $6 " is " $1; bad = 1 }
    END { exit bad }'
}
for deb in "$render_deb" "$window_deb" "$svg_deb"; do
  check "$(basename "$deb"): files owned by root" owned_by_root
  check "$(basename "$deb"): file modes" modes
done

# The desktop entry, its icon and the metadata, as installed.
check "desktop entry validates" desktop-file-validate "$root/usr/share/applications/$id.desktop"
check "metadata validates" appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
# validate-tree also ties the metadata to the desktop entry it launches.
check "installed tree validates" appstreamcli validate-tree --no-net "$root"
icon_named() {
  local icon
  icon="$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$id.desktop")"
  [ "$icon" = "$id" ] || { echo "Icon=$icon"; return 1; }
  for n in 16 22 24 32 48 64 128 256; do
    local png="$root/usr/share/icons/hicolor/${n}x$n/apps/$icon.png"
    file -b "$png" | grep -q "PNG image data, $n x $n," || { echo "$png: $(file -b "$png")"; return 1; }
  done
}
check "icon named by the entry, at its sizes" icon_named

# The manual pages: compressed and rendering without a warning.
manpages_clean() {
  for page in brenvale brenvale-render; do
    local gz="$root/usr/share/man/man1/$page.1.gz"
    gzip -t "$gz" || return 1
    local warnings
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "$page.1: $warnings"; return 1; }
  done
}
check "manual pages render cleanly" manpages_clean
versions_agree() {
  for page in brenvale brenvale-render; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"Brenvale $version\"" ||
      { echo "$page.1 does not name Brenvale $version"; return 1; }
  done
  grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
    { echo "the metadata has no release $version"; return 1; }
  local logged
  for package in brenvale brenvale-render brenvale-svg; do
    logged="$(zcat "$root/usr/share/doc/$package/changelog.gz" | dpkg-parsechangelog -l - -S Version)" || return 1
    [ "$logged" = "$version" ] || { echo "the changelog's latest entry is $logged"; return 1; }
  done
}
check "manual pages, metadata and changelog name the version" versions_agree

# The programs: no path of the build tree, and the version of the package.
no_build_paths() {
  for program in bin/brenvale bin/brenvale-render libexec/brenvale/brenvale-svg; do
    ! readelf -d "$root/usr/$program" | grep -E "RPATH|RUNPATH" || return 1
  done
}
check "programs carry no run path" no_build_paths
check "renderer reports the version" bash -c '[ "$("$1" --version)" = "brenvale-render $2" ]' _ \
  "$root/usr/bin/brenvale-render" "$version"
# What the renderer loads, not only what the package declares: no Qt, X or GL library.
renderer_links_no_toolkit() { ! ldd "$root/usr/bin/brenvale-render" | grep -Ei "libqt|libx11|libxcb|libxkb|libgl[^i]|libegl|libwayland|libicu|librsvg|libcairo"; }
check "renderer links no Qt, X or librsvg" renderer_links_no_toolkit
# The installed renderer finds the installed helper beside its folder and draws an SVG with it.
draws_svg() {
  local work
  work="$(mktemp -d)"
  printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#3465a4"/></svg>' >"$work/icon.svg"
  "$root/usr/bin/brenvale-render" --settings /dev/null -o "$work/strip.png" "$work/icon.svg" &&
    file -b "$work/strip.png" | grep -q "PNG image data, 176 x 44"
  local status=$?
  rm -rf "$work"
  return $status
}
check "installed renderer draws an SVG with the installed helper" draws_svg

echo "package check of $(basename "$render_deb"), $(basename "$window_deb") and $(basename "$svg_deb"): $passed passed, $failed failed"
[ "$failed" -eq 0 ]

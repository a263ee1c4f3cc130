#!/usr/bin/env bash
# Checks a built brenvale .deb: its control fields, its exact file list, and that what it installs works together
# (the desktop entry, icon and metadata validate and name each other, the manual pages render cleanly, the
# programs carry no build-tree paths, and everything that tells a version tells the package's).
#   tests/package/check_package.sh build/brenvale_<version>_<arch>.deb <project version>
# Needs dpkg-deb, desktop-file-validate (desktop-file-utils), appstreamcli (appstream) and man (man-db).
set -uo pipefail

deb="${1:?usage: check_package.sh PACKAGE.deb VERSION}"
version="${2:?usage: check_package.sh PACKAGE.deb VERSION}"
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
dpkg-deb -x "$deb" "$root" || { echo "FAIL: $deb cannot be unpacked"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields.
field_is() { [ "$(field "$1")" = "$2" ] || { echo "$1 is '$(field "$1")', expected '$2'"; return 1; }; }
check "package name" field_is Package brenvale
check "version" field_is Version "$version"
check "section" field_is Section graphics
check "maintainer" bash -c '[[ "$1" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || { echo "Maintainer: $1"; exit 1; }' _ \
  "$(field Maintainer)"
check "long description" bash -c '[ "$(printf "%s\n" "$1" | wc -l)" -ge 3 ] || { echo "$1"; exit 1; }' _ \
  "$(field Description)"
depends_on() {
  local deps
  deps="$(field Depends)"
  for p in "$@"; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$deps" || { echo "Depends lacks $p: $deps"; return 1; }
  done
}
# The font of the default captions, which no library link shows, and what dpkg-shlibdeps finds; libqt6gui6 also
# holds the xcb and offscreen platform plugins.
check "dependencies" depends_on fonts-liberation libc6 libqt6gui6 libqt6widgets6 libpng16-16

# The file list, exactly: nothing missing, nothing stray.
expected="$(
  cat <<LIST
./usr/bin/brenvale
./usr/bin/brenvale-render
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
./usr/share/man/man1/brenvale-render.1.gz
./usr/share/man/man1/brenvale.1.gz
./usr/share/metainfo/$id.metainfo.xml
LIST
)"
listed="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
check "file list" diff <(sort <<<"$expected") <(printf '%s\n' "$listed")
owned_by_root() { ! dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep .; }
check "files owned by root" owned_by_root
modes() {
  dpkg-deb -c "$deb" | awk '
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "directory " $6 " is " $1; bad = 1 }
    $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print $6 " is " $1; bad = 1 }
    $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print $6 " is " $1; bad = 1 }
    END { exit bad }'
}
check "file modes" modes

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
  logged="$(zcat "$root/usr/share/doc/brenvale/changelog.gz" | dpkg-parsechangelog -l - -S Version)" || return 1
  [ "$logged" = "$version" ] || { echo "the changelog's latest entry is $logged"; return 1; }
}
check "manual pages, metadata and changelog name the version" versions_agree

# The programs: no path of the build tree, and the version of the package.
no_build_paths() {
  for program in brenvale brenvale-render; do
    ! readelf -d "$root/usr/bin/$program" | grep -E "RPATH|RUNPATH" || return 1
  done
}
check "programs carry no run path" no_build_paths
check "renderer reports the version" bash -c '[ "$("$1" --version)" = "brenvale-render $2" ]' _ \
  "$root/usr/bin/brenvale-render" "$version"

echo "package check of $(basename "$deb"): $passed passed, $failed failed"
[ "$failed" -eq 0 ]

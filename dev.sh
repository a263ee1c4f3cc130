#!/usr/bin/env bash
# Sets up, builds and runs Brenvale on Debian 12.
#   ./dev.sh run     install what is missing, build, start the window
#   ./dev.sh test    install what is missing, build, run every test (also under the sanitizers)
#   ./dev.sh fuzz [SECONDS]   run each fuzzer for a bounded time (default 60 s each)
#   ./dev.sh bench   build and run the benchmarks, compare brenvale-render with ImageMagick and djpeg (single
#                    pictures, batches, a 1x and @2x transparent set, a button-set manifest) and with the
#                    whole-job floor of a captioned strip, and measure it on hostile pictures and manifests
#   ./dev.sh package build the release tree, make its three Debian packages (brenvale-render, brenvale, brenvale-svg) and
#                    check them
# Every step is idempotent: run it again and it only does what is left to do.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpng-dev libjpeg-dev libwebp-dev zlib1g-dev
  libfontconfig-dev libfreetype-dev libharfbuzz-dev libfribidi-dev
  librsvg2-dev
  libgtest-dev libbenchmark-dev gdk-pixbuf-tests
  fonts-liberation fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra fonts-wqy-microhei
  fonts-noto-core fonts-noto-cjk fonts-freefont-ttf fonts-cantarell fonts-droid-fallback fonts-urw-base35
  fonts-open-sans fonts-roboto
  clang libclang-rt-14-dev
  xvfb xauth xdotool xclip
  desktop-file-utils appstream man-db file
  librsvg2-bin
  adwaita-icon-theme breeze-icon-theme clang-tools-14 idle-python3.11
)

# librsvg2-dev builds the SVG helper, the one program that links librsvg; rsvg-convert (librsvg2-bin) is the tests'
# reference drawing. The icon themes and the packages with Windows icons (clang-tools-14, idle-python3.11) give the
# real files the tests decode.

# Only for ./dev.sh bench: what the renderer is compared against.
bench_packages=(imagemagick libjpeg-turbo-progs time hyperfine)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

jobs="$(nproc 2>/dev/null || echo 2)"

build_main() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVALE_WERROR=ON >/dev/null
  cmake --build build -j "$jobs"
}

# The core (pixels, settings, codecs) and the fuzz targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer.
build_sanitized() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBRENVALE_WINDOW=OFF -DBRENVALE_SANITIZE=ON -DBRENVALE_FUZZ=ON \
    -DBRENVALE_WERROR=ON >/dev/null
  cmake --build build-sanitize -j "$jobs"
}

case "${1:-}" in
  run)
    install_packages
    build_main
    exec ./build/bin/brenvale
    ;;
  test)
    install_packages
    build_main
    # The programs keep fontconfig's answers in the user's cache folder; the tests keep theirs in the build trees.
    XDG_CACHE_HOME="$PWD/build/test-cache" ctest --test-dir build --output-on-failure -j "$jobs"
    build_sanitized
    XDG_CACHE_HOME="$PWD/build-sanitize/test-cache" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
    echo "All tests passed."
    ;;
  fuzz)
    install_packages
    build_sanitized
    seconds="${2:-60}"
    # One fuzzer on each processor at a time; each keeps its log, and the first failure is shown after the rest end.
    fuzz_one() {
      local target="$1" name corpus crashers work
      name="$(basename "$target")"
      corpus="fuzz/corpus/${name#fuzz_}"
      crashers="fuzz/crashers/${name#fuzz_}"
      mkdir -p "$crashers"
      work="$(mktemp -d)"
      cp -r "$corpus"/. "$work"/ 2>/dev/null || true
      if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
          -artifact_prefix="$crashers/" "$work" >"$work.log" 2>&1; then
        { tail -50 "$work.log"; echo "$name found a failure; the input is in $crashers/"; } >&2
        rm -rf "$work" "$work.log"
        return 1
      fi
      echo "$name for ${seconds}s: $(grep -E "^(Done|#[0-9]+.*DONE)" "$work.log" | tail -1)"
      rm -rf "$work" "$work.log"
    }
    pids=()
    status=0
    for target in build-sanitize/fuzz/fuzz_*; do
      [ -x "$target" ] || continue
      if [ "${#pids[@]}" -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
      fi
      fuzz_one "$target" &
      pids+=("$!")
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    [ "$status" -eq 0 ] || { echo "A fuzzer found a failure." >&2; exit 1; }
    ;;
  bench)
    install_packages "${bench_packages[@]}"
    build_main
    for b in build/bench/bench_*; do if [ -f "$b" ] && [ -x "$b" ]; then "$b"; fi; done
    bench/compare_imagemagick.sh build/bin/brenvale-render
    bench/compare_scales.sh build/bin/brenvale-render
    bench/whole_job.sh build/bin/brenvale-render
    bench/compare_manifest.sh build/bin/brenvale-render
    bench/hostile_pictures.sh build
    bench/hostile_manifests.sh build
    bench/compare_svg.sh build
    ;;
  package)
    install_packages
    build_main
    rm -f build/brenvale_*.deb build/brenvale-render_*.deb build/brenvale-svg_*.deb
    (cd build && cpack -G DEB >/dev/null)
    render_deb="$(ls build/brenvale-render_*.deb)"
    window_deb="$(ls build/brenvale_*.deb)"
    svg_deb="$(ls build/brenvale-svg_*.deb)"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
    tests/package/check_package.sh "$render_deb" "$window_deb" "$svg_deb" "$version"
    echo "Packages: $here/$render_deb $here/$window_deb $here/$svg_deb"
    ;;
  *)
    echo "usage: ./dev.sh run | test | fuzz [SECONDS] | bench | package" >&2
    exit 2
    ;;
esac

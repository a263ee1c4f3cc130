#!/usr/bin/env bash
# A run of brenvale-render without an SVG starts no SVG helper; a run with one starts it. The renderer is copied into
# a folder of its own, with a stand-in helper where it looks for the real one (../libexec/brenvale beside its bin
# folder) that only leaves a mark.
#   tests/package/check_helper_use.sh BUILD/bin/brenvale-render
set -u
render="${1:?usage: check_helper_use.sh brenvale-render}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/libexec/brenvale"
cp "$render" "$work/bin/brenvale-render"
cat >"$work/libexec/brenvale/brenvale-svg" <<SCRIPT
#!/bin/sh
touch "$work/helper-started"
exit 1
SCRIPT
chmod +x "$work/libexec/brenvale/brenvale-svg"
# A 1x1 PNG and a small SVG.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9cc\xf8\xcf\xc0\0\0\3\1\1\0\xc9\xfe\x92\xef\0\0\0\0IEND\xaeB`\x82' >"$work/p.png"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>' >"$work/p.svg"

status=0
if ! "$work/bin/brenvale-render" --settings /dev/null -o "$work/a.png" "$work/p.png"; then
  echo "FAIL: the renderer could not render a PNG"
  status=1
fi
if [ -e "$work/helper-started" ]; then
  echo "FAIL: a run without an SVG started the SVG helper"
  status=1
fi
"$work/bin/brenvale-render" --settings /dev/null -o "$work/b.png" "$work/p.svg" 2>/dev/null
if [ ! -e "$work/helper-started" ]; then
  echo "FAIL: a run with an SVG did not start the helper beside the renderer"
  status=1
fi
[ "$status" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"

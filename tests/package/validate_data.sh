#!/usr/bin/env bash
# Runs the validator of one kind of the files the package installs, on the sources in data/:
#   validate_data.sh desktop FILE | metainfo FILE | manpage FILE...
# Exits 77 (skipped) where the validator is not installed; dev.sh installs them all.
set -euo pipefail
kind="$1"
shift
need() { command -v "$1" >/dev/null || { echo "$1 is not installed: skipped"; exit 77; }; }
case "$kind" in
  desktop)
    need desktop-file-validate
    desktop-file-validate "$@"
    ;;
  metainfo)
    need appstreamcli
    appstreamcli validate --no-net --explain "$@"
    ;;
  manpage)
    need man
    status=0
    for page in "$@"; do
      warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
      if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
      fi
    done
    exit "$status"
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac

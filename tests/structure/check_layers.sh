#!/usr/bin/env bash
# The levels of the code, as the folders show them: each folder of the core may include only the folders below it,
# and nothing below the window includes Qt. Prints every include that runs the wrong way.
set -u
src="$1/src"
status=0

# Which core folders each core folder may include (besides itself).
declare -A allowed=(
  [base]=""
  [files]="base"
  [raster]="base"
  [caption]="raster base"
  [codec]="raster files base"
  [compose]="caption raster base"
  [settings]="compose caption raster files base"
)

for dir in "$src"/core/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "src/core/$folder: a folder the levels do not name (add it to tests/structure/check_layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=${include%%/*}
    [ "$target" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "${file#"$1"/}:$line: $folder includes $include"; status=1 ;;
    esac
  done < <(grep -Hno '^#include "[a-z]*/[A-Za-z0-9_]*\.h"' "$dir"*.h "$dir"*.cpp 2>/dev/null |
           sed 's/#include "\(.*\)"/\1/')
  if grep -Hn '^#include "[A-Za-z0-9_]*\.h"' "$dir"*.h "$dir"*.cpp 2>/dev/null; then
    echo "  (core headers are included by their folder: \"$folder/Name.h\")"
    status=1
  fi
done

# No Qt below the window.
for level in core edit text cli svg; do
  [ -d "$src/$level" ] || continue
  if grep -rn -E '^#include <Q[A-Za-z]*>|^#include <Qt' "$src/$level"; then
    echo "  (src/$level must not use Qt)"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Lists the files of the source tree before the tests (snapshot) and fails
# when a test left one there after them (check): every test writes only in
# its own temporary directory. The builds and .git are not the source tree.
# source-tree.sh snapshot|check SOURCE_DIR LIST_FILE
set -euo pipefail
action=$1 source=$2 list=$3
files() {
  (cd "$source" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -print | sort)
}
case "$action" in
  snapshot) files >"$list" ;;
  check)
    left=$(files | comm -13 "$list" -)
    if [ -n "$left" ]; then
      echo "the tests left files in the source tree:" >&2
      echo "$left" >&2
      exit 1
    fi
    ;;
  *) echo "usage: source-tree.sh snapshot|check SOURCE_DIR LIST_FILE" >&2; exit 2 ;;
esac

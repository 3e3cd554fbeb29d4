#!/usr/bin/env bash
# Corpus modules as 4, 6, 8 (also Startrekker's split FLT8), 12 and 32 channels, each row zubplay begins
# against the rows of libopenmpt (tests/reference/reference_rows.cpp).
#   reference_rows.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
corpus=/usr/share/games/tecnoballz/musics
[[ -e $corpus/high-score.mod ]] || corpus=$source_dir/../shared/corpus
[[ -e $corpus/high-score.mod ]] || { echo "no corpus: install tecnoballz-data"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # module file, label
  for device in sb gus; do
    if ! "$build/zubplay" --headless --device "$device" --timeline "$work/rows.txt" "$1" 2>"$work/err.txt"; then
      echo "FAIL: $2 on $device: zubplay: $(cat "$work/err.txt")"
      failed=1
      continue
    fi
    if out=$("$build/reference_rows" "$1" "$work/rows.txt" 2>&1); then
      echo "$2 on $device: $out"
    else
      echo "FAIL: $2 on $device: $out"
      failed=1
    fi
  done
}
# mon-lapin's pattern delays are left out as FLT8: libopenmpt plays that tag as Startrekker, which has
# none, and its rows come at other times.
for module in high-score tecnoballz mon-lapin_reg-zbb; do
  check "$corpus/$module.mod" "$module"
  for tag in 6CHN 8CHN FLT8 12CH 32CH; do
    [[ $module == mon-lapin_reg-zbb && $tag == FLT8 ]] && continue
    "$build/widen" "$tag" "$corpus/$module.mod" "$work/$module-$tag.mod" || { failed=1; continue; }
    check "$work/$module-$tag.mod" "$module as $tag"
  done
done
exit $failed

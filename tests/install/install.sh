#!/usr/bin/env bash
# zub as installed, without the build: `prefix` installs the build into a scratch prefix; `package` makes
# the Debian package, checks its dependencies against what the programs need, installs it into a scratch
# root with dpkg and removes it again. Either way the installed programs then run from another folder
# with the build and source folders hidden (in a mount namespace of their own, where one can be made).
#   install.sh prefix|package BUILD_DIR SOURCE_DIR VERSION
set -u
export LC_ALL=C
mode=$1 build=$(realpath "$2") source=$(realpath "$3") version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: the command must succeed; its output is shown if it does not.
check() {
  local what=$1
  shift
  "$@" >"$work/out" 2>&1 || {
    fail "$what"
    sed 's/^/  /' "$work/out"
  }
}

# --- the install ---
case $mode in
  prefix)
    root=$work/prefix prefix=$work/prefix
    check "cmake --install" cmake --install "$build" --prefix "$prefix"
    ;;
  package)
    root=$work/root prefix=$work/root/usr
    check "cpack" cpack --config "$build/CPackConfig.cmake" -B "$work/cpack"
    deb=$(compgen -G "$work/cpack/zub_${version}_*.deb" | head -1)
    [[ -n $deb ]] || {
      fail "no zub_${version}_*.deb made"
      exit 1
    }
    # Depends: SDL, which the programs open at run time, and the packages of the libraries they are
    # linked with, nothing more; Recommends: FFmpeg's, which only --video opens.
    depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
    recommends=$(dpkg-deb -f "$deb" Recommends)
    dpkg-deb -x "$deb" "$work/contents"
    needed=$(for f in "$work"/contents/usr/bin/*; do
      readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
    done | sort -u)
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
    wanted=$(for soname in $needed libSDL2-2.0.so.0; do
      dpkg-query -S "*/$soname" 2>/dev/null | grep -F "/$multiarch/$soname" | head -1 | sed 's/[:,].*//'
    done | sort -u)
    [[ $depends == "$wanted" ]] || fail "Depends is '$(echo $depends)', the programs need '$(echo $wanted)'"
    for library in libavformat libavcodec libavutil; do
      [[ $recommends == *"$library"* ]] || fail "Recommends '$recommends' has no $library"
      [[ $depends == *"$library"* ]] && fail "Depends names $library"
    done
    # A scratch root whose package database is this machine's, so that the dependencies are met.
    admin=$root/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    cp /var/lib/dpkg/status "$admin/status"
    touch "$admin/available"
    asroot=()
    [[ $(id -u) == 0 ]] || asroot=(fakeroot)
    dpkg=("${asroot[@]}" env PATH="$PATH:/usr/sbin:/sbin" dpkg --force-not-root --admindir="$admin" --instdir="$root"
      --no-triggers)
    check "dpkg -i" "${dpkg[@]}" -i "$deb"
    dpkg-query --admindir="$admin" -W -f='${Status}\n' zub | grep -q "install ok installed" ||
      fail "dpkg does not have zub installed"
    ;;
  *)
    echo "usage: install.sh prefix|package BUILD_DIR SOURCE_DIR VERSION" >&2
    exit 2
    ;;
esac

for f in bin/zub bin/zubplay share/man/man1/zub.1.gz share/man/man1/zubplay.1.gz share/doc/zub/README.md \
  share/applications/zub.desktop share/applications/zubplay.desktop \
  share/bash-completion/completions/zub share/bash-completion/completions/zubplay \
  share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/zub.png; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done
zsh_dir=site-functions
[[ $mode == package ]] && zsh_dir=vendor-completions
[[ -f $prefix/share/zsh/$zsh_dir/_zub && -f $prefix/share/zsh/$zsh_dir/_zubplay ]] ||
  fail "the zsh completions are not in share/zsh/$zsh_dir"

# --- what is checked without the build: the programs, the pages, the completions, the entries ---
cp "$source/data/song.mod" "$work/song.mod"
cat >"$work/installed.sh" <<'EOF'
set -u
prefix=$1 work=$2 version=$3 zsh_dir=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
mkdir -p "$work/elsewhere/sub" && cd "$work/elsewhere" || exit 1
# The options that PROGRAM --help lists at the start of a line: "  --name", "  -n, --name", "  -n".
options_of() {
  "$1" --help | grep -oE '^  -[-a-zA-Z0-9]+(, -[-a-zA-Z0-9]+)*' | sed 's/^ *//; s/, /\n/g'
}
touch a.mod B.MOD c.wav mod.song list.m3u

"$prefix/bin/zub" --headless --keys 1,2 --until 5 --summary run.json >out 2>err
status=$?
[[ $status == 124 ]] || fail "zub --headless --keys 1,2 --until 5: exit status $status, not 124: $(cat err)"
grep -q '"frames": [1-9]' run.json || fail "zub's summary counts no frames: $(cat run.json)"
"$prefix/bin/zubplay" --info "$work/song.mod" >out 2>err || fail "zubplay --info: $(cat err)"
grep -qi "title" out || fail "zubplay --info says no title: $(cat out)"
for program in zub zubplay; do
  "$prefix/bin/$program" --version >out 2>err || fail "$program --version failed: $(cat err)"
  head -1 out | grep -q "^$program $version\( (commit [0-9a-f]*\(-modified\)\?)\)\?$" ||
    fail "$program --version says '$(head -1 out)'"
  grep -q "^built against: SDL [0-9.]*, libavformat [0-9]" out || fail "$program --version: $(cat out)"
done

# The pages: groff with every warning on, and man as a reader runs it.
for page in zub zubplay; do
  file=$prefix/share/man/man1/$page.1.gz
  warnings=$(zcat "$file" | groff -ww -z -man -Tutf8 2>&1)
  [[ -z $warnings ]] || fail "groff -ww warns on $page.1: $warnings"
  warnings=$(MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >"$page.txt")
  [[ -z $warnings ]] || fail "man -l warns on $page.1: $warnings"
  grep -q "EXIT STATUS" "$page.txt" || fail "$page.1 has no EXIT STATUS"
  # Every option of --help is in the page.
  for option in $(options_of "$prefix/bin/$page"); do
    grep -qe "$option\b" "$page.txt" || fail "$page.1 does not name $option"
  done
done

# bash: each program's completion loads by itself and offers what --help lists.
complete_bash() {  # PROGRAM WORDS...: the candidates for the last word
  bash --norc --noprofile -c 'source "$1" || exit 1; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _$1; printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$prefix/share/bash-completion/completions/$1" "$@"
}
for program in zub zubplay; do
  got=$(complete_bash $program $program --)
  want=$(options_of "$prefix/bin/$program" | sort)
  [[ $got == "$want" ]] || fail "bash completes $program -- with '$(echo $got)', --help lists '$(echo $want)'"
done
[[ $(complete_bash zubplay zubplay --device '' | xargs) == "dac gus sb" ]] || fail "bash: zubplay --device"
[[ $(complete_bash zub zub --gus-dram '' | xargs) == "1024 256 512 768" ]] || fail "bash: zub --gus-dram"
[[ $(complete_bash zub zub --sb 0x2 | head -1) == 0x210 ]] || fail "bash: zub --sb 0x2"
[[ $(complete_bash zubplay zubplay '' | xargs) == "B.MOD a.mod list.m3u mod.song sub" ]] ||
  fail "bash completes zubplay's files with '$(complete_bash zubplay zubplay '' | xargs)'"
[[ $(complete_bash zubplay zubplay --wav '' | xargs) == "c.wav sub" ]] || fail "bash: zubplay --wav"
# zsh: the functions parse, are the ones its completion system looks for, and complete in a zsh on a
# terminal of its own: each line typed with a Tab must bring the candidates it is waited for with.
for program in zub zubplay; do
  file=$prefix/share/zsh/$zsh_dir/_$program
  zsh -n "$file" || fail "zsh cannot parse _$program"
  [[ $(head -1 "$file") == "#compdef $program" ]] || fail "_$program does not start with #compdef $program"
done
cat >complete.zsh <<'ZSH'
zmodload zsh/zpty || exit 1
zpty z "env -i HOME=$PWD TERM=dumb PATH=$PATH zsh -f -i"
zpty -w z "fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; PROMPT='%% '"
expect() {  # LINE PATTERN: types LINE and a Tab, and waits for PATTERN
  zpty -w -n z $'\C-u'"$1"$'\t'
  zpty -r -m z out "$2" && print -r -- "ok: $1"
}
expect 'zubplay --device ' '*dac*gus*sb*'
expect 'zub --gus-dram ' '*1024*256*512*768*'
expect 'zubplay ' '*B.MOD*a.mod*list.m3u*mod.song*sub/*'
expect 'zub --wav ' '*c.wav*sub/*'
expect 'zub --frame'$'\t' '*--frame-step*--frames*'
zpty -d z
ZSH
done=$(timeout 30 zsh -f complete.zsh "$prefix/share/zsh/$zsh_dir" 2>&1 | grep -c "^ok: ")
[[ $done == 5 ]] || fail "zsh completes $done of 5 lines"

# The desktop entries: valid, starting the installed programs, zubplay's for ProTracker modules.
for entry in zub zubplay; do
  warnings=$(desktop-file-validate "$prefix/share/applications/$entry.desktop" 2>&1)
  [[ -z $warnings ]] || fail "desktop-file-validate $entry.desktop: $warnings"
done
grep -qx "Exec=zub" "$prefix/share/applications/zub.desktop" || fail "zub.desktop does not start zub"
grep -qx "Exec=zubplay --window %F" "$prefix/share/applications/zubplay.desktop" || fail "zubplay.desktop's Exec"
grep -qx "MimeType=audio/x-mod;" "$prefix/share/applications/zubplay.desktop" || fail "zubplay.desktop's MimeType"
# The icons: PNGs of their folders' sizes.
for size in 48 64 128 256; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/zub.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x$size icon is not a PNG of that size"
done
exit $((failures > 0))
EOF
# A mount namespace where the build and the source folders are empty (the build's first: it may lie
# inside the source's); as this user mapped to root, or as root; else as things are, and said so.
mkdir -p "$work/empty"
hide='mount --bind "$1" "$2" && mount --bind "$1" "$3" && shift 3 && exec bash "$@"'
args=("$work/empty" "$build" "$source" "$work/installed.sh" "$prefix" "$work" "$version" "$zsh_dir")
if unshare -rm true 2>/dev/null; then
  unshare -rm bash -c "$hide" _ "${args[@]}" || failures=$((failures + 1))
elif unshare -m true 2>/dev/null; then
  unshare -m bash -c "$hide" _ "${args[@]}" || failures=$((failures + 1))
else
  echo "note: no mount namespace here; the build and source folders stay visible"
  bash "${args[@]:3}" || failures=$((failures + 1))
fi

# --- the removal leaves nothing behind ---
if [[ $mode == package ]]; then
  check "dpkg -P" "${dpkg[@]}" -P zub
  left=$(find "$root" -mindepth 1 -not -path "$admin" -not -path "$admin/*" -not -path "$root/var" \
    -not -path "$root/var/lib")
  [[ -z $left ]] || fail "left after removing the package: $left"
  left=$(compgen -G "$admin/info/zub.*")
  [[ -z $left ]] || fail "dpkg's files of zub are left: $left"
fi

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "install ($mode): all checks passed"

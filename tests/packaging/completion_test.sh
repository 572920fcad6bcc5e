#!/usr/bin/env bash
# The shell completion of both tools, as bash completes a command line: the
# commands, each command's options (--help among them), the element types,
# and files of the kind a command takes. zsh's functions are parsed.
#   completion_test.sh SOURCE_DIR EMBLEM
set -uo pipefail
source_dir=$1
emblem=$2
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "completion_test: bash-completion is not installed" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch a.icns b.png c.txt && mkdir d

failures=0
# complete TOOL WORD... : the candidates bash offers for the last word.
complete_line() {
  bash --norc -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/packaging/bash-completion/emblem"
    source "$1/packaging/bash-completion/glyphmint"
    tool=$2; emblem() { "$tool" "$@"; }
    shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "_$1" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$source_dir" "$emblem" "$@"
}
expect() {
  local want=$1; shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ')
  for word in $want; do
    case " $got " in
      *" $word "*) ;;
      *) echo "completion_test: '$*' does not offer $word (offers: $got)" >&2; failures=$((failures + 1)) ;;
    esac
  done
}
expect_not() {
  local unwanted=$1; shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ')
  case " $got " in
    *" $unwanted "*) echo "completion_test: '$*' offers $unwanted" >&2; failures=$((failures + 1)) ;;
  esac
}

expect "set rm test get system make extract info check show element copy paste --help -q" emblem ""
expect "--help --force" emblem get --
expect "--help" emblem rm --
expect "--retina --output --force --quiet --verbose" emblem make --
expect "--json" emblem info --
expect "set rm" emblem element ""
expect "ic09 it32 ic10" emblem element set a.icns i
expect "a.icns d" emblem check ""
expect_not "b.png" emblem check ""
expect "mapped native auto" emblem set --names ""
expect "fldr trsh" emblem system ""
expect "b.png d" glyphmint ""
expect_not "c.txt" glyphmint ""
expect "a.icns" glyphmint b.png ""
expect "--help --version" glyphmint --

for f in "$source_dir"/packaging/zsh-completion/_*; do
  if command -v zsh >/dev/null; then
    zsh -n "$f" || { echo "completion_test: zsh cannot parse $f" >&2; failures=$((failures + 1)); }
  fi
  head -1 "$f" | grep -q "^#compdef $(basename "$f" | cut -c2-)\$" \
    || { echo "completion_test: $f does not begin with its #compdef line" >&2; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] || exit 1
echo "completion_test: bash offers what each command takes"

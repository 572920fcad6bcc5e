#!/usr/bin/env bash
# Installs the build into a temporary prefix and renders every installed
# manual page with man(1). A page must render without warnings and hold its
# sections to the end; emblem(1) must describe every command, option and exit
# status that the installed emblem's own help lists, glyphmint(1) every exit
# status of glyphmint's help, and emblemset(3) every public operation of the
# installed header.
#   man_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

failures=0
fail() { echo "man_test: $*" >&2; failures=$((failures + 1)); }

# The rendered text of a page, as plain text without hyphenation at line ends.
render() {
  MANWIDTH=200 MAN_KEEP_FORMATTING=0 man --warnings --no-hyphenation --no-justification -l "$1" 2> "$work/warnings" | col -bx
  if [ -s "$work/warnings" ]; then
    fail "$(basename "$1") renders with warnings: $(head -3 "$work/warnings")"
  fi
}
# The body of one section of rendered text (from its heading to the next).
section() {
  awk -v name="$2" '/^[A-Z][A-Z ]*$/ {on = ($0 == name); next} on' "$1"
}

pages=("$prefix"/share/man/man1/glyphmint.1.gz "$prefix"/share/man/man1/emblem.1.gz
       "$prefix"/share/man/man3/emblemset.3.gz)
for page in "${pages[@]}"; do
  name=$(basename "$page" .gz)
  [ -f "$page" ] || { fail "$name is not installed"; continue; }
  render "$page" > "$work/$name.txt"
  required=(NAME SYNOPSIS DESCRIPTION "SEE ALSO")
  case "$name" in
    *.1) required+=("EXIT STATUS" EXAMPLES) ;;
    *.3) required+=(RESULTS EXAMPLE) ;;
  esac
  [ "$name" = emblem.1 ] && required+=(COMMANDS)
  for heading in "${required[@]}"; do
    grep -qx "$heading" "$work/$name.txt" || fail "$name has no $heading section"
  done
  # The last section is there with its text: the page was not cut short.
  grep -q '([13])' <<< "$(section "$work/$name.txt" "SEE ALSO")" || fail "$name ends before SEE ALSO's text"
done

# The exit statuses that a tool's --help lists ("Exit status: 0 done, 1 ...")
# are in its page's EXIT STATUS section.
check_statuses() {
  local tool=$1 page=$2
  "$prefix/bin/$tool" --help | sed -n '/^Exit status:/,/^$/p' | grep -oE '(^|[ ,:])[0-9]+ ' | tr -dc '0-9\n ' \
    | tr ' ' '\n' | grep . > "$work/$tool.statuses" || true
  [ -s "$work/$tool.statuses" ] || fail "$tool --help lists no exit status"
  section "$work/$page.txt" "EXIT STATUS" > "$work/$page.status-section"
  while read -r status; do
    grep -qw -- "$status" "$work/$page.status-section" || fail "$page does not describe exit status $status"
  done < "$work/$tool.statuses"
}
check_statuses glyphmint glyphmint.1
check_statuses emblem emblem.1

# Every command of `emblem --help`, and every option of its own help, in the
# COMMANDS section.
section "$work/emblem.1.txt" COMMANDS > "$work/commands"
"$prefix/bin/emblem" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF {print $1}' > "$work/command-names"
[ -s "$work/command-names" ] || fail "emblem --help lists no command"
while read -r command; do
  grep -qE "^ {4,8}$command( |$)" "$work/commands" || fail "emblem.1 does not describe the command $command"
  { "$prefix/bin/emblem" "$command" --help | grep -oE -- '--[a-z][a-z-]*' || true; } | sort -u > "$work/options"
  while read -r option; do
    [ "$option" = --help ] && continue
    grep -qE "^ {4,8}$command .*$option" "$work/commands" \
      || fail "emblem.1 does not show the option $option of $command"
  done < "$work/options"
done < "$work/command-names"

# Every operation declared in the installed headers of the icon set and of
# the log is described in emblemset(3).
for header in emblemset/Emblemset.h platform/log/LogOutput.h; do
  awk '/^ *private:/ {exit} !/^ *\/\// {print}' "$prefix/include/glyphmint/$header"
done | grep -oE '\b[A-Za-z][A-Za-z]+\(' | tr -d '(' | sort -u > "$work/operations"
[ -s "$work/operations" ] || fail "no operation found in the installed headers"
while read -r operation; do
  [ "$operation" = operator ] && continue
  grep -qw -- "$operation" "$work/emblemset.3.txt" || fail "emblemset.3 does not describe $operation"
done < "$work/operations"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "man_test: every page renders in full and describes every command, option, status and operation"

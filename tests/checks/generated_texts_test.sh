#!/usr/bin/env bash
# What `intake-checks --generate ...` prints, read by the programs it is for: the manual page by
# groff (no warning at all) and man, the bash completion loaded in bash and driven as bash drives
# it, the fish completion asked by fish itself, the zsh one parsed by zsh. A shell that is not
# installed is said so, and its part skipped.
#
#   generated_texts_test.sh <intake-checks>
set -u
suite=$1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for what in man bash zsh fish powershell; do
  if ! "$suite" --generate "$what" >"$scratch/$what" 2>"$scratch/$what.err"; then
    fail "--generate $what: $(cat "$scratch/$what.err")"
  fi
done

# Every option --help lists, from its own lines ("  -h, --help", "  --skip FILTER").
mapfile -t options < <("$suite" --help | grep -oE '^  (-[a-z], )?--[a-z][a-z-]*' |
  grep -oE -- '--[a-z][a-z-]*')
[ ${#options[@]} -ge 10 ] || fail "--help lists only ${#options[@]} options: ${options[*]}"
mapfile -t checks < <("$suite" --list)
[ ${#checks[@]} -ge 3 ] || fail "--list lists ${#checks[@]} checks"

# ---- the manual page
if command -v groff >/dev/null; then
  groff -ww -z -man -Tutf8 "$scratch/man" 2>"$scratch/groff.err" || fail "groff failed"
  [ -s "$scratch/groff.err" ] && fail "groff warns: $(cat "$scratch/groff.err")"
else
  echo "groff is not installed: the manual page is not rendered"
fi
if command -v man >/dev/null; then
  rendered=$(MANWIDTH=100 MAN_KEEP_FORMATTING= man -l "$scratch/man" 2>"$scratch/man.err" | col -b)
  [ -s "$scratch/man.err" ] && fail "man -l: $(cat "$scratch/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS CHECKS ENVIRONMENT "EXIT STATUS" EXAMPLES FILES; do
    grep -q "^$section\$" <<<"$rendered" || fail "the rendered page has no $section"
  done
  # Searching the page for an option finds it as typed: dashes stay ASCII.
  for option in "${options[@]}" "${checks[@]}" FORCE_COLOR INTAKE_BIN_jex; do
    grep -qF -- "$option" <<<"$rendered" || fail "the rendered page does not name $option"
  done
else
  echo "man is not installed: the manual page is not rendered"
fi

# ---- bash: loaded as bash-completion loads it, then driven as bash does on Tab
complete_bash() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    _intake_checks
    printf "%s\n" "${COMPREPLY[@]}"' bash "$scratch/bash" intake-checks "$@"
}
expect_bash() {  # expect_bash "<expected lines>" WORD...
  local expected=$1 got
  shift
  got=$(complete_bash "$@")
  [ "$got" = "$expected" ] || fail "bash completes \"$*\" to \"${got//$'\n'/ }\", not \"${expected//$'\n'/ }\""
}
expect_bash "--format" --form
expect_bash "stdin_body_accepted" std
expect_bash "positional_mangled_body_rejected" --skip pos
expect_bash $'human\njson\ntap' --format ""
expect_bash "json" --format = j
expect_bash "--color=never" --color=n
expect_bash "" --threads ""
# After "--" an option is a filter like any word.
expect_bash "" -- --e
all_options=$(complete_bash --)
for option in "${options[@]}"; do
  grep -qxF -- "$option" <<<"$all_options" || fail "bash does not complete $option"
done
touch "$scratch/report file.xml"
expect_bash "$scratch/report file.xml" --junit "$scratch/rep"
bash --norc -c 'source "$1" && complete -p intake-checks' bash "$scratch/bash" >/dev/null ||
  fail "the bash script does not register a completion for intake-checks"

# ---- fish: asked what it would offer
if command -v fish >/dev/null; then
  fish -n "$scratch/fish" || fail "fish cannot parse its completion"
  fish_offers() {
    HOME="$scratch" fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$scratch/fish" "$1" |
      cut -f1
  }
  [ "$(fish_offers 'intake-checks --form')" = "--format" ] || fail "fish does not complete --form"
  [ "$(fish_offers 'intake-checks --format ')" = $'human\njson\ntap' ] ||
    fail "fish offers $(fish_offers 'intake-checks --format ') for --format"
  [ "$(fish_offers 'intake-checks std')" = "stdin_body_accepted" ] || fail "fish does not complete std"
else
  echo "fish is not installed: its completion is not tried"
fi

# ---- zsh: parsed, and its function defined when autoloaded
if command -v zsh >/dev/null; then
  cp "$scratch/zsh" "$scratch/_intake-checks"
  zsh -n "$scratch/_intake-checks" || fail "zsh cannot parse its completion"
  zsh -f -c 'fpath=("$1" $fpath); autoload -Uz +X _intake-checks' zsh "$scratch" ||
    fail "zsh cannot load _intake-checks"
  [ "$(head -n 1 "$scratch/zsh")" = "#compdef intake-checks intake-checks.exe" ] ||
    fail "the zsh completion does not begin with its #compdef line"
else
  echo "zsh is not installed: its completion is not parsed"
fi

if command -v pwsh >/dev/null; then
  pwsh -NoProfile -Command "\$null = [System.Management.Automation.Language.Parser]::ParseFile('$scratch/powershell', [ref]\$null, [ref]\$errors); if (\$errors) { \$errors; exit 1 }" ||
    fail "PowerShell cannot parse its completion"
else
  echo "pwsh is not installed: the PowerShell completion is not parsed"
fi

[ "$failures" -eq 0 ] || exit 1
echo "every generated text was read by its program"

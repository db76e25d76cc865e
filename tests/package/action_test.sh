#!/usr/bin/env bash
# action/run.sh as a GitHub runner runs action.yml's step: the inputs in INPUT_* variables,
# RUNNER_OS and RUNNER_TEMP set, the releases a folder served as a file:// URL. The release
# holds a fake suite that records what it was given, so that the test sees the jex, the JUnit
# file and every word of `args` as they arrive, and that nothing in them was run.
#
#   action_test.sh <action/run.sh>
set -u
script=$1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bash -n "$script" || fail "bash cannot parse $script"
# The script downloads with curl, as every GitHub runner has it.
if ! command -v curl >/dev/null; then
  echo "SKIPPED: curl is not installed"
  exit 0
fi

# releases/v<version>/intake-checks-<version>-linux-x86_64.tar.gz and its .sha256.
version=9.8.7
name="intake-checks-$version-linux-x86_64"
release_dir="$scratch/releases/v$version"
mkdir -p "$scratch/pack/$name/bin" "$release_dir"
cat >"$scratch/pack/$name/bin/intake-checks" <<'SUITE'
#!/bin/sh
{
  printf 'jex=%s\n' "$INTAKE_BIN_jex"
  for word in "$@"; do printf 'arg=%s\n' "$word"; done
} >"$FAKE_RECORD"
exit "${FAKE_STATUS:-0}"
SUITE
chmod +x "$scratch/pack/$name/bin/intake-checks"
tar -czf "$release_dir/$name.tar.gz" -C "$scratch/pack" "$name"
(cd "$release_dir" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")

workspace="$scratch/workspace"
mkdir -p "$workspace/build" "$scratch/runner-temp"

# run_action [VAR=value...]: the script from the workspace, as the runner starts it, with the
# inputs a workflow would give; status in $status, both streams in $output.
run_action() {
  rm -f "$scratch/record" "$scratch/github-output"
  output=$(cd "$workspace" && env -i PATH="$PATH" HOME="$scratch" RUNNER_OS=Linux RUNNER_ARCH=X64 \
    RUNNER_TEMP="$scratch/runner-temp" GITHUB_OUTPUT="$scratch/github-output" \
    FAKE_RECORD="$scratch/record" INPUT_JEX=build/jex INPUT_VERSION="$version" \
    INPUT_JUNIT=reports/intake-checks.xml INPUT_ARGS= \
    INPUT_RELEASES="file://$scratch/releases" "$@" bash "$script" 2>&1)
  status=$?
}

# The suite runs with the jex and report made absolute, and `args` split as a shell splits
# words, none of them expanded or run.
run_action INPUT_ARGS="--skip 'two words'  \"a\\\"b\" \$(touch pwned) \`touch pwned\` ;rm * '' x\\ y"
[ "$status" -eq 0 ] || fail "the action ended with $status: $output"
expected="jex=$workspace/build/jex
arg=--no-checks
arg=error
arg=--junit
arg=$workspace/reports/intake-checks.xml
arg=--skip
arg=two words
arg=a\"b
arg=\$(touch
arg=pwned)
arg=\`touch
arg=pwned\`
arg=;rm
arg=*
arg=
arg=x y"
[ "$(cat "$scratch/record" 2>/dev/null)" = "$expected" ] ||
  fail "the suite was given:
$(cat "$scratch/record" 2>/dev/null)
expected:
$expected"
[ -e "$workspace/pwned" ] && fail "a word of args was run"
grep -qx "junit=$workspace/reports/intake-checks.xml" "$scratch/github-output" 2>/dev/null ||
  fail "the step's output junit is not set: $(cat "$scratch/github-output" 2>/dev/null)"

# Without args the suite gets the action's own arguments alone; its status is the action's.
run_action FAKE_STATUS=101
[ "$status" -eq 101 ] || fail "a failed check ended the action with $status, not 101: $output"
[ "$(grep -c '^arg=' "$scratch/record" 2>/dev/null)" -eq 4 ] ||
  fail "empty args gave the suite other words: $(cat "$scratch/record" 2>/dev/null)"

# What stops the action before the suite runs: status 2, an error annotation saying why.
cp "$release_dir/$name.tar.gz.sha256" "$scratch/good.sha256"
refusals=(
  "a tampered archive|does not match its checksum|tamper"
  "a checksum file naming another file|is not one checksum line|rename"
  "a version that is no version|is no version number|INPUT_VERSION=../../etc"
  "a release that does not exist|could not download|INPUT_VERSION=1.0.0"
  "a runner of another system|Linux and Windows only|RUNNER_OS=macOS"
  "another architecture|only X64|RUNNER_ARCH=ARM64"
  "no jex|the input jex is empty|INPUT_JEX="
  "args with an open quote|that is never closed|INPUT_ARGS=--skip 'open"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r what message setting <<<"$refusal"
  cp "$scratch/good.sha256" "$release_dir/$name.tar.gz.sha256"
  case $setting in
    tamper)
      printf 'x' | cat "$release_dir/$name.tar.gz" - >"$scratch/tampered"
      cp "$release_dir/$name.tar.gz" "$scratch/good.tar.gz"
      mv "$scratch/tampered" "$release_dir/$name.tar.gz"
      run_action
      mv "$scratch/good.tar.gz" "$release_dir/$name.tar.gz"
      ;;
    rename)
      sed 's/  .*/  ..\/elsewhere.tar.gz/' "$scratch/good.sha256" >"$release_dir/$name.tar.gz.sha256"
      run_action
      ;;
    *) run_action "$setting" ;;
  esac
  [ "$status" -eq 2 ] || fail "$what: the action ended with $status, not 2: $output"
  grep -q "^::error title=intake-checks::.*$message" <<<"$output" ||
    fail "$what: no error annotation saying \"$message\": $output"
  [ -e "$scratch/record" ] && fail "$what: the suite ran"
done
cp "$scratch/good.sha256" "$release_dir/$name.tar.gz.sha256"

# The Windows branch: its paths, as the Windows suite takes them. cygpath is not here, so the
# script's own conversion is what is tested; under Git Bash cygpath does the same.
conversions=(
  "/c/Users/me/jex.exe|C:/Users/me/jex.exe"
  "/d/a/repo/build/jex.exe|D:/a/repo/build/jex.exe"
  "/d|D:/"
  'C:\work\jex.exe|C:/work/jex.exe'
  "D:/already/mixed.exe|D:/already/mixed.exe"
)
for conversion in "${conversions[@]}"; do
  IFS='|' read -r from to <<<"$conversion"
  got=$(bash -c 'source "$1" && windows_path "$2"' bash "$script" "$from")
  [ "$got" = "$to" ] || fail "windows_path $from gives $got, not $to"
done
# A relative path is taken from the workspace, Git Bash's /d/a/repo.
got=$(bash -c 'source "$1" && os=Windows && PWD=/d/a/repo && suite_path build/jex.exe' bash "$script")
[ "$got" = "D:/a/repo/build/jex.exe" ] || fail "suite_path build/jex.exe on Windows gives $got"
got=$(bash -c 'source "$1" && os=Linux && PWD=/work && suite_path build/jex' bash "$script")
[ "$got" = "/work/build/jex" ] || fail "suite_path build/jex on Linux gives $got"

[ "$failures" -eq 0 ] || exit 1
echo "the action's script ran as a runner runs it"

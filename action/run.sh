#!/usr/bin/env bash
# The step of action.yml: downloads the release archive of intake-checks for the runner's system,
# verifies it against its .sha256, unpacks it and runs the suite against the jex named in
# INPUT_JEX, writing the JUnit report to INPUT_JUNIT. Exits with the suite's status (0, or 101
# when a check failed); 2 when the suite could not be got or the inputs are unusable.
#
# Inputs, as GitHub passes them to a composite action's step (action.yml sets them from `with:`):
#   INPUT_JEX       the jex to check: a path, relative to the workspace or absolute
#   INPUT_VERSION   the suite's version, e.g. 0.1.0 (the release tagged v0.1.0)
#   INPUT_JUNIT     the JUnit report file (default intake-checks.xml)
#   INPUT_ARGS      more arguments for the suite, split as a shell splits words: blanks between
#                   them, quotes and backslashes to hold blanks; nothing in them is expanded or run
#   INPUT_RELEASES  where the releases are: <releases>/v<version>/<archive> (any URL curl takes,
#                   file:// too)
# and from the runner: RUNNER_OS (Linux, Windows), RUNNER_ARCH (X64), RUNNER_TEMP.
set -euo pipefail

fail() {
  # A workflow command: shown as an error annotation, and in the log.
  echo "::error title=intake-checks::$*" >&2
  exit 2
}

# A Windows program is given Windows paths: /c/work/jex.exe as C:/work/jex.exe.
windows_path() {
  local path=$1
  if command -v cygpath >/dev/null 2>&1; then
    cygpath -m -- "$path"
    return
  fi
  case $path in
    [A-Za-z]:[\\/]* | [A-Za-z]:) printf '%s\n' "${path//\\//}" ;;
    /[A-Za-z]) printf '%s:/\n' "${path:1:1}" | tr '[:lower:]' '[:upper:]' ;;
    /[A-Za-z]/*)
      printf '%s:/%s\n' "$(printf '%s' "${path:1:1}" | tr '[:lower:]' '[:upper:]')" "${path:3}"
      ;;
    *) printf '%s\n' "$path" ;;
  esac
}

# A path as the suite is given it: absolute (from the current folder), and on Windows in
# Windows form.
suite_path() {
  local path=$1
  case $path in
    /* | [A-Za-z]:[\\/]*) ;;
    *) path="$PWD/$path" ;;
  esac
  if [ "$os" = Windows ]; then
    windows_path "$path"
  else
    printf '%s\n' "$path"
  fi
}

# Splits INPUT_ARGS into `words` as a shell splits a command's words, and no further: blanks
# separate them; single quotes hold everything up to the next one; double quotes hold
# everything, a backslash there escaping only \, ", $ and `; a backslash elsewhere escapes the
# next character. Nothing is expanded and nothing is run: no shell ever reads the text.
split_words() {
  local text=$1 word="" in_word=0 quote="" c next i
  words=()
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [ "$quote" = "'" ]; then
      if [ "$c" = "'" ]; then quote=""; else word+=$c; fi
    elif [ "$quote" = '"' ]; then
      if [ "$c" = '"' ]; then
        quote=""
      elif [ "$c" = '\' ] && [[ ${text:i+1:1} == [\\\"\$\`] ]]; then
        word+=${text:i+1:1}
        i=$((i + 1))
      else
        word+=$c
      fi
    else
      case $c in
        ' ' | $'\t' | $'\n')
          if [ "$in_word" = 1 ]; then words+=("$word"); fi
          word="" in_word=0
          ;;
        "'" | '"') quote=$c in_word=1 ;;
        '\')
          next=${text:i+1:1}
          [ -n "$next" ] || fail "args end in a backslash that escapes nothing: $text"
          word+=$next in_word=1
          i=$((i + 1))
          ;;
        *) word+=$c in_word=1 ;;
      esac
    fi
  done
  [ -z "$quote" ] || fail "args have a $quote that is never closed: $text"
  if [ "$in_word" = 1 ]; then words+=("$word"); fi
}

main() {
  os=${RUNNER_OS:-}
  local jex=${INPUT_JEX:-} version=${INPUT_VERSION:-} junit=${INPUT_JUNIT:-}
  local releases=${INPUT_RELEASES:-}
  junit=${junit:-intake-checks.xml}
  [ -n "$jex" ] || fail "the input jex is empty: name the jex your job built, e.g. jex: build/jex"
  # The version becomes part of a URL and of file names: a version number and nothing else.
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.-]+)?$ ]] ||
    fail "the input version \"$version\" is no version number such as 0.1.0"
  [ -n "$releases" ] || fail "the input releases is empty"
  case ${RUNNER_ARCH:-X64} in
    X64) ;;
    *) fail "there is no release of intake-checks for $RUNNER_ARCH runners, only X64" ;;
  esac
  local system suffix program
  case $os in
    Linux) system=linux suffix=.tar.gz program=intake-checks ;;
    Windows) system=windows suffix=.zip program=intake-checks.exe ;;
    *) fail "there is no release of intake-checks for ${os:-an unnamed} runner (RUNNER_OS): Linux and Windows only" ;;
  esac
  local name="intake-checks-$version-$system-x86_64"
  local asset="$name$suffix"

  local work
  work=$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/intake-checks.XXXXXX")
  local url="${releases%/}/v$version/$asset"
  curl -fsSL --retry 3 -o "$work/$asset" "$url" || fail "could not download $url"
  curl -fsSL --retry 3 -o "$work/$asset.sha256" "$url.sha256" ||
    fail "could not download $url.sha256"
  # The checksum file names the archive itself and nothing else, so that -c checks this file.
  local lines sum named
  lines=$(wc -l <"$work/$asset.sha256")
  read -r sum named <"$work/$asset.sha256" || true
  [[ $lines -eq 1 && $sum =~ ^[0-9a-f]{64}$ && $named == "$asset" ]] ||
    fail "$url.sha256 is not one checksum line for $asset: $(head -c 300 "$work/$asset.sha256")"
  (cd "$work" && sha256sum --quiet -c "$asset.sha256") ||
    fail "$asset does not match its checksum in $url.sha256"
  case $suffix in
    .tar.gz) tar -xzf "$work/$asset" -C "$work" ;;
    .zip) unzip -q "$work/$asset" -d "$work" ;;
  esac
  local suite="$work/$name/bin/$program"
  [ -f "$suite" ] || fail "$asset holds no $name/bin/$program"

  split_words "${INPUT_ARGS:-}"
  jex=$(suite_path "$jex")
  junit=$(suite_path "$junit")
  if [ "$os" = Windows ]; then
    # Git Bash would turn arguments that look like POSIX paths into Windows paths on their way
    # to the suite; the paths above already are.
    export MSYS_NO_PATHCONV=1 MSYS2_ARG_CONV_EXCL='*'
  fi
  echo "intake-checks $version ($asset, checksum verified): checking $jex"
  local status=0
  INTAKE_BIN_jex=$jex "$suite" --no-checks error --junit "$junit" "${words[@]}" || status=$?
  if [ -n "${GITHUB_OUTPUT:-}" ]; then
    echo "junit=$junit" >>"$GITHUB_OUTPUT"
  fi
  exit "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi

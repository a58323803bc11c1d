#!/usr/bin/env bash
# A package build without a login secret stops with the message, before it installs or builds
# anything; a secret given through the environment reaches the build but no output, trace,
# command line or cache file.
#   tst_packagesecret.sh SOURCE_DIR CMAKE GENERATOR
set -uo pipefail
source_dir=$1 cmake=$2 generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect_refusal DESCRIPTION MESSAGE COMMAND…: the command fails, prints MESSAGE on stderr and
# leaves no package build folder behind.
expect_refusal() {
    local description=$1 message=$2
    shift 2
    local status=0
    "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    [ $status -ne 0 ] || fail "$description: succeeded"
    grep -qF "$message" "$scratch/err" || fail "$description: no message “$message”: $(cat "$scratch/err")"
}

# A copy of the scripts, so that a guard that lets the build through builds nowhere.
mkdir -p "$scratch/tree"
cp -r "$source_dir/scripts" "$scratch/tree/"
package=$scratch/tree/scripts/package

expect_refusal "no secret" "打包中止：没有设置登录口令的密钥" \
    env -u LANYAO_LOGIN_SECRET timeout 60 "$package"
expect_refusal "the development secret" "是开发用的默认密钥" \
    env LANYAO_LOGIN_SECRET=12345678901234567890 timeout 60 "$package"
expect_refusal "a secret and --development" "又给了 --development" \
    env LANYAO_LOGIN_SECRET=x timeout 60 "$package" --development
[ ! -e "$scratch/tree/build-package" ] || fail "a refused package build left build-package/"

# The function prints the options and, even under set -x, never the secret.
secret="s3cr3t-$RANDOM$RANDOM"
options() {
    bash -xc 'source "$1/scripts/lib/common.sh"; shift; login_secret_options "$@"' _ "$source_dir" "$@" 2>&1
}
output=$(LANYAO_LOGIN_SECRET=$secret options)
grep -qxF -- -DLANYAO_LOGIN_SECRET_SOURCE=environment <<<"$output" || fail "options: $output"
! grep -qF -- "$secret" <<<"$output" || fail "the secret is in the trace: $output"
output=$(unset LANYAO_LOGIN_SECRET; options --development)
grep -qxF -- -DLANYAO_LOGIN_SECRET_SOURCE=development <<<"$output" || fail "--development: $output"

# CMake refuses the environment as the source when the variable is missing…
expect_refusal "configure without the variable" "没有设置。请先" \
    env -u LANYAO_LOGIN_SECRET "$cmake" -S "$source_dir" -B "$scratch/missing" -G "$generator" \
    -DLANYAO_LOGIN_SECRET_SOURCE=environment

# …and with it, keeps the secret out of its output, its cache and the build's command lines.
if ! LANYAO_LOGIN_SECRET=$secret "$cmake" -S "$source_dir" -B "$scratch/build" -G "$generator" \
    -DLANYAO_LOGIN_SECRET_SOURCE=environment >"$scratch/configure.log" 2>&1; then
    fail "configure with the secret in the environment: $(tail -5 "$scratch/configure.log")"
fi
leaks=$(grep -rlF -- "$secret" "$scratch/configure.log" "$scratch/build" 2>/dev/null)
[ -z "$leaks" ] || fail "the secret is written in: $leaks"
header=$scratch/build/generated/loginsecret/loginsecret.h
[ -f "$header" ] || fail "no generated secret header"
[ "$(stat -c %a "$header" 2>/dev/null)" = 600 ] || fail "the secret header is readable by others"

[ $failures -eq 0 ] && echo "PASS" || exit 1

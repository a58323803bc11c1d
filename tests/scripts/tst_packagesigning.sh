#!/usr/bin/env bash
# The Windows package's signing: a package build without a certificate, or with one that does not
# open, stops with the message before it builds anything; given a Windows program, it is signed
# with scripts/sign-windows as the package build signs, verifies against the certificate used and
# no other, and a changed byte breaks the signature; the password reaches osslsigncode only on its
# standard input.
#   tst_packagesigning.sh SOURCE_DIR [WINDOWS_PROGRAM]
set -uo pipefail
source_dir=$1 program=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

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
source "$source_dir/scripts/lib/common.sh"
source "$source_dir/scripts/lib/sign.sh"

(
    development_certificate "$scratch/company" >/dev/null
    printf '%s\n%s\n' "$LANYAO_SIGN_PFX" "$LANYAO_SIGN_PASSWORD" >"$scratch/company.env"
)
{ read -r company_pfx; read -r company_password; } <"$scratch/company.env"
rm -f "$scratch/company.env"

expect_refusal "no certificate" "打包中止：没有设置签名证书" \
    env -u LANYAO_SIGN_PFX LANYAO_LOGIN_SECRET=x timeout 60 "$package" --windows
expect_refusal "a certificate and --development" "又给了 --development" \
    env -u LANYAO_LOGIN_SECRET LANYAO_SIGN_PFX="$company_pfx" timeout 60 "$package" --windows --development
expect_refusal "a missing certificate file" "不存在或不能读取" \
    env LANYAO_LOGIN_SECRET=x LANYAO_SIGN_PFX="$scratch/none.pfx" LANYAO_SIGN_PASSWORD=x \
    timeout 60 "$package" --windows
expect_refusal "no password" "没有设置签名证书的口令" \
    env -u LANYAO_SIGN_PASSWORD LANYAO_LOGIN_SECRET=x LANYAO_SIGN_PFX="$company_pfx" \
    timeout 60 "$package" --windows
expect_refusal "a wrong password" "或口令不对" \
    env LANYAO_LOGIN_SECRET=x LANYAO_SIGN_PFX="$company_pfx" LANYAO_SIGN_PASSWORD=wrong \
    timeout 60 "$package" --windows
[ ! -e "$scratch/tree/build-windows" ] || fail "a refused package build left build-windows/"

if [ -n "$program" ]; then
    # osslsigncode as the package build finds it, noting its arguments and what it reads.
    mkdir -p "$scratch/bin"
    cat >"$scratch/bin/osslsigncode" <<SHIM
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$scratch/arguments"
exec "$(command -v osslsigncode)" "\$@"
SHIM
    chmod +x "$scratch/bin/osslsigncode"
    export LANYAO_SIGN_PFX=$company_pfx LANYAO_SIGN_PASSWORD=$company_password
    signing_certificates "$scratch/company.pem"

    cp "$program" "$scratch/signed.exe"
    PATH=$scratch/bin:$PATH bash -x "$source_dir/scripts/sign-windows" "$scratch/signed.exe" \
        >"$scratch/sign.log" 2>&1 || fail "signing: $(cat "$scratch/sign.log")"
    verify_signed "$scratch/signed.exe" "$scratch/company.pem" || fail "the signed program does not verify"
    ! verify_signed "$program" "$scratch/company.pem" 2>/dev/null || fail "the unsigned program verifies"
    grep -q -- '-readpass /dev/stdin' "$scratch/arguments" || fail "no -readpass: $(cat "$scratch/arguments")"
    ! grep -rqF -- "$company_password" "$scratch/arguments" "$scratch/sign.log" "$scratch/company.pem" \
        || fail "the password is on a command line, in the trace or in a file"
    [ "$(find "$scratch" -name 'signed.exe*' | wc -l)" -eq 1 ] || fail "signing left files behind"

    # Signed again, a program keeps one signature, the new one.
    bash "$source_dir/scripts/sign-windows" "$scratch/signed.exe" || fail "signing again"
    osslsigncode verify -CAfile "$scratch/company.pem" -in "$scratch/signed.exe" 2>/dev/null \
        | grep -qx 'Number of verified signatures: 1' || fail "signing again kept the old signature"

    # A changed byte in the code, in the last byte the digest covers, or in the signature.
    size=$(stat -c %s "$scratch/signed.exe")
    unsigned_size=$(stat -c %s "$program")
    for offset in $((unsigned_size / 2)) $((unsigned_size - 1)) $((size - 200)); do
        cp "$scratch/signed.exe" "$scratch/changed.exe"
        change_byte "$scratch/changed.exe" "$offset"
        ! verify_signed "$scratch/changed.exe" "$scratch/company.pem" 2>/dev/null \
            || fail "a changed byte at $offset did not break the signature"
    done

    # A program signed with another certificate does not verify against this one.
    development_certificate "$scratch/other" >/dev/null
    cp "$program" "$scratch/other.exe"
    bash "$source_dir/scripts/sign-windows" "$scratch/other.exe" || fail "signing with another certificate"
    ! verify_signed "$scratch/other.exe" "$scratch/company.pem" 2>/dev/null \
        || fail "a program signed with another certificate verifies against this one"
fi

[ $failures -eq 0 ] && echo "PASS" || exit 1

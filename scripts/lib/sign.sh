# Authenticode signatures of the Windows programs and installer, with osslsigncode.
# shellcheck shell=bash
# Needs common.sh first (root, ensure_packages).
#
# The certificate is a PKCS#12 file named by LANYAO_SIGN_PFX, its password in
# LANYAO_SIGN_PASSWORD; LANYAO_SIGN_TIMESTAMP_URL optionally names an RFC 3161 time-stamp server.
# The password only ever travels in the environment and through a pipe into the tool's standard
# input (osslsigncode -readpass /dev/stdin: "-readpass -" came only with osslsigncode 2.9, and
# Debian 12 ships 2.5): never on a command line, in a file or in a log.

signing_packages=(osslsigncode openssl)

# signing_check [script arguments…]: with --development among the arguments, a development
# package, which is signed with a throwaway certificate; otherwise the certificate in the
# environment must be there and open with its password. Refuses with a message on stderr.
signing_check() {
    { local restore_xtrace=; [[ $- == *x* ]] && restore_xtrace='set -x'; set +x; } 2>/dev/null
    local development=0 argument status=0
    for argument in "$@"; do
        [ "$argument" = --development ] && development=1
    done
    if [ $development -eq 1 ] && [ -n "${LANYAO_SIGN_PFX:+set}" ]; then
        echo "打包中止：既设置了环境变量 LANYAO_SIGN_PFX，又给了 --development。用公司证书签名的正式\
安装包请去掉 --development；开发测试包请先执行 unset LANYAO_SIGN_PFX LANYAO_SIGN_PASSWORD。" >&2
        status=1
    elif [ $development -eq 1 ]; then
        status=0
    elif [ -z "${LANYAO_SIGN_PFX:+set}" ]; then
        echo "打包中止：没有设置签名证书，Windows 安装包和其中的程序必须签名。请把公司的代码签名证书\
（PKCS#12 文件，.pfx）的路径设到环境变量 LANYAO_SIGN_PFX，把证书口令设到 LANYAO_SIGN_PASSWORD（例如 \
read -rs LANYAO_SIGN_PASSWORD && export LANYAO_SIGN_PASSWORD），需要时间戳再设 \
LANYAO_SIGN_TIMESTAMP_URL，然后重新运行；只作开发测试的安装包请加 --development。" >&2
        status=1
    elif [ ! -r "$LANYAO_SIGN_PFX" ]; then
        echo "打包中止：环境变量 LANYAO_SIGN_PFX 指向的证书文件 $LANYAO_SIGN_PFX 不存在或不能读取。\
请改成公司代码签名证书（.pfx 文件）的正确路径后重新运行。" >&2
        status=1
    elif [ -z "${LANYAO_SIGN_PASSWORD:+set}" ]; then
        echo "打包中止：没有设置签名证书的口令。请把证书口令设到环境变量 LANYAO_SIGN_PASSWORD（例如 \
read -rs LANYAO_SIGN_PASSWORD && export LANYAO_SIGN_PASSWORD）后重新运行。" >&2
        status=1
    elif ! openssl pkcs12 -in "$LANYAO_SIGN_PFX" -nokeys -passin env:LANYAO_SIGN_PASSWORD \
        >/dev/null 2>&1; then
        echo "打包中止：证书文件 $LANYAO_SIGN_PFX 打不开：不是 PKCS#12 文件，或口令不对。请检查 \
LANYAO_SIGN_PFX 和 LANYAO_SIGN_PASSWORD 后重新运行。" >&2
        status=1
    fi
    { eval "$restore_xtrace"; return $status; } 2>/dev/null
}

# development_certificate FOLDER: a throwaway self-signed code-signing certificate in FOLDER,
# whose subject says that it is for development only, with a random password; exports
# LANYAO_SIGN_PFX and LANYAO_SIGN_PASSWORD for it.
development_certificate() {
    local folder=$1
    mkdir -p "$folder"
    chmod 700 "$folder"
    { local restore_xtrace=; [[ $- == *x* ]] && restore_xtrace='set -x'; set +x; } 2>/dev/null
    LANYAO_SIGN_PASSWORD=$(openssl rand -hex 16)
    export LANYAO_SIGN_PASSWORD
    { eval "$restore_xtrace"; } 2>/dev/null
    (
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -days 7 -utf8 \
            -subj "/CN=lanyao development build, not for release/O=岚钥开发测试证书（不可用于发布）" \
            -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
            -keyout "$folder/development.key" -out "$folder/development.pem" 2>/dev/null
        openssl pkcs12 -export -inkey "$folder/development.key" -in "$folder/development.pem" \
            -name "lanyao development" -out "$folder/development.pfx" \
            -passout env:LANYAO_SIGN_PASSWORD
    ) || { echo "sign: the development certificate could not be made" >&2; return 1; }
    rm -f "$folder/development.key"
    export LANYAO_SIGN_PFX=$folder/development.pfx
}

# signing_certificates OUT: the certificates of LANYAO_SIGN_PFX (the signer's first), in PEM.
signing_certificates() {
    openssl pkcs12 -in "$LANYAO_SIGN_PFX" -nokeys -passin env:LANYAO_SIGN_PASSWORD \
        | openssl crl2pkcs7 -nocrl -certfile /dev/stdin | openssl pkcs7 -print_certs -out "$1"
}

# sign_file FILE: signs FILE in place with a SHA-256 Authenticode signature (replacing one it
# already has), time-stamped when LANYAO_SIGN_TIMESTAMP_URL is set. The signed file replaces the
# original only when signing succeeded.
sign_file() {
    local file=$1 timestamp=()
    [ -n "${LANYAO_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$LANYAO_SIGN_TIMESTAMP_URL")
    rm -f "$file.signing"
    { local restore_xtrace=; [[ $- == *x* ]] && restore_xtrace='set -x'; set +x; } 2>/dev/null
    # printf is a shell builtin: the password appears in no process's arguments.
    if ! printf '%s' "$LANYAO_SIGN_PASSWORD" | osslsigncode sign -pkcs12 "$LANYAO_SIGN_PFX" \
        -readpass /dev/stdin -h sha256 -n 岚钥 "${timestamp[@]}" -in "$file" -out "$file.signing" \
        >"$file.signing.log" 2>&1; then
        { eval "$restore_xtrace"; } 2>/dev/null
        echo "sign: $file could not be signed:" >&2
        cat "$file.signing.log" >&2
        rm -f "$file.signing" "$file.signing.log"
        return 1
    fi
    { eval "$restore_xtrace"; } 2>/dev/null
    rm -f "$file.signing.log"
    mv -f "$file.signing" "$file"
}

# verify_signed FILE CERTIFICATES: FILE carries one intact Authenticode signature with a SHA-256
# digest, made with the first certificate of CERTIFICATES (PEM, as signing_certificates writes
# them) and chaining to those certificates or to the machine's trusted ones. Says why not on
# stderr.
verify_signed() {
    local file=$1 certificates=$2 report trusted serial
    trusted=$(mktemp)
    cat "$certificates" >"$trusted"
    [ -r /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >>"$trusted"
    if ! report=$(osslsigncode verify -CAfile "$trusted" -in "$file" 2>&1); then
        rm -f "$trusted"
        printf 'sign: %s is not signed, or its signature is broken:\n%s\n' "$file" \
            "$(grep -E 'digest|Error|error|Failed|MISMATCH|No signature' <<<"$report")" >&2
        return 1
    fi
    rm -f "$trusted"
    serial=$(openssl x509 -in "$certificates" -noout -serial | sed 's/^serial=0*//')
    if ! grep -qE "^[[:space:]]*Serial : 0*$serial\$" <<<"$report"; then
        echo "sign: $file is signed, but not with the certificate of serial $serial" >&2
        return 1
    fi
    if ! grep -qx 'Message digest algorithm  : SHA256' <<<"$report"; then
        echo "sign: $file is not signed with a SHA-256 digest" >&2
        return 1
    fi
}

# change_byte FILE OFFSET: turns the byte at OFFSET into another one, as damage or tampering would.
change_byte() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\x$(printf %02x $((byte ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

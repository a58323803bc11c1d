# Shared by the scripts: install what is missing, configure and build.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What building and testing needs on Debian 12.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
                zlib1g-dev fonts-noto-cjk fonts-dejavu-core)
# The ledger: Qt Sql's SQLite and PostgreSQL drivers, and a PostgreSQL 15 server that the tests
# start privately for themselves; the sqlite3 shell, with which the event chain's tests change a
# ledger as someone holding the file would.
build_packages+=(libqt6sql6-sqlite libqt6sql6-psql postgresql openssl sqlite3)
# The event chain's SHA-256 comes from OpenSSL's libcrypto.
build_packages+=(libssl-dev)

# The Windows target: x86_64, the build that is tested under wine here and shipped, or
# LANYAO_WINDOWS_ARCH=i686, the 32-bit build that a 32-bit in-process key component needs. The
# 32-bit programs run only where the kernel executes 32-bit code (wine32 needs it): see
# docs/windows.md.
windows_arch() {
    case "${LANYAO_WINDOWS_ARCH:-x86_64}" in
    i686 | x86_64) echo "${LANYAO_WINDOWS_ARCH:-x86_64}" ;;
    *) echo "LANYAO_WINDOWS_ARCH must be i686 or x86_64, not ${LANYAO_WINDOWS_ARCH}" >&2; return 1 ;;
    esac
}
mingw_compiler_package() {
    case "$1" in
    i686) echo g++-mingw-w64-i686-win32 ;;
    x86_64) echo g++-mingw-w64-x86-64-win32 ;;
    esac
}

# What the Windows cross build, its run under wine and its installer need besides. For the 32-bit
# build, wine32 comes from the i386 architecture, which ensure_windows_packages adds: the programs
# run in a 64-bit prefix, as on the operators' 64-bit Windows.
windows_packages=("$(mingw_compiler_package "$(windows_arch)")" libz-mingw-w64-dev wine wine64
                  fonts-wine fonts-dejavu-core nsis)
# The Authenticode signatures of the package's programs and installer (scripts/lib/sign.sh).
windows_packages+=(osslsigncode)
[ "$(windows_arch)" = i686 ] && windows_packages+=(wine32:i386)
ensure_windows_packages() {
    if [ "$(windows_arch)" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "Adding the i386 architecture (for wine32)" >&2
        as_root dpkg --add-architecture i386
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
    fi
    ensure_packages "${build_packages[@]}" "${windows_packages[@]}" "$@"
}

# The versioned cache of what the Windows build is made from (Qt, OpenSSL, libpq). Bump the
# recipe when a configure line changes, so that an old cache is not taken for a new one.
windows_recipe=2
windows_cache() {
    echo "${LANYAO_WINDOWS_CACHE:-$HOME/.cache/lanyao}/windows-r$windows_recipe"
}
# windows_cache_lock DIR: waits until no other build of DIR runs, then holds the lock until the
# calling script exits, so that a second run never deletes the first one's half-built folder.
windows_cache_lock() {
    mkdir -p "$(dirname "$1")"
    exec 9>"$1.lock"
    if ! flock -n 9; then
        echo "$(basename "$1"): another build is running; waiting for it" >&2
        flock 9
    fi
}
# apt-get source needs a deb-src entry; take the machine's own Debian entries and add one.
has_deb_src() {
    grep -rhqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
ensure_deb_src() {
    has_deb_src && return 0
    echo "Adding source entries for the Debian archive" >&2
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | as_root tee /etc/apt/sources.list.d/lanyao-deb-src.sources >/dev/null
    else
        sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list \
            | as_root tee /etc/apt/sources.list.d/lanyao-deb-src.list >/dev/null
    fi
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
}

# fetch_source PACKAGE [BINARY]: unpacks Debian's source of PACKAGE into the current folder: the
# version of the installed BINARY package if the archive serves it, else the newest version the
# archive lists and serves (a list may name a version whose files are gone, so each is tried).
fetch_source() {
    local package=$1 binary=${2:-} version
    {
        [ -n "$binary" ] && dpkg-query -W -f='${source:Version}\n' "$binary" 2>/dev/null | head -n1
        apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV
    } | awk 'NF && !seen[$0]++' | {
        while read -r version; do
            apt-get source -qq "$package=$version" && exit 0
            rm -rf "$package"-* "$package"_*
        done
        exit 1
    }
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are not installed yet; silent when all are there. Everything it says
# goes to standard error, as scripts that print a folder call it.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    # Another installation on the machine holds dpkg's lock for a while: wait for it (up to 15
    # minutes) instead of failing at once.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
}

# folder_from SCRIPT: runs one of the scripts that print a folder and prints that folder, or says
# what the script printed instead and fails.
folder_from() {
    local out
    out=$("$root/scripts/$1") || { echo "$1 failed" >&2; return 1; }
    if [ -z "$out" ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || [ ! -d "$out" ]; then
        printf '%s printed this instead of one existing folder:\n%s\n' "$1" "$out" >&2
        return 1
    fi
    printf '%s\n' "$out"
}

# configure_build_dir BUILD_DIR [cmake options…]
configure_build_dir() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    else
        cmake "$dir" "$@" >/dev/null
    fi
}

# configure_and_build BUILD_DIR [cmake options…]: configures and builds everything.
configure_and_build() {
    configure_build_dir "$@"
    cmake --build "$1"
}

# login_secret_options [script arguments…]
# A package must not carry the login dialog's development secret. Accepts either the environment
# variable LANYAO_LOGIN_SECRET (a builder's own secret) or --development among the arguments (a
# test package, marked so in its version), refuses otherwise with a message on stderr, and prints
# the CMake options to configure with, one a line. The secret itself is never printed nor put on
# a command line: CMake reads it from the environment (-DLANYAO_LOGIN_SECRET_SOURCE=environment),
# so it stays out of `ps`, the trace of `set -x`, CMakeCache.txt and the compiler's command lines.
# Use:  options=$(login_secret_options "$@")  then  mapfile -t options <<<"$options"
login_secret_options() {
    # Whatever the caller traces, the secret's value must not reach the trace.
    { local restore_xtrace=; [[ $- == *x* ]] && restore_xtrace='set -x'; set +x; } 2>/dev/null
    local development=0 argument status=0
    for argument in "$@"; do
        [ "$argument" = --development ] && development=1
    done
    if [ $development -eq 1 ] && [ -n "${LANYAO_LOGIN_SECRET:+set}" ]; then
        echo "打包中止：既设置了环境变量 LANYAO_LOGIN_SECRET，又给了 --development。正式安装包请去掉 \
--development；开发测试包请先执行 unset LANYAO_LOGIN_SECRET。" >&2
        status=1
    elif [ $development -eq 1 ]; then
        printf '%s\n' -DLANYAO_LOGIN_SECRET_SOURCE=development
    elif [ -z "${LANYAO_LOGIN_SECRET:+set}" ]; then
        echo "打包中止：没有设置登录口令的密钥，安装包不能带开发用的默认密钥。请先设置环境变量 \
LANYAO_LOGIN_SECRET（例如 read -rs LANYAO_LOGIN_SECRET && export LANYAO_LOGIN_SECRET）再重新运行；\
只作开发测试的安装包请加 --development。" >&2
        status=1
    elif [ "$LANYAO_LOGIN_SECRET" = 12345678901234567890 ]; then
        echo "打包中止：环境变量 LANYAO_LOGIN_SECRET 是开发用的默认密钥，不能用于正式安装包。请换成你们\
自己的密钥；只作开发测试的安装包请去掉这个变量并加 --development。" >&2
        status=1
    else
        printf '%s\n' -DLANYAO_LOGIN_SECRET_SOURCE=environment
    fi
    { eval "$restore_xtrace"; return $status; } 2>/dev/null
}

# What the production report tests read PDFs with, and the Latin face the reports are set in.
report_test_packages=(poppler-utils fonts-dejavu-core)

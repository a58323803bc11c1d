# Private wine prefixes for the Windows build's tests, its end-to-end run and its installer check.
# shellcheck shell=bash
# Needs common.sh first (root, ensure_packages, windows_packages).

# The Windows build: the cached static Qt for Windows, then lanyao cross-built against it into
# build-windows/ (LANYAO_JOBS parallel jobs, 2 unless set). Extra arguments go to CMake.
windows_build_dir=$root/build-windows
build_windows() {
    ensure_windows_packages
    local qt pq
    qt=$(folder_from qt-windows)
    pq=$(folder_from pq-windows)
    # A folder configured for another Qt (the old key-access-only build, the 64-bit one) starts
    # again.
    if [ -f "$windows_build_dir/CMakeCache.txt" ] \
        && ! grep -qsF "$qt/lib/cmake/Qt6/qt.toolchain.cmake" "$windows_build_dir/CMakeCache.txt"; then
        rm -rf "$windows_build_dir"
    fi
    # libpq and the static OpenSSL it was built with, whose libcrypto also gives the event chain
    # its SHA-256. CMake's FindOpenSSL takes a MinGW build's libraries from LIB_EAY and SSL_EAY.
    local postgresql=(-DPostgreSQL_INCLUDE_DIR="$pq/include" -DPostgreSQL_LIBRARY="$pq/lib/libpq.a"
                      -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_INCLUDE_DIR="$pq/include"
                      -DOPENSSL_CRYPTO_LIBRARY="$pq/lib/libcrypto.a" -DLIB_EAY="$pq/lib/libcrypto.a"
                      -DSSL_EAY="$pq/lib/libssl.a")
    if [ ! -f "$windows_build_dir/build.ninja" ]; then
        cmake -S "$root" -B "$windows_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
            -DLANYAO_WINDOWS_ARCH="$(windows_arch)" "${postgresql[@]}" \
            -DLANYAO_WERROR=ON "$@" >/dev/null
    else
        cmake "$windows_build_dir" "${postgresql[@]}" "$@" >/dev/null
    fi
    cmake --build "$windows_build_dir" -j "${LANYAO_JOBS:-2}"
}

# wine_prefix DIR: a new 64-bit prefix in DIR (emptied first), which also runs 32-bit programs
# where wine32 is installed, as the operators' 64-bit Windows does; with no prompts for the .NET or
# HTML runtimes, the fonts a Chinese Windows desktop has for its dialogs, and no Wine desktop
# integration. Sets and exports WINEPREFIX and friends; the wine server is left
# running, to be stopped with wine_stop.
wine_prefix() {
    export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wine_stop
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
    # Debian's wine leaves its own Tahoma out of new prefixes, and then "MS Shell Dlg" (every
    # dialog's face) falls back to a serif one; Marlett draws the title bar buttons.
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
        /usr/share/wine/fonts/marlett.ttf "$fonts/"
    # The Chinese faces of a Windows desktop (宋体 and the dialog faces) come from Noto Sans CJK,
    # so that Chinese text renders.
    cp /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
        /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc "$fonts/"
    local face
    for face in 宋体 SimSun NSimSun 新宋体 "Microsoft YaHei" 微软雅黑 SimHei 黑体; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" \
            /d 'Noto Sans CJK SC' /f >/dev/null 2>&1 </dev/null
    done
    wineserver -w
}

# The programs' standard output is Unix's; their QT_* settings are given with cmake/wine-run.
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}

# The fonts Qt's offscreen platform uses on Windows: it reads only QT_QPA_FONTDIR.
wine_offscreen_fonts() {
    local dir=$1
    mkdir -p "$dir"
    ln -sf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
        /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
        /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
        /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$dir/"
    printf 'Z:%s' "${dir//\//\\}"
}

# A display of our own on Xvfb, with no window manager: windows are focused explicitly.
#   virtual_display FOLDER GEOMETRY   exports DISPLAY; the server's pid is $virtual_display_pid,
#                                     for the caller's cleanup; its log is FOLDER/xvfb.log
virtual_display() {
    local folder=$1 geometry=$2
    exec 3>"$folder/display"
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp >"$folder/xvfb.log" 2>&1 &
    virtual_display_pid=$!
    exec 3>&-
    for _ in $(seq 100); do
        [ -s "$folder/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$folder/display" ]; then
        echo "Xvfb did not start (see $folder/xvfb.log)" >&2
        return 1
    fi
    export DISPLAY=":$(cat "$folder/display")"
}

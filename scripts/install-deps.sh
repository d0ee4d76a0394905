#!/usr/bin/env bash
# Installs what the builds and their tests need on a Debian machine,
# skipping whatever is already there, so ./test and ./run work on a fresh
# machine without any manual step. Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    cmake g++ make pkg-config
    libboost-dev libboost-iostreams-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
    g++-mingw-w64-i686 libz-mingw-w64-dev
    g++-mingw-w64-x86-64
    wine64
    xvfb xauth
    dpkg-dev python3 patch
)
# Wine's 32-bit part lives in the i386 architecture; its 64-bit part
# (wine64, above) runs the 64-bit plug-in and its test program.
i386_packages=(wine wine32:i386)

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: missing packages need root: $*" >&2
        exit 1
    fi
}

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() {
    if [ "$updated" -eq 0 ]; then
        apt-get update -qq
        updated=1
    fi
}

if [ "${#missing[@]}" -gt 0 ]; then
    need_root "${missing[@]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt_update
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

ensure_deb_src() {
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
        # Mirror the binary archive lines as deb-src lines of the same archive.
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            sed 's/^Types: deb$/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/$(basename "$f" .sources)-src.sources"
        done
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/deb-src.list
        fi
        updated=0
    fi
    apt_update
}

# Downloads Debian's source package $1 into a new temporary folder and prints
# the folder's name.
fetch_source() {
    ensure_deb_src
    local tmp
    tmp="$(mktemp -d)"
    (cd "$tmp" && chmod 777 . && apt-get source --download-only -qq "$1" >/dev/null 2>&1)
    echo "$tmp"
}

# The Windows build links Boost.IOStreams' zlib filter, which Debian ships
# only as a Linux library: build that one source file from Debian's own Boost
# source package so it matches the headers exactly.
boost_src_cache="$here/build/boost-src"
if [ ! -f "$boost_src_cache/libs/iostreams/src/zlib.cpp" ]; then
    need_root "boost source package"
    # The source package of the installed headers (boost1.74 on bookworm).
    headers_pkg="$(dpkg -S /usr/include/boost/version.hpp | cut -d: -f1)"
    boost_pkg="$(dpkg-query -W -f='${source:Package}' "$headers_pkg")"
    tmp="$(fetch_source "$boost_pkg")"
    tarball="$(ls "$tmp"/*.orig.tar.* | head -n1)"
    mkdir -p "$boost_src_cache/libs/iostreams/src"
    tar -xf "$tarball" -C "$tmp" --wildcards '*/libs/iostreams/src/zlib.cpp'
    find "$tmp" -path '*/libs/iostreams/src/zlib.cpp' -exec cp {} "$boost_src_cache/libs/iostreams/src/zlib.cpp" \;
    rm -rf "$tmp"
fi

# libdeflate (whole-buffer inflate of image data), from Debian's source
# package, unpacked once into a cache outside the checkout; each build tree
# compiles its own copy (third_party/libdeflate). The folder name carries the
# upstream version the build expects.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tobri"
libdeflate_version=1.14
if [ ! -f "$cache/libdeflate-$libdeflate_version/libdeflate.h" ]; then
    need_root "libdeflate source package"
    tmp="$(fetch_source libdeflate)"
    tarball="$(ls "$tmp"/libdeflate_"$libdeflate_version".orig.tar.* 2>/dev/null | head -n1)"
    if [ -z "$tarball" ]; then
        echo "install-deps: Debian's libdeflate source is not version $libdeflate_version" >&2
        exit 1
    fi
    mkdir -p "$cache"
    rm -rf "$cache/libdeflate-$libdeflate_version"
    tar -xf "$tarball" -C "$cache"
    rm -rf "$tmp"
fi

# Fetches the newest revision of Debian's source package $1 whose upstream
# version is $2 that the mirror serves (a mirror may list a security update
# whose source it does not serve yet: then the one before it is taken), and
# prints the folder that holds its orig and debian tarballs.
fetch_source_of_version() {
    ensure_deb_src
    local version tmp
    for version in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vru); do
        case "$version" in "$2"-*) ;; *) continue ;; esac
        tmp="$(fetch_source "$1=$version")"
        if ls "$tmp"/"$1"_"$2".orig.tar.* >/dev/null 2>&1 && ls "$tmp"/"$1"_"$version".debian.tar.* >/dev/null 2>&1; then
            echo "$tmp"
            return
        fi
        rm -rf "$tmp"
    done
    echo "install-deps: no Debian $1 source of version $2 could be fetched" >&2
    exit 1
}

# Unpacks the source package in folder $1 (package $2, upstream version
# $3) with Debian's patches applied in their order, as they carry the
# security fixes of the stable release, and moves it to the cache folder
# $4 only when every patch has applied: a cache folder that exists is
# always a patched one.
unpack_patched_source() {
    local tmp="$1" package="$2" version="$3" target="$4" src series
    mkdir -p "$tmp/orig" "$tmp/debian"
    tar -xf "$(ls "$tmp"/"$package"_"$version".orig.tar.* | head -n1)" -C "$tmp/orig"
    tar -xf "$(ls "$tmp"/"$package"_"$version"-*.debian.tar.* | head -n1)" -C "$tmp/debian"
    src="$(find "$tmp/orig" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    series="$tmp/debian/debian/patches/series"
    : > "$src/debian-patches-applied"
    if [ -f "$series" ]; then
        # Comments and blank lines aside, one patch a line, as quilt reads it.
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$series" | while read -r p _; do
            if ! patch -d "$src" -p1 -s -F 0 -N --no-backup-if-mismatch -i "$tmp/debian/debian/patches/$p" >/dev/null; then
                echo "install-deps: Debian's patch $p does not apply to $package $version" >&2
                exit 1
            fi
        done
        cp "$series" "$src/debian-patches-applied"
    fi
    mkdir -p "$cache"
    rm -rf "$target" "$target.partial"
    mv "$src" "$target.partial"
    mv "$target.partial" "$target"
    rm -rf "$tmp"
}

# OpenJPEG (JPEG 2000 pictures; third_party/openjpeg) and Mbed TLS (the
# hashes and ciphers of protected files; third_party/mbedtls), each unpacked
# once into the cache. The folder names carry the upstream versions the
# build expects.
openjpeg_version=2.5.0
if [ ! -f "$cache/openjpeg-$openjpeg_version/debian-patches-applied" ]; then
    need_root "openjpeg2 source package"
    tmp="$(fetch_source_of_version openjpeg2 "$openjpeg_version")"
    unpack_patched_source "$tmp" openjpeg2 "$openjpeg_version" "$cache/openjpeg-$openjpeg_version"
fi
mbedtls_version=2.28.3
if [ ! -f "$cache/mbedtls-$mbedtls_version/debian-patches-applied" ]; then
    need_root "mbedtls source package"
    tmp="$(fetch_source_of_version mbedtls "$mbedtls_version")"
    unpack_patched_source "$tmp" mbedtls "$mbedtls_version" "$cache/mbedtls-$mbedtls_version"
fi

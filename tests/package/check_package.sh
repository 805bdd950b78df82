#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, then checks what a
# desktop and apt will see: valid desktop entry and AppStream metadata, the files in the package,
# and dependencies that name real packages.
# Usage: check_package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr > /dev/null
share="$scratch/root/usr/share"
desktop-file-validate "$share/applications/com.example.DravikResumeRefresher.desktop" \
    || fail "desktop entry does not validate"
appstreamcli validate --no-net "$share/metainfo/com.example.DravikResumeRefresher.metainfo.xml" \
    || fail "AppStream metadata does not validate"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" > cpack.log 2>&1) \
    || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/*.deb)
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/dravik-resume-refresher \
    ./usr/share/applications/com.example.DravikResumeRefresher.desktop \
    ./usr/share/metainfo/com.example.DravikResumeRefresher.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/com.example.DravikResumeRefresher.svg \
    ./usr/share/icons/hicolor/16x16/apps/com.example.DravikResumeRefresher.png \
    ./usr/share/icons/hicolor/256x256/apps/com.example.DravikResumeRefresher.png; do
    grep -qF " $f" <<< "$files" || fail "package lacks $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6webenginewidgets6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6widgets6 \
    qt6-qpa-plugins libqt6sql6-sqlite libqt6charts6 fonts-noto-cjk libqt6keychain1 libsecret-1-0 \
    libcurl4 ca-certificates; do
    grep -qE "(^|, )$p( |,|$)" <<< "$depends" || fail "package does not depend on $p"
done
grep -qE "(^|, )gnome-keyring( |,|$)" <<< "$(dpkg-deb -f "$deb" Recommends)" \
    || fail "package does not recommend gnome-keyring"
# Every package named there exists (they are installed on the machine that built it).
for p in $(tr ',|' '\n\n' <<< "$depends" | sed 's/(.*)//; s/:any//' | tr -d ' '); do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' \
        || fail "dependency $p is not a package here"
done
echo "package $(basename "$deb") checked"

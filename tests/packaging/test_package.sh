#!/usr/bin/env bash
# Usage: test_package.sh BUILD_DIR VERSION
# Builds the Debian package with CPack into a temporary folder and checks it: metadata and
# contents, lintian, the desktop entry, the metainfo and the manual pages, and the unpacked
# program run from a fresh home folder, then from a tree nobody may write to.
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
cleanup() { chmod -R u+w "$work" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work" # the unprivileged user below must reach the unpacked tree

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# Root writes through any permission: the read-only run goes to an ordinary user instead.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

step "cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    find "$work/out" -name '*.log' -exec tail -n 40 {} + 2> /dev/null || true
    fail "cpack failed"
}
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "brenvik-sms_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"

step "dpkg-deb --info"
info=$(dpkg-deb --info "$deb")
echo "$info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = brenvik-sms ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
field Maintainer | grep -q '^Brenvik Software <support@brenvik.example>$' || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Homepage)" ] || fail "no Homepage"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"
[ "$(field Description | head -1)" = "bulk SMS sender for a GSM modem" ] || fail "Description synopsis: $(field Description | head -1)"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"
depends=$(field Depends)
# Computed by dpkg-shlibdeps from the binaries, with versions; the display plug-ins by hand.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -Eq 'libqt6core6[^,]*\(>= [0-9]' || fail "Depends has no computed version for Qt: $depends"

step "dpkg-deb --contents"
dpkg-deb --contents "$deb" > "$work/contents"
cat "$work/contents"
paths=$(awk '{print $6}' "$work/contents")
expected=(
    ./usr/bin/brenvik-sms
    ./usr/bin/modem-sim
    ./usr/share/brenvik-sms/mobilecode.txt
    ./usr/share/brenvik-sms/series.txt
    ./usr/share/brenvik-sms/settings.txt
    ./usr/share/applications/brenvik-sms.desktop
    ./usr/share/metainfo/example.brenvik.sms.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/brenvik-sms.svg
    ./usr/share/man/man1/brenvik-sms.1.gz
    ./usr/share/man/man1/modem-sim.1.gz
    ./usr/share/doc/brenvik-sms/copyright
    ./usr/share/doc/brenvik-sms/changelog.gz
    ./usr/lib/udev/rules.d/90-brenvik-sms.rules
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/brenvik-sms.png")
done
for p in "${expected[@]}"; do
    echo "$paths" | grep -qxF "$p" || fail "the package lacks $p"
done
# Everything under /usr, owned by root, nothing writable by others; programs executable.
echo "$paths" | grep -v '^\./$' | grep -v '^\./usr' && fail "files outside /usr"
awk '$2 != "root/root" {print; bad=1} END {exit bad}' "$work/contents" || fail "files not owned by root"
awk 'substr($1,9,1) == "w" {print; bad=1} END {exit bad}' "$work/contents" || fail "files writable by others"
for exe in brenvik-sms modem-sim; do
    grep -E "^-rwxr-xr-x .* \./usr/bin/$exe\$" "$work/contents" > /dev/null || fail "/usr/bin/$exe is not 0755"
done
grep -E "^-rw-r--r-- .* \./usr/lib/udev/rules.d/90-brenvik-sms.rules\$" "$work/contents" > /dev/null \
    || fail "the udev rule is not 0644"

step "lintian"
# Warnings left on purpose, each with its reason (see also README, "Installing"):
#   (none)
allowed_warnings=()
lintian --info --display-info "$deb" > "$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
while read -r line; do
    tag=$(echo "$line" | awk '{print $3}')
    ok=no
    for a in "${allowed_warnings[@]}"; do [ "$tag" = "$a" ] && ok=yes; done
    [ $ok = yes ] || fail "lintian warning not accounted for: $line"
done < <(grep '^W: brenvik-sms' "$work/lintian.log" || true)

step "unpack"
root="$work/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"

step "udev rule"
# The file as written (tests/packaging/test_udevrules.cpp reads its rules); udev reads /usr/lib/udev/rules.d.
cmp "$root/usr/lib/udev/rules.d/90-brenvik-sms.rules" "$(dirname "$0")/../../packaging/udev/90-brenvik-sms.rules" \
    || fail "the packaged udev rule differs from packaging/udev/90-brenvik-sms.rules"
grep -qx 'ENV{BRENVIK_SMS_PORT}=="1", ENV{ID_MM_DEVICE_IGNORE}="1"' "$root/usr/lib/udev/rules.d/90-brenvik-sms.rules" \
    || fail "the udev rule does not set ID_MM_DEVICE_IGNORE"

step "desktop-file-validate"
out=$(desktop-file-validate "$share/applications/brenvik-sms.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Categories=Network;Telephony;' "$share/applications/brenvik-sms.desktop" || fail "desktop entry categories"
grep -qx 'Exec=brenvik-sms' "$share/applications/brenvik-sms.desktop" || fail "desktop entry does not start the window"
grep -qx 'Icon=brenvik-sms' "$share/applications/brenvik-sms.desktop" || fail "desktop entry icon"

step "appstreamcli validate --no-net"
out=$(appstreamcli validate --no-net --pedantic "$share/metainfo/example.brenvik.sms.metainfo.xml" 2>&1) \
    || fail "appstreamcli validate: $out"
echo "$out"
echo "$out" | grep -E '^[EW]:' && fail "appstreamcli reports problems"
grep -q "<release version=\"$version\"" "$share/metainfo/example.brenvik.sms.metainfo.xml" || fail "metainfo release version"

step "icons"
for size in 16 22 24 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x${size}/apps/brenvik-sms.png"
    file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "$png: $(file "$png")"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/brenvik-sms.svg" || fail "the SVG icon is no SVG"

step "manual pages"
for page in brenvik-sms modem-sim; do
    file="$share/man/man1/$page.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 > /dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$file" 2> /dev/null | col -b > "$work/$page.txt"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS'; do
        grep -qx "$section" "$work/$page.txt" || fail "man $page has no $section section"
    done
done
for section in COMMANDS FILES ENVIRONMENT; do
    grep -qx "$section" "$work/brenvik-sms.txt" || fail "man brenvik-sms has no $section section"
done

fresh_env() { # HOME
    env -i HOME="$1" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "${@:2}"
}

step "run the unpacked program from a fresh home folder"
home="$work/home"
mkdir -p "$home" "$work/cwd"
userdata="$home/.local/share/brenvik-sms"
exe="$root/usr/bin/brenvik-sms"
cd "$work/cwd"
v=$(fresh_env "$home" "$exe" --version) || fail "--version failed"
[ "$v" = "brenvik-sms $version" ] || fail "--version says '$v'"
fresh_env "$home" "$exe" --help > "$work/help.txt" || fail "--help failed"
grep -qF "$userdata" "$work/help.txt" || { cat "$work/help.txt"; fail "--help does not name the data folder $userdata"; }
[ ! -e "$userdata" ] || fail "--help created the data folder"
fresh_env "$home" "$exe" send --help > "$work/send-help.txt" || fail "send --help failed"
fresh_env "$home" "$root/usr/bin/modem-sim" --help > "$work/sim-help.txt" || fail "modem-sim --help failed"

# Every option the program offers is in its manual page.
for pair in "help.txt brenvik-sms" "send-help.txt brenvik-sms" "sim-help.txt modem-sim"; do
    set -- $pair
    for opt in $(grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' "$work/$1" | grep -oE -- '--[a-z-]+'); do
        grep -qF -- "$opt" "$work/$2.txt" || fail "man $2 does not describe $opt"
    done
done
# Every exit status and command the help names is in the manual page.
for status in $(grep -oE '(Exit status: |; )[0-9]+ ' "$work/send-help.txt" | grep -oE '[0-9]+'); do
    grep -Eq "^ +$status( |\$)" "$work/brenvik-sms.txt" || fail "man brenvik-sms does not give exit status $status"
done
for command in $(fresh_env "$home" "$exe" no-such-command 2>&1 | grep -oE 'the commands are [a-z, ]+' \
                     | sed 's/the commands are //; s/,//g; s/ and / /'); do
    grep -Eq "^ +$command( |\$)" "$work/brenvik-sms.txt" || fail "man brenvik-sms does not describe the command $command"
done

fresh_env "$home" "$exe" send --demo -m "Hello from the package" 03001234567 03001234568 > "$work/send.out" \
    || fail "send --demo failed: $(cat "$work/send.out")"
[ "$(grep -c $'^0300123456[78]\t' "$work/send.out")" -eq 2 ] || fail "send --demo output: $(cat "$work/send.out")"
[ -d "$userdata" ] || fail "the data folder $userdata was not created"
for plan in mobilecode.txt series.txt settings.txt; do
    cmp "$userdata/$plan" "$share/brenvik-sms/$plan" || fail "$plan was not seeded into $userdata"
done
[ "$(stat -c %a "$userdata")" = 700 ] || fail "the data folder is $(stat -c %a "$userdata"), not the user's alone"

step "installed read-only: the window starts and the demo modem sends"
chmod -R a-w "$root"
home2="$work/home2"
mkdir -p "$home2" "$work/cwd2"
[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$home2" "$work/cwd2"
userdata2="$home2/.local/share/brenvik-sms"
cd "$work/cwd2"
"${as_user[@]}" env -i HOME="$home2" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    "$exe" > "$work/window.log" 2>&1 &
window=$!
# The window has started once it has read its plan files and created its working files; a
# plan file it could not read would have stopped it at a message box before that.
for _ in $(seq 1 1200); do
    [ -e "$userdata2/SendingList.txt" ] && [ -e "$userdata2/Message.txt" ] && break
    kill -0 "$window" 2> /dev/null || { cat "$work/window.log"; fail "the window ended at start-up"; }
    sleep 0.1
done
[ -e "$userdata2/SendingList.txt" ] || { kill "$window"; cat "$work/window.log"; fail "the window did not start"; }
kill -0 "$window" || fail "the window ended"
kill -TERM "$window"
status=0
wait "$window" || status=$?
[ $status -eq 143 ] || { cat "$work/window.log"; fail "the window ended with $status, not by the signal"; }
for plan in mobilecode.txt series.txt settings.txt; do
    cmp "$userdata2/$plan" "$share/brenvik-sms/$plan" || fail "the window's start did not seed $plan"
done

"${as_user[@]}" env -i HOME="$home2" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    "$exe" send --demo -m "Hello" 03001234567 > "$work/send2.out" 2> "$work/send2.err" \
    || fail "send --demo from the read-only tree: $(cat "$work/send2.err")"
grep -q $'^03001234567\t' "$work/send2.out" || fail "send --demo from the read-only tree: $(cat "$work/send2.out")"
[ -z "$(find "$root" -newer "$deb" -not -type d)" ] || fail "the program wrote into its installed tree"

echo "PASS"

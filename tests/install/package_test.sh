#!/usr/bin/env bash
# The Debian package as a user meets it: CPack makes it from the build tree
# (as scripts/package.sh does from a tree of its own), lintian finds no
# error in it, and dpkg installs it into a root of its own whose package
# database is this machine's, so that dpkg itself checks every dependency
# against what is installed. The installed kam converts the installed example
# with the installed template, `man kam` shows its page, bash-completion
# finds its completion; dpkg then removes it, leaving nothing behind.
#
# Usage: KAM_VERSION=X.Y.Z package_test.sh BUILD_DIR WORK [PROGRAM...]
set -euo pipefail
build=$1 work=$2
shift 2
programs=("$@")
version=${KAM_VERSION:?the project version}
export PATH=$PATH:/usr/sbin:/sbin  # dpkg looks for ldconfig there

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
root=$work/root

# The package.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/cpack/kam_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
echo "made ${deb##*/}"

# lintian: warnings may stay, errors may not.
lintian --fail-on error "$deb" > "$work/lintian.txt" 2> "$work/lintian.err" ||
    { cat "$work/lintian.txt" "$work/lintian.err"; fail "lintian reports errors"; }
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
sed 's/^/  /' "$work/lintian.txt"

# Its dependencies come from shlibdeps: libpng, and SDL2 with SDL2_ttf when
# kamview has its window.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
wanted=(libpng16-16)
if ldd "$build/kamview" | grep -q libSDL2-; then wanted+=(libsdl2-2.0-0 libsdl2-ttf-2.0-0); fi
for p in "${wanted[@]}"; do
    grep -qE "(^|, )$p( |,|$)" <<< "$depends" || fail "Depends lacks $p"
done

# What it holds.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
has() { grep -qxF -- "$1" <<< "$contents" || fail "the package lacks $1"; }
for p in "${programs[@]}"; do
    has "/usr/bin/$p"
    has "/usr/share/man/man1/$p.1.gz"
    has "/usr/share/bash-completion/completions/$p"
done
for f in /usr/share/kam/color.sys /usr/share/doc/kam/README.md /usr/share/doc/kam/copyright \
    /usr/share/doc/kam/changelog.gz /usr/share/doc/kam/examples/testcard.pcx /usr/include/kam/kam.h; do
    has "$f"
done
grep -qE '^/usr/lib/(.*/)?libkam\.a$' <<< "$contents" || fail "the package lacks libkam.a"
# The licence is in the copyright file, in Debian's format, and nowhere else.
if grep -qxF /usr/share/doc/kam/LICENSE <<< "$contents"; then fail "a second copy of the licence"; fi
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kam/copyright)
grep -qx 'License: Expat' <<< "$copyright" || fail "the copyright file names no MIT (Expat) licence"
grep -qx 'Copyright: 2026 the kam authors' <<< "$copyright" || fail "the copyright file names no authors"
grep -q 'Permission is hereby granted, free of charge' <<< "$copyright" ||
    fail "the copyright file lacks the licence's text"
if grep -E '\.1$' <<< "$contents"; then fail "a manual page is not gzipped"; fi

# A root with nothing in it but dpkg's database, which is this machine's.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
# Everything in the root but dpkg's database.
outsideDatabase() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
before=$(outsideDatabase)
dpkg_root() {
    local force=()
    [ "$(id -u)" = 0 ] || force=(--force-not-root)
    # This machine's dpkg settings may leave out documentation; the package
    # is installed whole.
    dpkg --root="$root" --log="$work/dpkg.log" --path-include='/*' "${force[@]}" "$@"
}
dpkg_root -i "$deb" > "$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log"; fail "dpkg could not install the package"; }
dpkg_root -s kam | grep -qx 'Status: install ok installed' || fail "kam is not installed"
echo "installed into $root"

# The installed kam: the banner, then the example converted with the
# installed template, as the README's first example does it.
banner=$("$root/usr/bin/kam") || fail "kam without arguments failed"
[ "$(printf '%s\n' "$banner" | wc -l)" = 14 ] || fail "the banner is not 14 lines"
run=$work/run
mkdir -p "$run"
cp "$root/usr/share/doc/kam/examples/testcard.pcx" "$run/"
cp "$root/usr/share/kam/color.sys" "$run/color.sys"
(cd "$run" && "$root/usr/bin/kam" testcard.pcx bw.pcx > /dev/null) || fail "the installed kam failed"
cmp "$run/bw.pcx" "$root/usr/share/doc/kam/examples/testcard-bw.pcx" ||
    fail "the installed kam's result differs from the example"
"$root/usr/bin/pcx2png" --version | grep -qx "pcx2png (kam) $version" || fail "pcx2png --version"

# The library kit: the consumer example built with the installed pkg-config
# file and run on the example.
pc=$(dirname "$(find "$root/usr/lib" -name kam.pc)")
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/pcxinfo" "$root/usr/share/doc/kam/examples/consumer/pcxinfo.cpp" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs kam) || fail "building against the package"
info=$(cd "$run" && "$work/pcxinfo" testcard.pcx info-bw.pcx info-corner.pcx) ||
    fail "the consumer built against the package failed"
grep -q '^testcard.pcx: 320 x 240 pixels' <<< "$info" || fail "the consumer printed: $info"
cmp "$run/info-bw.pcx" "$run/bw.pcx" || fail "the consumer's result differs from kam's"

# man kam, from the installed pages.
page=$(MANPAGER=cat MANWIDTH=100 man -M "$root/usr/share/man" kam 2> "$work/man.err") ||
    { cat "$work/man.err"; fail "man kam"; }
grep -q 'kam - turn a 16-colour PCX picture into a black-and-white PCX picture' <<< "$page" ||
    fail "man kam shows: $(head -5 <<< "$page")"
# bash-completion finds the installed completion.
found=$(XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion kam && complete -p kam' 2>&1) ||
    fail "bash-completion does not find kam's completion: $found"
echo "kam converts, man kam shows its page, its completion loads"

# Removed and purged, it leaves nothing behind.
dpkg_root --purge kam > "$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log"; fail "dpkg could not remove the package"; }
after=$(outsideDatabase)
[ "$after" = "$before" ] || fail "left behind: $(comm -13 <(echo "$before") <(echo "$after"))"
if dpkg_root -s kam 2>/dev/null | grep -q '^Status: install'; then fail "kam is still installed"; fi
echo "removed: nothing left behind"
rm -rf "$work"

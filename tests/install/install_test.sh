#!/usr/bin/env bash
# The installed kit, checked as a user of another project meets it: one step
# per call, all on one install prefix in WORK (made by "setup", removed by
# "cleanup").
#
# Usage: KAM_VERSION=X.Y.Z install_test.sh STEP BUILD_DIR SOURCE_DIR WORK LIBDIR [PROGRAM...]
#   setup      cmake --install BUILD_DIR --prefix WORK/prefix
#   layout     programs, library, package files, documentation in place (every
#              program's manual page and bash completion, which bash-completion
#              finds, the template share/kam/color.sys, the notes under doc/,
#              everything the README and the notes link to); the installed kam
#              runs and converts the example as documented
#   headers    every installed header compiles on its own (and twice), with
#              nothing but the installed include directory; no internal header
#              is installed
#   cmake      the consumer example built with find_package(kam) and run; the
#              package's version and the target's interface
#   pkgconfig  the consumer example built with pkg-config's flags and run
#   manual     every program's manual page formats without warnings and names
#              its program and every option of its usage message; kam.1
#              agrees with the README
#   readme     the README's recipes (the shell blocks marked "<!-- recipe"),
#              each run as printed in a folder of its own holding pictures,
#              with the installed programs first on the PATH
#   cleanup    removes WORK
set -euo pipefail
step=$1 build=$2 source=$3 work=$4 libdir=$5
shift 5
programs=("$@")
prefix=$work/prefix
doc=$prefix/share/doc/kam
cxxflags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror)
version=${KAM_VERSION:?the project version}
major=${version%%.*}
majorMinor=${version%.*}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The public headers, one a line, from cmake/KamHeaders.cmake.
headerList() {
    local which=$1 script=$work/list-$1.cmake
    printf 'cmake_minimum_required(VERSION 3.20)\ninclude("%s/cmake/KamHeaders.cmake")\nforeach(h IN LISTS kam_%s_headers)\n  message("${h}")\nendforeach()\n' \
        "$source" "$which" > "$script"
    cmake -P "$script" 2>&1
}

# Runs a consumer program on a copy of the example: it prints the picture's
# size and converts it; the result is the one the kam program made of it.
runConsumer() {
    local exe=$1 dir=$work/run-$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$doc/examples/testcard.pcx" "$doc/examples/color.sys" "$dir/"
    local out
    out=$(cd "$dir" && "$exe" testcard.pcx bw.pcx corner.pcx) || fail "$2 consumer failed"
    [ "$out" = $'testcard.pcx: 320 x 240 pixels, 1 bit x 4 planes, 16 colours\ntestcard.pcx: 76800 pixels in memory\nbw.pcx: black and white\ncorner.pcx: 64 x 64 region' ] ||
        fail "$2 consumer printed: $out"
    cmp "$dir/bw.pcx" "$doc/examples/testcard-bw.pcx" || fail "$2 consumer's result differs"
    (cd "$dir" && "$prefix/bin/pcxcanvas" 321 241 --load 0,0,testcard.pcx \
        --save-pcx 0,0,63,63,canvas-corner.pcx) || fail "pcxcanvas cutting the corner"
    # The same file but for the resolution fields (bytes 12 to 15), which
    # pcxcanvas takes from the graphics mode it enters.
    cmp -n 12 "$dir/corner.pcx" "$dir/canvas-corner.pcx" &&
        cmp -i 16 "$dir/corner.pcx" "$dir/canvas-corner.pcx" || fail "$2 consumer's region differs"
    (cd "$dir" && "$exe" --mask=0000000011111111 testcard.pcx masked.pcx >/dev/null &&
        "$prefix/bin/kam" testcard.pcx kam-masked.pcx 0000000011111111 >/dev/null) ||
        fail "$2 consumer with a mask"
    cmp "$dir/masked.pcx" "$dir/kam-masked.pcx" || fail "$2 consumer's masked result differs"
    local status=0
    out=$(cd "$dir" && "$exe" missing.pcx 2>&1) || status=$?
    [ "$status" = 1 ] && [ "$out" = "pcxinfo: missing.pcx: No such file or directory" ] ||
        fail "$2 consumer on a missing file: status $status, $out"
    echo "$2 consumer: size, conversion and error as expected"
}

case $step in
setup)
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$prefix" > "$work/install.log" ||
        { cat "$work/install.log"; fail "cmake --install"; }
    echo "installed into $prefix"
    ;;

layout)
    [ ${#programs[@]} -gt 0 ] || fail "no programs given"
    for p in "${programs[@]}"; do
        [ -x "$prefix/bin/$p" ] || fail "bin/$p missing"
    done
    for f in "$libdir/libkam.a" "$libdir/cmake/kam/kamConfig.cmake" \
        "$libdir/cmake/kam/kamConfigVersion.cmake" "$libdir/cmake/kam/kamTargets.cmake" \
        "$libdir/pkgconfig/kam.pc" share/man/man1/kam.1 share/doc/kam/README.md \
        share/doc/kam/examples/color.sys share/doc/kam/examples/consumer/CMakeLists.txt \
        share/doc/kam/examples/consumer/pcxinfo.cpp; do
        [ -f "$prefix/$f" ] || fail "$f missing"
    done
    # Every picture the README shows is installed beside it.
    grep -o '(examples/[^)]*\.png)' "$source/README.md" | tr -d '()' | sort -u |
        while read -r picture; do
            [ -f "$doc/$picture" ] || fail "$picture (shown by the README) missing"
        done
    # Every program has its manual page and its bash completion, which
    # bash-completion finds under the prefix; every note under doc/ is
    # installed.
    for p in "${programs[@]}"; do
        [ -f "$prefix/share/man/man1/$p.1" ] || fail "share/man/man1/$p.1 missing"
        [ -f "$prefix/share/bash-completion/completions/$p" ] ||
            fail "share/bash-completion/completions/$p missing"
        found=$(XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c \
            'source /usr/share/bash-completion/bash_completion && __load_completion "$1" &&
             complete -p "$1"' completion "$p" 2>&1) || fail "bash-completion does not find $p: $found"
        [ "$found" = "complete -F _kam_complete $p" ] || fail "$p completes as: $found"
    done
    # The licence, and the CMake package that names it.
    cmp "$doc/LICENSE" "$source/LICENSE" || fail "share/doc/kam/LICENSE is not the licence"
    grep -q '^MIT License$' "$doc/LICENSE" || fail "LICENSE is not the MIT licence"
    grep -q 'MIT licence' "$prefix/$libdir/cmake/kam/kamConfig.cmake" ||
        fail "the CMake package does not name its licence"
    # The black-and-white template kam's message names.
    cmp "$prefix/share/kam/color.sys" "$source/examples/color.sys" ||
        fail "share/kam/color.sys is not the example template"
    for note in "$source"/doc/*.md; do
        cmp -s "$note" "$doc/doc/${note##*/}" || fail "doc/${note##*/} not installed as it is"
    done
    # Every link of the installed README and notes to a file of their own
    # leads to an installed file, and to a heading of it when it names one.
    for page in "$doc/README.md" "$doc"/doc/*.md; do
        { grep -o '](\([^)]*\))' "$page" || true; } | sed 's/^](//; s/)$//' |
            { grep -v '^[a-z]*://' || true; } |
            while read -r link; do
                file=${link%%#*} anchor=
                [[ $link == *#* ]] && anchor=${link#*#}
                target=$page
                [ -z "$file" ] || target=$(dirname "$page")/$file
                [ -f "$target" ] || fail "${page#"$doc"/} links to $link, which is not installed"
                [ -z "$anchor" ] && continue
                # A heading's anchor: lower case, punctuation gone, spaces as -.
                headings=$(grep -E '^#+ ' "$target" |
                    sed -E 's/^#+ +//; s/./\L&/g; s/[^a-z0-9 _-]//g; s/ /-/g')
                grep -qxF -- "$anchor" <<< "$headings" ||
                    fail "${page#"$doc"/} links to $link: no such heading"
            done
    done
    # The installed program: the banner, then the documented conversion.
    status=0
    banner=$("$prefix/bin/kam") || status=$?
    [ "$status" = 0 ] || fail "kam without arguments: status $status"
    [ "$(printf '%s\n' "$banner" | wc -l)" = 14 ] || fail "banner is not 14 lines"
    grep -q "KAM $majorMinor " <<< "$banner" || fail "the banner names no version $majorMinor"
    run=$work/run-kam
    rm -rf "$run"
    mkdir -p "$run"
    cp "$doc/examples/testcard.pcx" "$doc/examples/color.sys" "$run/"
    (cd "$run" && "$prefix/bin/kam" testcard.pcx bw.pcx > /dev/null) || fail "installed kam failed"
    cmp "$run/bw.pcx" "$doc/examples/testcard-bw.pcx" || fail "installed kam's result differs"
    echo "layout as expected; the installed kam converts the example"
    ;;

headers)
    mapfile -t public < <(headerList public)
    mapfile -t internal < <(headerList internal)
    mapfile -t installed < <(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
    expected=$(printf 'kam/%s\n' "${public[@]}" | sort)
    [ "$(printf '%s\n' "${installed[@]}")" = "$expected" ] ||
        fail "installed headers differ from the public list: ${installed[*]}"
    for h in "${internal[@]}"; do
        [ ! -e "$prefix/include/kam/$h" ] || fail "internal header $h installed"
    done
    if grep -n '#include "' "${installed[@]/#/$prefix/include/}"; then
        fail "an installed header includes by source-tree path"
    fi
    tus=()
    mkdir -p "$work/headers"
    for h in "${installed[@]}"; do
        tu=$work/headers/$(tr '/.' '__' <<< "$h").cpp
        printf '#include <%s>\n#include <%s>\n' "$h" "$h" > "$tu"
        tus+=("$tu")
    done
    g++ "${cxxflags[@]}" -fsyntax-only -I"$prefix/include" "${tus[@]}" ||
        fail "an installed header does not compile on its own"
    echo "${#installed[@]} installed headers, each compiles on its own"
    ;;

cmake)
    # The package: version, and what the target carries.
    probe=$work/probe
    rm -rf "$probe"
    mkdir -p "$probe"
    cat > "$probe/CMakeLists.txt" <<PROBE
cmake_minimum_required(VERSION 3.20)
project(probe LANGUAGES CXX)
find_package(kam $((major + 1)).0 CONFIG QUIET)
if(kam_FOUND)
  message(FATAL_ERROR "kam $((major + 1)).0 was found")
endif()
find_package(kam $majorMinor CONFIG REQUIRED)
get_target_property(features kam::kam INTERFACE_COMPILE_FEATURES)
get_target_property(links kam::kam INTERFACE_LINK_LIBRARIES)
get_target_property(includes kam::kam INTERFACE_INCLUDE_DIRECTORIES)
file(WRITE \${CMAKE_BINARY_DIR}/probe.txt
  "version=\${kam_VERSION}\\nfeatures=\${features}\\nlinks=\${links}\\nincludes=\${includes}\\n")
PROBE
    cmake -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$prefix" > "$probe/log" 2>&1 ||
        { cat "$probe/log"; fail "the package probe"; }
    cat "$probe/build/probe.txt"
    expected=$(printf 'version=%s\nfeatures=cxx_std_20\nlinks=Threads::Threads\nincludes=%s/include' \
        "$version" "$(cd "$prefix" && pwd -P)")
    actual=$(sed "s|$prefix|$(cd "$prefix" && pwd -P)|" "$probe/build/probe.txt")
    [ "$actual" = "$expected" ] || fail "the package's version or target differs"

    # The consumer example as installed, built against the prefix alone.
    consumer=$work/consumer-cmake
    rm -rf "$consumer"
    cmake -S "$doc/examples/consumer" -B "$consumer" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" ||
        fail "configuring the consumer"
    found=$(sed -n 's/^kam_DIR:PATH=//p' "$consumer/CMakeCache.txt")
    [ "$(cd "$found" && pwd -P)" = "$(cd "$prefix/$libdir/cmake/kam" && pwd -P)" ] ||
        fail "the consumer found kam in $found"
    cmake --build "$consumer" || fail "building the consumer"
    runConsumer "$consumer/pcxinfo" cmake
    ;;

pkgconfig)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [ "$(pkg-config --modversion kam)" = "$version" ] || fail "pkg-config version"
    [ "$(cd "$(pkg-config --variable=prefix kam)" && pwd -P)" = "$(cd "$prefix" && pwd -P)" ] ||
        fail "pkg-config prefix is $(pkg-config --variable=prefix kam)"
    echo "cflags: $(pkg-config --cflags kam)  libs: $(pkg-config --libs kam)"
    # shellcheck disable=SC2046
    g++ "${cxxflags[@]}" -o "$work/pcxinfo-pc" "$doc/examples/consumer/pcxinfo.cpp" \
        $(pkg-config --cflags --libs kam) || fail "building the consumer with pkg-config"
    runConsumer "$work/pcxinfo-pc" pkg-config
    ;;

manual)
    [ ${#programs[@]} -gt 0 ] || fail "no programs given"
    # One long line a paragraph, no hyphenation: sentences compare as text.
    render() { groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$1" 2>/dev/null | tr -s ' \t' ' '; }
    scratch=$work/manual
    rm -rf "$scratch"
    mkdir -p "$scratch"
    for p in "${programs[@]}"; do
        page=$prefix/share/man/man1/$p.1
        [ -f "$page" ] || fail "$p.1 missing"
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "$p.1: $warnings"
        text=$(render "$page")
        upper=$(tr '[:lower:]' '[:upper:]' <<< "$p")
        grep -q "^$upper(1) " <<< "$text" || fail "$p.1 is not the page $upper(1)"
        [ "$(sed -n '/^NAME$/{n;p;q}' <<< "$text" | cut -d' ' -f1-3)" = " $p -" ] ||
            fail "$p.1's NAME line does not name $p"
        sed -n '/^SYNOPSIS$/{n;p;q}' <<< "$text" | grep -q "^ $p\b" ||
            fail "$p.1's SYNOPSIS does not start with $p"
        # The options the program's usage message names, each on the page.
        # The usage comes from a call without arguments (or, for a program
        # that then reads standard input, from --help), in a folder of its own.
        usage=$(cd "$scratch" && "$prefix/bin/$p" < /dev/null 2>&1) || true
        grep -q 'usage:' <<< "$usage" ||
            usage+=$(cd "$scratch" && "$prefix/bin/$p" --help < /dev/null 2>&1) || true
        for option in $(grep -oE -- '--[a-z][a-z-]*' <<< "$usage" | sort -u); do
            grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<< "$text" ||
                fail "$p.1 lacks the option $option"
        done
        echo "$p.1 formats cleanly and names $p and its options"
    done

    page=$prefix/share/man/man1/kam.1
    text=$(render "$page")
    has() { grep -qF -- "$1" <<< "$text" || fail "kam.1 lacks: $1"; }
    readme=$source/README.md
    # The usage line, the mask message, each exit status, each example
    # command and every message the page quotes, as the README has them.
    usage=$(grep -m1 '^kam source' "$readme")
    has "$usage"
    has "prints Use 16 colors in mask"
    grep -qF 'prints `Use 16 colors in mask`' "$readme" || fail "README lacks the mask message"
    sed -n '/^### Exit status/,/^###/p' "$readme" | grep -E '^\| [0-9] \|' |
        while IFS='|' read -r _ code meaning _; do
            has "$(echo "$code" | xargs) $(echo "$meaning" | sed 's/^ *//; s/ *$//')."
        done
    sed -n '/^Examples:/,/^```$/p' "$readme" | grep '^kam ' | sed 's/ *#.*//' |
        while read -r example; do has "$example"; done
    grep -E '^ *kam: ' <<< "$text" | sed 's/^ *//' | while read -r message; do
        grep -qxF -- "$message" "$readme" || fail "the README lacks the message: $message"
    done
    echo "kam.1 formats cleanly and agrees with the README"
    ;;

readme)
    command -v parallel > /dev/null || fail "GNU parallel (Debian package parallel) is missing"
    readme=$source/README.md
    recipes=$work/recipes
    rm -rf "$recipes"
    mkdir -p "$recipes"
    # Each block after a "<!-- recipe" line, as a script of its own.
    awk -v dir="$recipes" '
        /^<!-- recipe/ { marked = 1; next }
        marked && /^```sh$/ { n++; file = dir "/recipe" n ".sh"; inside = 1; marked = 0; next }
        inside && /^```$/ { inside = 0; close(file); next }
        inside { print > file }
        { marked = 0 }' "$readme"
    count=$(find "$recipes" -name 'recipe*.sh' | wc -l)
    [ "$count" -ge 2 ] || fail "the README marks $count recipes"
    for script in "$recipes"/recipe*.sh; do
        name=$(basename "$script" .sh)
        folder=$recipes/$name
        mkdir -p "$folder" "$recipes/home"
        for picture in color.pcx picture.pcx a.pcx "two words.pcx"; do
            "$prefix/bin/testcard" "$folder/$picture" 64 48 || fail "testcard"
        done
        sources=$(cd "$folder" && ls)
        (cd "$folder" && HOME=$recipes/home PATH=$prefix/bin:$PATH \
            bash -euo pipefail "$script") > "$recipes/$name.out" 2>&1 ||
            { cat "$script" "$recipes/$name.out"; fail "README $name failed"; }
        # What the recipes make: black-and-white pictures.
        made=$(cd "$folder" && find . -name '*.pcx' | sort)
        while read -r result; do
            [ -n "$result" ] || continue
            "$prefix/bin/pcxdecode" "$folder/$result" > /dev/null ||
                fail "README $name made a broken $result"
        done <<< "$made"
        if [ -d "$folder/bw" ]; then
            [ "$(cd "$folder/bw" && ls)" = "$sources" ] ||
                fail "README $name: bw/ holds $(cd "$folder/bw" && ls | tr '\n' ' ')"
            for picture in "$folder"/bw/*.pcx; do
                [ "$(head -c 66 "$picture" | tail -c 1 | od -An -tu1 | tr -d ' ')" = 1 ] ||
                    fail "README $name: $picture is not black and white"
            done
        fi
        if [ -f "$folder/bw.pcx" ]; then
            # The installed template in place: entry 0 black, entry 1 white.
            [ "$(head -c 22 "$folder/bw.pcx" | tail -c 6 | od -An -tx1 | tr -d ' ')" = 000000ffffff ] ||
                fail "README $name: bw.pcx does not have entries 0 and 1 black and white"
        fi
        echo "README $name ran as printed: $(tr '\n' ';' < "$script" | cut -c1-100)"
    done
    ;;

cleanup)
    rm -rf "$work"
    ;;

*)
    fail "unknown step $step"
    ;;
esac

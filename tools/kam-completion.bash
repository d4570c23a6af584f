# Bash completion for kam and its tools: options, their values, and the
# files each argument wants (.pcx pictures and folders, .png results).
# Installed once for each program under share/bash-completion/completions/,
# where bash-completion loads it the first time that program is completed.

# Completes FILE in an option value "PREFIX,FILE" (--load 0,0,FILE, say):
# files ending in EXT (any file without EXT) and folders.
_kam_files_after() {
    local prefix=$1 ext=${2:-} rest=${cur#"$1"}
    local IFS=$'\n' found
    if [[ $ext ]]; then
        found=($(compgen -f -X "!*.@($ext|${ext^^})" -- "$rest") $(compgen -d -- "$rest"))
    else
        found=($(compgen -f -- "$rest"))
    fi
    COMPREPLY=("${found[@]/#/$prefix}")
    compopt -o filenames -o nospace 2>/dev/null
}

# Which operand the word being completed is (0 for the first), counting the
# words that are not options or option values; -1 while options may still
# come and the word begins with "-".
_kam_operand() {
    local i n=0 takes_value=" $1 " ended=0
    for ((i = 1; i < cword; i++)); do
        if ((!ended)) && [[ ${words[i]} == -- ]]; then
            ended=1
        elif ((!ended)) && [[ ${words[i]} == -?* ]]; then
            [[ $takes_value == *" ${words[i]} "* ]] && ((i++))
        else
            ((n++))
        fi
    done
    if ((!ended)) && [[ $cur == -* ]]; then
        echo -1
    else
        echo "$n"
    fi
}

_kam_complete() {
    local cur prev words cword split
    _init_completion -s || return
    local program=${words[0]##*/}
    local options values='' operand
    case $program in
    kam)
        # kam's own command line: source, result, mask; no options.
        (($(_kam_operand '') < 2)) && _filedir pcx
        return
        ;;
    pcx2png) options='--help --version --' ;;
    testcard) options='--help --version --' ;;
    pcxdecode) options='--help --version --' ;;
    pcxshow)
        options='--mode --clear --at --cells --passes --write --save --palette --help --version --'
        values='--mode --clear --at --cells --passes --write --save --palette'
        ;;
    pcxcanvas)
        options='--depth --mode --viewport --palette --fill --load --save-pcx --save-raw --mono
                 --draw --redraw --scroll --capture --clear --screen-png --info --help --version --'
        values='--depth --mode --viewport --palette --load --save-pcx --save-raw --mono --draw
                --redraw --scroll --clear --screen-png'
        ;;
    inputscript) options='--realtime --help --version --' ;;
    kamview)
        options='--headless --screens --size --timing --help --version --'
        values='--headless --screens --size'
        ;;
    *) return ;;
    esac

    # The value of the option before the word.
    case $program:$prev in
    *:--mode)
        COMPREPLY=($(compgen -W '640x480 640x350 640x200 720x348 320x200' -- "$cur"))
        return
        ;;
    pcxshow:--write)
        COMPREPLY=($(compgen -W 'copy xor or and not' -- "$cur"))
        return
        ;;
    pcxcanvas:--depth)
        COMPREPLY=($(compgen -W '1x4 1x1 2x1 8x1' -- "$cur"))
        return
        ;;
    *:--palette)
        _filedir pcx
        return
        ;;
    pcxcanvas:--screen-png)
        _filedir png
        return
        ;;
    pcxcanvas:--load)
        [[ $cur =~ ^(-?[0-9]+,-?[0-9]+,) ]] && _kam_files_after "${BASH_REMATCH[1]}" pcx
        return
        ;;
    pcxcanvas:--save-pcx)
        [[ $cur =~ ^((-?[0-9]+,){4}) ]] && _kam_files_after "${BASH_REMATCH[1]}" pcx
        return
        ;;
    pcxcanvas:--save-raw | pcxshow:--save)
        [[ $cur =~ ^((-?[0-9]+,){4}) ]] && _kam_files_after "${BASH_REMATCH[1]}"
        return
        ;;
    pcxcanvas:--mono)
        if [[ $cur =~ ^(all,|[0-9]+,) ]]; then
            _kam_files_after "${BASH_REMATCH[1]}" pbm
        else
            COMPREPLY=($(compgen -W 'all,' -- "$cur"))
            compopt -o nospace 2>/dev/null
        fi
        return
        ;;
    kamview:--headless)
        _filedir
        return
        ;;
    kamview:--screens)
        _filedir -d
        return
        ;;
    kamview:--size)
        COMPREPLY=($(compgen -W '640x480 800x600 1280x720 1280x1024 1920x1080 3840x2160' -- "$cur"))
        return
        ;;
    esac
    # Any other option with a value: nothing to offer.
    [[ " ${values//$'\n'/ } " == *" $prev "* ]] && return
    $split && return

    operand=$(_kam_operand "${values//$'\n'/ }")
    if ((operand < 0)); then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $program:$operand in
    pcx2png:0 | testcard:0 | pcxdecode:0 | pcxshow:0 | kamview:*) _filedir pcx ;;
    pcx2png:1 | pcxshow:1) _filedir png ;;
    inputscript:0) _filedir ;;
    esac
    # A name that begins with "-" is an option to the tools until "--".
    local i
    for ((i = 1; i < cword; i++)); do [[ ${words[i]} == -- ]] && return; done
    local name kept=()
    for name in "${COMPREPLY[@]}"; do [[ $name == -* ]] || kept+=("$name"); done
    COMPREPLY=("${kept[@]}")
}

complete -F _kam_complete kam pcx2png testcard pcxdecode pcxshow pcxcanvas inputscript kamview

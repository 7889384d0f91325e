# bash completion for ulmare-cli                          -*- shell-script -*-

_ulmare_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

    # "ulmare-cli history": the journal's runs, of one modem or all.
    if [[ $COMP_CWORD -ge 2 && ${COMP_WORDS[1]} == history ]]; then
        if [[ $prev == --host ]]; then
            COMPREPLY=($(compgen -A hostname -- "$cur"))
        else
            COMPREPLY=($(compgen -W '--host --json --help' -- "$cur"))
        fi
        return
    fi

    # "ulmare-cli forget MAC": the address is the user's own to type.
    if [[ $COMP_CWORD -ge 2 && ${COMP_WORDS[1]} == forget ]]; then
        return
    fi

    # The FILE after "--config backup" or "--config restore".
    if [[ $COMP_CWORD -ge 3 && ${COMP_WORDS[COMP_CWORD - 2]} == --config
          && ( $prev == backup || $prev == restore ) ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi

    case $prev in
        --firmware)
            COMPREPLY=($(compgen -W 'no patch image' -- "$cur"))
            return ;;
        --config)
            COMPREPLY=($(compgen -W 'keep default backup restore' -- "$cur"))
            return ;;
        --hosts)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --host)
            COMPREPLY=($(compgen -A hostname -- "$cur"))
            return ;;
        --parallel|--user|--ftp-port|--telnet-port|--timeout|--set-mac)
            # a value of the user's own
            return ;;
    esac

    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W '--host --hosts --parallel --firmware --config
            --user --password-stdin --ftp-port --telnet-port --timeout --set-mac
            --overwrite-mac --put-back --identify --another-modem --unknown-config --json --help
            --version' -- "$cur"))
    fi
    # The commands that read or close the journal's items come first or not at all.
    if [[ $COMP_CWORD -eq 1 && $cur != -* ]]; then
        COMPREPLY+=($(compgen -W 'history forget' -- "$cur"))
    fi
} &&
    complete -F _ulmare_cli ulmare-cli

# ex: filetype=sh

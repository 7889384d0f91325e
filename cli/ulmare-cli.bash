# bash completion for ulmare-cli                          -*- shell-script -*-

_ulmare_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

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
        --parallel|--user|--ftp-port|--telnet-port|--timeout)
            # a value of the user's own
            return ;;
    esac

    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W '--host --hosts --parallel --firmware --config
            --user --password-stdin --ftp-port --telnet-port --timeout --json
            --help --version' -- "$cur"))
    fi
} &&
    complete -F _ulmare_cli ulmare-cli

# ex: filetype=sh

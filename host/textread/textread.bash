# bash completion for textread: options, the values of --format, charset
# names and file type identifiers (asked of textread itself), file names.

_textread() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  # --option=value is completed as the value of --option.
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  elif [[ $cur == = && $prev == --* ]]; then
    cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local IFS=$'\n'
  case $prev in
    --charset | --fallback)
      local names
      names=$("$program" --list-charsets 2>/dev/null | awk 'NR > 1 { print $2 }')
      [[ $prev == --charset ]] && names="auto"$'\n'"$names"
      COMPREPLY=($(compgen -W "$names" -- "$cur"))
      return
      ;;
    --type)
      COMPREPLY=($(compgen -W "$("$program" --list-types 2>/dev/null | awk 'NR > 1 { print $1 }')" \
        -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W $'text\nevents\njsonl' -- "$cur"))
      return
      ;;
    --output-dir)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -o | --output | --module)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -j | --jobs)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'-h\n--help\n--charset\n--fallback\n--type\n--format\n--detect\n--json\n--strict\n-o\n--output\n--output-dir\n-j\n--jobs\n--module\n--list-charsets\n--list-types\n-V\n--version' \
      -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _textread textread

# bash completion for dnc, dnc-encrypt and dnc-decrypt: options, and for
# the files that a command reads, .dnc files where it reads cipher text.
# Installed once for each command's name, where bash-completion loads it.

# Adds the files in the folder of the word being completed, only those
# ending in .dnc when $1 is "dnc", and the folders below.
_dnc_files() {
  local cur=${COMP_WORDS[COMP_CWORD]} IFS=$'\n' name
  local -a names
  if [[ $1 == dnc ]]; then
    names=($(compgen -f -X '!*.dnc' -- "$cur") $(compgen -d -- "$cur"))
  else
    names=($(compgen -f -- "$cur"))
  fi
  for name in "${names[@]}"; do
    [[ -d $name && $name != */ ]] && name+=/
    COMPREPLY+=("$name")
  done
  compopt -o filenames -o nospace 2>/dev/null
  return 0
}

# Completes the word of a command with the options in $1 that reads the
# files of the kind in $2 ("dnc" or "text"): nothing after -k, --fill and
# --suffix, any file after -o, an option after -, else an input (dnc takes
# several).
_dnc_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -k | --key | --fill | --max-faults | --suffix) return 0 ;;
    -o | --output)
      _dnc_files text
      return 0
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$1" -- "$cur"))
    return 0
  fi
  _dnc_files "$2"
}

_dnc() {
  local word reads=text i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    case $word in
      -d | --decrypt | --check | --info) reads=dnc ;;
    esac
  done
  _dnc_complete '-e --encrypt -d --decrypt --check --info -k --key -o
    --output -f --force --keep-padding --salvage --fill --max-faults -r
    --recursive --suffix --progress --no-progress -h --help --version --' "$reads"
}

_dnc_decrypt() {
  _dnc_complete '-k --key -o --output -f --force --check --keep-padding
    --salvage --fill --max-faults -h --help --version --' dnc
}

# dnc-encrypt NAME [KEY]: a file, then a key, which is not completed.
_dnc_encrypt() {
  COMPREPLY=()
  ((COMP_CWORD == 1)) && _dnc_files text
  return 0
}

complete -F _dnc dnc
complete -F _dnc_decrypt dnc-decrypt
complete -F _dnc_encrypt dnc-encrypt

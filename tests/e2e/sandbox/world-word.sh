# shellcheck shell=bash
# world-word.sh: sourced by the scripts that write world files: world_word TEXT prints TEXT as
# one word of a world file (every byte but letters, digits and / . _ - written %XX), so that a
# fixture path with blanks (a checkout under "/tmp/with blank") stays one word.
world_word() {
    local text=$1 out='' c i
    local LC_ALL=C
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
            [A-Za-z0-9/._-]) out+=$c ;;
            *) printf -v c '%%%02X' "'$c"; out+=$c ;;
        esac
    done
    printf '%s' "$out"
}

# Shared by scripts/run and scripts/test. Sourced, not run.

TVX_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tvx_say() { printf 'tavolux: %s\n' "$*" >&2; }

# Installs the packages of scripts/packages.txt that are missing (apt-get, quiet).
tvx_install_packages() {
    local missing=() pkg status
    while read -r pkg; do
        case "$pkg" in ''|'#'*) continue ;; esac
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        [ "$status" = "install ok installed" ] || missing+=("$pkg")
    done < "$TVX_TOP/scripts/packages.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    tvx_say "installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq >/dev/null
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# tvx_build <build dir> <build type> [extra cmake args...]
tvx_build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$TVX_TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# Makes sure a locale exists (the tests prove numbers read and write the same
# under an Italian locale). Needs the locales package.
tvx_ensure_locale() {
    local want=$1 norm
    norm=$(printf '%s' "$want" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
    if locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$norm"; then
        return 0
    fi
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    tvx_say "generating locale $want"
    if ! grep -qs "^$want UTF-8" /etc/locale.gen; then
        echo "$want UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo[@]}" locale-gen >/dev/null
}

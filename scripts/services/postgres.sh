# Private PostgreSQL cluster for the database tests: initdb into a folder of
# its own under $TVX_SERVICE_DIR, listening on a Unix socket only (no TCP).
# initdb and the server refuse to run as root, so both run as the postgres
# system user that Debian's package creates. Sourced by scripts/test.
#
# Exports TAVOLUX_TEST_PG_SOCKET_DIR, TAVOLUX_TEST_PG_PORT and
# TAVOLUX_TEST_PG_USER for the tests.

_tvx_pg_bin() {
    local dir
    for dir in /usr/lib/postgresql/*/bin; do
        [ -x "$dir/pg_ctl" ] && { printf '%s\n' "$dir"; return 0; }
    done
    echo "postgres: no PostgreSQL server binaries under /usr/lib/postgresql" >&2
    return 1
}

# Runs a command as the postgres user (directly when we already are that user).
_tvx_pg_as() {
    if [ "$(id -un)" = postgres ]; then
        "$@"
    elif [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        sudo -u postgres -- "$@"
    fi
}

postgres_start() {
    local bin base port
    bin=$(_tvx_pg_bin) || return 1
    base="${TVX_SERVICE_DIR:?TVX_SERVICE_DIR is not set}/postgres"
    mkdir -p "$base"
    chown postgres: "$base" 2>/dev/null || true
    chmod 700 "$base"
    _tvx_pg_as mkdir -p "$base/data" "$base/sock"
    _tvx_pg_as chmod 755 "$base/sock"
    _tvx_pg_as "$bin/initdb" -D "$base/data" -U postgres -A trust -E UTF8 \
        --locale=C.UTF-8 >"$base/initdb.log" 2>&1 || {
        cat "$base/initdb.log" >&2
        return 1
    }
    # The socket folder must be reachable by the tests' user.
    chmod 755 "$base"
    port=${TAVOLUX_TEST_PG_PORT:-$(( 20000 + $$ % 20000 ))}
    _tvx_pg_as "$bin/pg_ctl" -D "$base/data" -l "$base/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $base/sock -p $port -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null || {
        cat "$base/server.log" >&2
        return 1
    }
    export TAVOLUX_TEST_PG_SOCKET_DIR="$base/sock"
    export TAVOLUX_TEST_PG_PORT="$port"
    export TAVOLUX_TEST_PG_USER=postgres
    _TVX_PG_DATA="$base/data"
    _TVX_PG_BINDIR="$bin"
}

postgres_stop() {
    [ -n "${_TVX_PG_DATA:-}" ] || return 0
    _tvx_pg_as "$_TVX_PG_BINDIR/pg_ctl" -D "$_TVX_PG_DATA" -m fast -w stop >/dev/null 2>&1 || true
    _TVX_PG_DATA=
}

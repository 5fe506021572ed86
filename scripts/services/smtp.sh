# SMTP sink for the mail tests: Debian's aiosmtpd on loopback, storing every
# message in a maildir under $TVX_SERVICE_DIR/smtp. Sourced by scripts/test.
#
# Exports TAVOLUX_TEST_SMTP_PORT and TAVOLUX_TEST_SMTP_MAILDIR (new mail
# lands in its "new" folder).

_smtp_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

smtp_start() {
    local base="${TVX_SERVICE_DIR:?TVX_SERVICE_DIR is not set}/smtp"
    local port=${TAVOLUX_TEST_SMTP_PORT:-$(( 40000 + $$ % 20000 ))}
    mkdir -p "$base"
    # aiosmtpd makes the maildir itself (an empty folder without tmp/new/cur
    # makes it fail).
    PYTHONPATH="$_smtp_here/smtp" /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" \
        -c tvx_smtp_sink.Sink "$base/maildir" >"$base/smtp.log" 2>&1 &
    echo $! > "$base/smtp.pid"
    local i
    for i in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
        tvx_say "the SMTP sink did not start"; cat "$base/smtp.log" >&2 || true; return 1; }
    export TAVOLUX_TEST_SMTP_PORT="$port"
    export TAVOLUX_TEST_SMTP_MAILDIR="$base/maildir"
}

smtp_stop() {
    local base="$TVX_SERVICE_DIR/smtp"
    if [ -f "$base/smtp.pid" ]; then
        kill "$(cat "$base/smtp.pid")" 2>/dev/null || true
        wait "$(cat "$base/smtp.pid")" 2>/dev/null || true
        rm -f "$base/smtp.pid"
    fi
}

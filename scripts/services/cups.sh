# Private cupsd for the printer tests: its own configuration under
# $TVX_SERVICE_DIR/cups, a Unix socket only, our own file backend and PPD.
# Sourced by scripts/test, which calls cups_start and cups_stop.
#
# Exports CUPS_SERVER (the socket) and TAVOLUX_TEST_CUPS_OUT (the folder the
# backend writes each job into, one folder per queue).

_cups_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Queue name and PPD page size. Every queue writes into its own folder.
_cups_queues=(
    "Photo_10X15:4x6"
    "Photo_9X13_SHARED:4x6"
    "Photo_A4_SPLIT:A4"
    "Photo_15X22_CUT:6x9"
    "Photo_A4:A4"
    "Label_NOSS:4x6"
    "Photo_A5_OFFLINE:A5"
    "Photo_10X15_PAUSED:4x6"
    "Photo_A5_REJECTING:A5"
    "Photo_13X18_FAIL:A5"
    "Photo_13X18_RETRY:A5"
    "Photo_13X18_STOPS:A5"
    "Photo_10X15_DEFAULTS:4x6"
    "Photo_10X15_SLOW:4x6"
)

cups_start() {
    local base="$TVX_SERVICE_DIR/cups"
    local sock="$base/cups.sock"
    mkdir -p "$base"/{conf,spool,cache,state,tmp,log,bin/backend,bin/filter,ppd}
    ln -sfn /usr/lib/cups/daemon "$base/bin/daemon"
    ln -sfn /usr/lib/cups/notifier "$base/bin/notifier"
    install -m 755 "$_cups_here/cups/tvxfile" "$base/bin/backend/tvxfile"
    # The same backend under another scheme: it takes ten minutes per job.
    install -m 755 "$_cups_here/cups/tvxfile" "$base/bin/backend/tvxslow"
    cp "$_cups_here/cups/tavolux-test.ppd" "$base/ppd/tavolux-test.ppd"
    cp /usr/share/cups/mime/mime.types "$base/conf/mime.types"
    # The test PPD hands PDF straight to the backend.
    : > "$base/conf/mime.convs"
    chown root:lp "$base/spool" "$base/tmp" && chmod 1770 "$base/spool" "$base/tmp"

    cat > "$base/conf/cups-files.conf" <<CONF
ServerRoot $base/conf
RequestRoot $base/spool
CacheDir $base/cache
StateDir $base/state
TempDir $base/tmp
AccessLog $base/log/access_log
ErrorLog $base/log/error_log
PageLog $base/log/page_log
DataDir /usr/share/cups
ServerBin $base/bin
User lp
Group lp
FileDevice Yes
CONF
    cat > "$base/conf/cupsd.conf" <<CONF
LogLevel warn
Listen $sock
Browsing Off
DefaultShared No
WebInterface No
JobRetryLimit 1
PreserveJobHistory Yes
PreserveJobFiles No
MaxJobs 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
    /usr/sbin/cupsd -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf" &
    echo $! > "$base/cupsd.pid"
    export CUPS_SERVER="$sock"
    local i
    for i in $(seq 1 100); do
        lpstat -r >/dev/null 2>&1 && break
        sleep 0.1
    done
    lpstat -r >/dev/null 2>&1 || { tvx_say "cupsd did not start"; cat "$base/log/error_log" >&2 || true; return 1; }

    export TAVOLUX_TEST_CUPS_OUT="$base/out"
    mkdir -p "$TAVOLUX_TEST_CUPS_OUT"
    local entry name size dir
    for entry in "${_cups_queues[@]}"; do
        name=${entry%%:*}
        size=${entry#*:}
        dir="$TAVOLUX_TEST_CUPS_OUT/$name"
        mkdir -p "$dir"
        chown lp "$dir"
        local uri="tvxfile:$dir" policy=abort-job
        local extra=()
        case "$name" in
            # A job on these queues fails: the device cannot be written. The
            # queues differ in what the scheduler then does.
            Photo_13X18_FAIL) uri="tvxfile:/nonexistent/tavolux" ;;
            Photo_13X18_RETRY) uri="tvxfile:/nonexistent/tavolux"; policy=retry-job ;;
            Photo_13X18_STOPS) uri="tvxfile:/nonexistent/tavolux"; policy=stop-printer ;;
            # Defaults a job must not inherit.
            Photo_10X15_DEFAULTS) extra=(-o copies-default=2 -o orientation-requested-default=4
                                         -o print-scaling-default=fill) ;;
            Photo_10X15_SLOW) uri="tvxslow:$dir" ;;
        esac
        lpadmin -p "$name" -v "$uri" -P "$base/ppd/tavolux-test.ppd" -o PageSize="$size" \
                -o printer-error-policy=$policy "${extra[@]}" -E 2>/dev/null
    done
    cupsdisable Photo_A5_OFFLINE
    # Stopped until a test starts it, as an operator would after loading paper.
    cupsdisable Photo_10X15_PAUSED
    cupsreject Photo_A5_REJECTING
}

cups_stop() {
    local base="$TVX_SERVICE_DIR/cups"
    if [ -f "$base/cupsd.pid" ]; then
        kill "$(cat "$base/cupsd.pid")" 2>/dev/null || true
        wait "$(cat "$base/cupsd.pid")" 2>/dev/null || true
        rm -f "$base/cupsd.pid"
    fi
}

# Sourced by the test scripts: one temporary folder and one X server for the whole run, removed
# and stopped at exit. A script started by another one reuses its caller's.
if [ -z "${ORVELLO_TEST_TMPDIR:-}" ]; then
    ORVELLO_TEST_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/orvello-test.XXXXXX")
    export ORVELLO_TEST_TMPDIR
    orvello_xvfb_pid=

    orvello_test_env_cleanup() {
        if [ -n "$orvello_xvfb_pid" ]; then
            kill "$orvello_xvfb_pid" 2>/dev/null || true
            wait "$orvello_xvfb_pid" 2>/dev/null || true
        fi
        rm -rf "$ORVELLO_TEST_TMPDIR"
    }
    trap orvello_test_env_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    export TMPDIR="$ORVELLO_TEST_TMPDIR"

    # -displayfd lets the server pick a free display number and report it once it accepts clients.
    display_file="$ORVELLO_TEST_TMPDIR/xvfb-display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>"$ORVELLO_TEST_TMPDIR/xvfb.log" &
    orvello_xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        if ! kill -0 "$orvello_xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$ORVELLO_TEST_TMPDIR/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "Xvfb did not report a display within 10 seconds" >&2
        exit 1
    fi
    export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
    unset display_file
fi

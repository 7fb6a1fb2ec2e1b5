#!/usr/bin/env bash
# The built LV2 bundle seen by hosts nobody here wrote: lilv's tools and jalv on a JACK server
# with its dummy driver, and a plain C host. Usage: lv2-hosts.sh CASE BUNDLE DEMO_EXE MESSAGES_EXE
#   lists      lv2ls finds the plug-in and nothing else, without scan errors
#   ports      lv2info: 16 stereo outputs named Main, Aux 1..15 (ports Main L ... Aux 15 R), a MIDI
#              input, no audio input, the maker's homepage
#   validates  sord_validate against the LV2 schemas reports only what the framework's
#              generator is known to write
#   session    jalv runs it with the demo instrument, MIDI notes sound on Main, SIGTERM exits 0
#   values     right after activation the plug-in tells the host every parameter's value that
#              differs from the bundle's default (patch:Set on its event output), and no other
#   state      jalv restores saved states: one naming an instrument plays it; one naming a
#              missing instrument and damaged ones leave it running
#   editor     jalv.gtk3 (a GTK host) shows the editor on the test's X server, for the demo and
#              for an instrument whose layout does not parse (with its notice beside it), and
#              exits cleanly with each open; skipped (77) without a display
# Only the bundle is on LV2_PATH; HOME and the XDG folders live in a temporary folder.
set -euo pipefail

case_name=$1
bundle=$(cd "$2" && pwd)
demo_exe=$3
messages_exe=${4:-}
uri=https://orvello.org/plugins/tevrandor

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-lv2.XXXXXX")
pids=()
# With 32 ports, libjack's close can deadlock against the server's port notifications (the
# client waits for the server, which waits for the client's stopped notification thread to
# read); a second signal interrupts that wait and the client goes on with its exit.
stop_process() {
    local pid=$1
    for _ in $(seq 5); do
        kill -TERM "$pid" 2>/dev/null || return 0
        for _ in $(seq 30); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Clients first, then their server.
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_process "${pids[i]}"
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# Without DISPLAY the framework tries ":0.0", which may be someone else's server that goes away
# mid-run (Xlib then exits the host); a display that cannot exist keeps the plug-in headless.
[ -n "${DISPLAY:-}" ] || export DISPLAY=:no-display
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
[ "$(find "$LV2_PATH" -mindepth 1 -maxdepth 1 | wc -l)" -eq 1 ] \
    || fail "$LV2_PATH holds more than the bundle: $(ls "$LV2_PATH")"

# Polls a command (quietly) until it succeeds; generous, as the machine may be loaded.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 300); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}

. "$(dirname "$0")/instruments-folder.sh"

# The demo instrument in a folder named by the plug-in's settings file.
install_demo() {
    "$demo_exe" "$work/instruments" >/dev/null
    point_settings_at "$work/instruments"
}

start_jack() {
    jack_runs=$((${jack_runs:-0} + 1))
    export JACK_DEFAULT_SERVER="orvello-lv2-$$-$jack_runs" JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    pids+=("$jackd_pid")
    jack_wait -w -t 30 >"$work/jack_wait.log" 2>&1 || { cat "$work/jackd.log" >&2; fail "jackd did not start"; }
}

# Starts jalv as client "tev" with extra arguments; returns once all its ports exist.
start_jalv() {
    jalv -i -x -n tev "$@" "$uri" </dev/null >"$work/jalv.out" 2>"$work/jalv.err" &
    jalv_pid=$!
    pids+=("$jalv_pid")
    for _ in $(seq 300); do
        jack_lsp tev:audio_out_32 2>/dev/null | grep -qx tev:audio_out_32 && return 0
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/jalv.out" "$work/jalv.err" >&2
    fail "jalv did not bring up the plug-in's ports"
}

# Starts jalv.gtk3 as client "tev" on $DISPLAY; returns once its window shows the plug-in's editor.
start_jalv_editor() {
    jalv.gtk3 -x -n tev "$uri" </dev/null >"$work/jalv.out" 2>"$work/jalv.err" &
    jalv_pid=$!
    pids+=("$jalv_pid")
    for _ in $(seq 300); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Tevrandor": ("jalv.gtk3"' && return 0
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/jalv.out" "$work/jalv.err" >&2
    fail "jalv.gtk3 showed no editor window"
}

# Whether a top-level window of that name exists.
window_exists() {
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\""
}

# An instrument of one looped tone on every key whose layout does not parse.
write_broken_layout_instrument() {
    python3 - "$1" <<'EOF'
import os, struct, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
frames = 44100
with open(os.path.join(folder, "tone.wav"), "wb") as wav:
    wav.write(b"RIFF" + struct.pack("<I", 36 + 2 * frames) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16)
              + b"data" + struct.pack("<I", 2 * frames) + struct.pack("<h", 8192) * frames)
settings, group, zone = bytearray(592), bytearray(580), bytearray(608)
for offset, value in ((0, 44100), (4, 44100), (8, 1), (12, 1), (24, 32), (28, 32), (32, 2), (80, -48), (104, 1)):
    struct.pack_into("<i", settings, offset, value)
struct.pack_into("<f", settings, 68, 3.0)
for offset, value in ((12, 1), (52, 127), (56, 127), (88, 1)):
    struct.pack_into("<i", group, offset, value)
for offset in (32, 36, 40, 44):
    struct.pack_into("<f", group, offset, 1.0)
for offset, value in ((0, 60), (8, 127), (12, 127), (20, 2), (88, 1)):
    struct.pack_into("<i", zone, offset, value)
for offset in (32, 48):
    struct.pack_into("<Q", zone, offset, frames - 1)
with open(os.path.join(folder, "Broken.qdx"), "wb") as qdx:
    qdx.write(b"QDX " + struct.pack("<i", 200) + b"\0Broken\0Tests\0" + bytes(settings) + b"\0" + struct.pack("<i", 0)
              + b'<player width="300"\0' + struct.pack("<ii", 0, 1) + b"G\0" + bytes(group) + struct.pack("<i", 1)
              + b"tone.wav\0" + bytes(zone))
EOF
}

# Ends jalv the way a user's window manager or service would; it must exit cleanly.
stop_jalv() {
    kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.err" >&2; fail "jalv died while running"; }
    stop_process "$jalv_pid"
    local status=0
    wait "$jalv_pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/jalv.err" >&2; fail "jalv exited with $status"; }
    # libjack's own notes on closing sockets are not ours; lilv and the plug-in must stay quiet.
    if grep -iE "^error|lilv|failed|assert" "$work/jalv.err" "$work/jalv.out"; then
        fail "jalv reported errors"
    fi
}

stop_jack() {
    stop_process "$jackd_pid"
    wait "$jackd_pid" 2>/dev/null || true
}

# Prints the peak of a 16-bit WAV file recorded by jack_rec.
wav_peak() {
    python3 - "$1" <<'EOF'
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    samples = array.array("h", w.readframes(w.getnframes()))
print(max((abs(s) for s in samples), default=0))
EOF
}

# The framework's own base64 text of a file, as its LV2 wrapper stores states: the byte count,
# a dot, then 6-bit groups of the little-endian bit stream over its own alphabet.
framework_base64() {
    python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
print(f"{len(data)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))
EOF
}

# Records Main for two seconds at a time until it sounds (the load runs in the background).
main_sounds() {
    for attempt in $(seq 10); do
        jack_rec -f "$work/main-$attempt.wav" -d 2 -b 16 tev:audio_out_1 tev:audio_out_2 >/dev/null 2>&1
        [ "$(wav_peak "$work/main-$attempt.wav")" -gt 30 ] && return 0
    done
    return 1
}

case "$case_name" in
lists)
    listed=$(lv2ls 2>"$work/lv2ls.err")
    [ "$listed" = "$uri" ] || fail "lv2ls listed: $listed"
    [ ! -s "$work/lv2ls.err" ] || { cat "$work/lv2ls.err" >&2; fail "lv2ls reported scan errors"; }
    ;;

ports)
    lv2info "$uri" >"$work/info" 2>"$work/info.err"
    [ ! -s "$work/info.err" ] || { cat "$work/info.err" >&2; fail "lv2info reported errors"; }
    # One record per port, its type lines joined.
    awk '/^\tPort [0-9]+:/ { if (p) print p; p = "" } /Type:|^\t\t +http/ { p = p " " $NF } END { if (p) print p }' \
        "$work/info" >"$work/port-types"
    audio_out=$(grep AudioPort "$work/port-types" | grep -c OutputPort || true)
    audio_in=$(grep AudioPort "$work/port-types" | grep -c InputPort || true)
    atom_in=$(grep AtomPort "$work/port-types" | grep -c InputPort || true)
    [ "$audio_out" -eq 32 ] || fail "$audio_out audio outputs, not 32"
    [ "$audio_in" -eq 0 ] || fail "$audio_in audio inputs, not 0"
    [ "$atom_in" -eq 1 ] || fail "$atom_in event inputs, not 1"
    # lilv names the class only with lv2core's bundle on the path; the description says it.
    grep -q "a lv2:InstrumentPlugin" "$bundle/dsp.ttl" || fail "not an instrument plug-in"
    # The event input takes MIDI.
    awk '/lv2:symbol "in"/ { found = 1 } END { exit !found }' "$bundle/dsp.ttl" || fail "no input port \"in\""
    tr -d '\n\t' <"$bundle/dsp.ttl" | grep -q 'atom:supports[^]]*midi:MidiEvent[^]]*lv2:symbol "in"' \
        || fail "the event input does not take MIDI"
    # Bus k is ports 2k, 2k+1 and its output group carries the bus name.
    expected=$(printf 'Main\n'; for aux in $(seq 15); do printf 'Aux %d\n' "$aux"; done)
    names=$(for k in $(seq 16); do
        tr -d '\n\t' <"$bundle/dsp.ttl" | grep -o "plug:output_group_$k *a pg:OutputGroup *; *lv2:name \"[^\"]*\"" \
            | sed 's/.*lv2:name "\(.*\)"/\1/'
    done)
    [ "$names" = "$expected" ] || fail "output groups are named: $names"
    for k in $(seq 0 15); do
        for side in 0 1; do
            index=$((2 * k + side))
            group=$(awk -v p="Port $index:" '$0 ~ "^\t" p "$" { on = 1; next } /^\tPort/ { on = 0 } on && /Group:/ { print $NF }' "$work/info")
            [ "$group" = "$uri:output_group_$((k + 1))" ] || fail "port $index is in group '$group'"
        done
    done
    # Each output is named by its bus and side, as the buses are; symbols stay as sessions store them.
    expected=$(printf 'Main L\nMain R\n'; for aux in $(seq 15); do printf 'Aux %d L\nAux %d R\n' "$aux" "$aux"; done)
    names=$(for index in $(seq 0 31); do
        awk -v p="Port $index:" '$0 ~ "^\t" p "$" { on = 1; next } /^\tPort/ { on = 0 } on && /Name:/ { sub(/^[^:]*: */, ""); print }' "$work/info"
    done)
    [ "$names" = "$expected" ] || fail "outputs are named: $(echo $names)"
    symbols=$(for index in $(seq 0 31); do
        awk -v p="Port $index:" '$0 ~ "^\t" p "$" { on = 1; next } /^\tPort/ { on = 0 } on && /Symbol:/ { print $NF }' "$work/info"
    done)
    [ "$symbols" = "$(for n in $(seq 32); do echo "audio_out_$n"; done)" ] || fail "output symbols changed: $(echo $symbols)"
    # The maintainer's web site, and no empty IRI (lilv shows the bundle's own path for one).
    grep -qx $'\tAuthor Homepage:   https://orvello.org' "$work/info" || fail "no author homepage https://orvello.org"
    if grep -n '<>' "$bundle"/*.ttl; then
        fail "empty IRIs in the TTL files"
    fi
    parameters=$(grep -c "a lv2:Parameter" "$bundle/dsp.ttl" || true)
    [ "$parameters" -eq 93 ] || fail "$parameters parameters, not 93"
    ;;

validates)
    schemas=()
    while IFS= read -r -d '' file; do schemas+=("$file"); done < <(find /usr/lib/lv2 -name '*.ttl' -print0)
    [ ${#schemas[@]} -gt 0 ] || fail "no LV2 schemas in /usr/lib/lv2 (package lv2-dev)"
    status=0
    sord_validate "${schemas[@]}" "$bundle"/*.ttl >"$work/validate" 2>&1 || status=$?
    # Each report is four lines: message, subject, predicate, object. The framework's generator
    # puts port properties on parameters and a few UI and maintainer triples outside their
    # domains; anything else (a parse error included) is ours.
    awk '
        /^error: |^warning: / { if (msg != "") report(); msg = $0; n = 0; next }
        { field[++n] = $1 }
        END { if (msg != "") report(); exit bad }
        function report(   predicate) {
            predicate = field[2]
            if (field[1] == "" ) predicate = field[3]
            known = (msg ~ /lv2core#Port>$/ && predicate ~ /(port-groups#group|lv2core#portProperty)$/) ||
                    (msg ~ /doap#Project>$/ && predicate ~ /doap#(maintainer|release)$/) ||
                    (msg ~ /lv2core#ExtensionData>$/ && predicate ~ /lv2core#extensionData$/) ||
                    (msg ~ /lv2core#Feature>$/ && predicate ~ /lv2core#optionalFeature$/)
            if (!known) { print "unexpected: " msg " " predicate; bad = 1 }
            msg = ""
        }' "$work/validate" || { cat "$work/validate" >&2; fail "sord_validate found faults"; }
    [ "$status" -eq 0 ] || grep -q "^error: " "$work/validate" || { cat "$work/validate" >&2; fail "sord_validate failed"; }
    ;;

session)
    install_demo
    start_jack
    start_jalv
    jack_midiseq seq 24000 0 60 12000 12000 64 12000 >/dev/null 2>&1 &
    pids+=($!)
    wait_for "the sequencer's port" jack_connect seq:out tev:in
    main_sounds || fail "Main stayed silent while notes played"
    stop_jalv
    # The run left nothing a later LV2 scan trips over.
    [ "$(lv2ls 2>&1)" = "$uri" ] || fail "lv2ls after the session: $(lv2ls 2>&1)"
    ;;

values)
    lv2info "$uri" >"$work/info"
    port_of() {
        awk -v s="$1" '/^\tPort [0-9]+:/ { p = $2; sub(":", "", p) } /Symbol:/ && $NF == s { print p }' "$work/info"
    }
    ports=$(grep -c $'^\tPort [0-9]*:' "$work/info")
    announce() {
        "$messages_exe" "$bundle/libTevrandor.so" "$uri" "$ports" "$(port_of in)" "$(port_of out)" "$(port_of enabled)" \
            >"$work/messages-$1" 2>"$work/messages.err" || { cat "$work/messages.err" >&2; fail "the C host failed"; }
    }
    # Without an instrument every parameter holds the bundle's default: nothing to announce.
    announce none
    # The demo's settings: those off the defaults are announced, and only those.
    install_demo
    announce demo
    python3 - "$bundle/dsp.ttl" "$work/messages-none" "$work/messages-demo" "$uri" <<'EOF' || fail "the parameters' values were not announced as they should"
import re, sys
ttl, uri = open(sys.argv[1]).read(), sys.argv[4]
defaults = {m[0]: float(m[1]) for m in re.findall(r"^plug:(\S+)\n\ta lv2:Parameter ;[^.]*?lv2:default (\S+) ;", ttl, re.M)}
def announced(path):
    values = {}
    for line in filter(None, open(path).read().split("\n")):
        prop, value = line.rsplit(" ", 1)
        values[prop.removeprefix(uri + ":")] = float(value)
    return values
none, demo = announced(sys.argv[2]), announced(sys.argv[3])
unknown = sorted(set(demo) - set(defaults))
redundant = sorted(p for p in demo if p in defaults and abs(demo[p] - defaults[p]) <= 1e-6 * max(1.0, abs(defaults[p])))
print(f"{len(defaults)} parameters; announced without an instrument: {sorted(none)[:10]}; with the demo: {len(demo)}, unknown: {unknown}, at their default: {redundant}")
sys.exit(0 if len(defaults) == 93 and not none and demo and not unknown and not redundant else 1)
EOF
    ;;

editor)
    [ "$DISPLAY" != :no-display ] || { echo "skipped: no display"; exit 77; }
    install_demo
    start_jack
    start_jalv_editor
    sleep 1
    ! window_exists "Layout XML Format Error" || fail "the demo's editor showed a layout notice"
    stop_jalv

    rm -rf "$work/instruments"
    write_broken_layout_instrument "$work/instruments"
    start_jalv_editor
    wait_for "the layout's notice" window_exists "Layout XML Format Error"
    # The notice closes with its editor, on the editor's thread: nothing asserts as jalv exits.
    stop_jalv
    ;;

state)
    # Each case: a name, the state bytes as printf text, and what follows the restore: "sounds"
    # (notes play on Main) or "runs". A state holding only an instrument's path restores that
    # instrument with its own settings; the library itself stays empty here.
    "$demo_exe" "$work/elsewhere" >/dev/null
    head -c 3000 /dev/urandom >"$work/random.bin"
    cases=(
        "an instrument outside the library|$work/elsewhere/Demo.qdx\\0|sounds"
        "a missing instrument|$work/gone/Demo.qdx\\0|runs"
        "three zero bytes|\\0\\0\\0|runs"
        "random bytes|@random|runs"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name bytes expect <<<"$entry"
        if [ "$bytes" = @random ]; then cp "$work/random.bin" "$work/state.bin"; else printf %b "$bytes" >"$work/state.bin"; fi
        text=$(framework_base64 "$work/state.bin")
        dir="$work/state-${name// /-}"
        mkdir -p "$dir"
        cat >"$dir/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
EOF
        cat >"$dir/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$uri> ;
    state:state [ <$uri:StateString> "$text" ] .
EOF
        echo "state: $name"
        start_jack
        start_jalv -l "$dir"
        if [ "$expect" = sounds ]; then
            jack_midiseq seq 24000 0 60 12000 12000 64 12000 >/dev/null 2>&1 &
            pids+=($!)
            wait_for "the sequencer's port" jack_connect seq:out tev:in
            main_sounds || fail "state '$name': Main stayed silent while notes played"
        else
            sleep 1
        fi
        stop_jalv
        stop_jack
    done
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"

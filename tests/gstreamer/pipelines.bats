#!/usr/bin/env bats
# pcmaudiosink in real pipelines, run by gst-launch-1.0 against this build: the
# element from the build tree's GStreamer folder, the module from its lib/. Every file
# written is read back by sox (or compared byte for byte); every failure must fail the
# pipeline and leave the destination as it was.

setup() {
    : "${PCMAUDIO_BUILD_DIR:?}"
    export GST_PLUGIN_PATH=$PCMAUDIO_BUILD_DIR/lib/gstreamer-1.0
    # A registry of the test's own: the build's element is scanned afresh every time.
    export GST_REGISTRY=$BATS_TEST_TMPDIR/registry.bin
    export GST_REGISTRY_FORK=no
    MODULE=$PCMAUDIO_BUILD_DIR/lib/PCMAudio.so
    PCMHOST=$PCMAUDIO_BUILD_DIR/bin/pcmhost
    # A streamed output's temporary file goes here, where the test can see it left.
    export TMPDIR=$BATS_TEST_TMPDIR/tmp
    mkdir -p "$TMPDIR"
    cd "$BATS_TEST_TMPDIR"
    case ${PCMAUDIO_SANITIZE:-} in
        *address*)
            # gst-launch is not built with the sanitizer: its runtime goes in first. GLib
            # and GStreamer keep what they allocated to the end of the process.
            LD_PRELOAD=$(gcc -print-file-name=libasan.so)
            export LD_PRELOAD ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
            ;;
        *thread*) skip "GStreamer's own threads are not instrumented for ThreadSanitizer" ;;
    esac
}

sink() { echo "pcmaudiosink module=$MODULE $*"; }

load ../support/gst-launch-retry

# gst-launch-1.0 with the pipeline given as one string of words; a pipeline that never
# ends fails the case instead of holding up the suite.
launch() {
    # shellcheck disable=SC2086
    gst_launch_retrying $1
}

rough_frequency() {
    sox "$1" -n remix 1 stat 2>&1 | awk -F: '/Rough[[:space:]]+frequency/ { printf "%d", $2 + 0.5 }'
}

rms_amplitude() {
    sox "$1" -n remix 1 stat 2>&1 | awk -F: '/RMS[[:space:]]+amplitude/ { print $2 + 0 }'
}

# Nothing in the folder but what the test put there.
only_files() {
    local folder=$1
    shift
    [ "$(ls -A "$folder" | sort | tr '\n' ' ')" = "$*" ] || { echo "in $folder: $(ls -A "$folder")"; false; }
}

@test "gst-inspect shows the sink's properties, its target formats and its pad template" {
    run gst-inspect-1.0 pcmaudiosink
    [ "$status" -eq 0 ]
    for shown in "location" "target-format" "exact-path" "module" "(4): dvd" "(30): any" \
                 "SINK template: 'sink'" "format: { (string)U8, (string)S16LE, (string)S24LE, (string)S32LE }" \
                 "channels: [ 1, 2 ]"; do
        [[ "$output" == *"$shown"* ]] || { echo "missing: $shown"; echo "$output"; false; }
    done
}

# The element shares a process with other plug-ins: a name of its own code left
# visible (an extern "C" handler, the host kit's classes) could bind to theirs.
@test "the element's library exports only GStreamer's two entry points" {
    run nm -D --defined-only "$GST_PLUGIN_PATH/libgstpcmaudio.so"
    [ "$status" -eq 0 ]
    exported=$(awk '{ print $3 }' <<<"$output" | sort | tr '\n' ' ')
    [ "$exported" = "gst_plugin_pcmaudio_get_desc gst_plugin_pcmaudio_register " ] ||
        { echo "exported: $exported"; false; }
}

@test "audiotestsrc to dvd: 48 kHz 16-bit stereo that sox reads back as the samples GStreamer made" {
    tone="audiotestsrc num-buffers=20 freq=1000 volume=0.5 ! audio/x-raw,format=S16LE,rate=48000,channels=2"
    run launch "$tone ! filesink location=reference.raw"
    [ "$status" -eq 0 ]
    run launch "$tone ! $(sink target-format=dvd location=tone)"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(soxi -r tone.wav)" = 48000 ] && [ "$(soxi -b tone.wav)" = 16 ] && [ "$(soxi -c tone.wav)" = 2 ]
    sox tone.wav -t raw read-back.raw
    [ -s reference.raw ]
    cmp reference.raw read-back.raw
    only_files . "read-back.raw reference.raw registry.bin tmp tone.wav "
}

@test "a 44.1 kHz 24-bit FLAC fits dvd through audioconvert ! audioresample, tone and level kept" {
    sox -n -r 44100 -b 24 -c 2 source.flac synth 2 sine 1000 vol 0.5
    run launch "filesrc location=source.flac ! decodebin ! audioconvert ! audioresample ! $(sink target-format=dvd location=fitted.wav)"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(soxi -r fitted.wav)" = 48000 ] && [ "$(soxi -b fitted.wav)" = 16 ] && [ "$(soxi -c fitted.wav)" = 2 ]
    [ "$(soxi -s fitted.wav)" -ge 95000 ] && [ "$(soxi -s fitted.wav)" -le 97000 ]
    frequency=$(rough_frequency fitted.wav)
    [ "$frequency" -ge 995 ] && [ "$frequency" -le 1005 ] || { echo "frequency $frequency"; false; }
    source_rms=$(rms_amplitude source.flac)
    fitted_rms=$(rms_amplitude fitted.wav)
    awk -v a="$source_rms" -v b="$fitted_rms" 'BEGIN { exit !(b > a * 0.98 && b < a * 1.02) }' ||
        { echo "RMS $source_rms became $fitted_rms"; false; }
}

@test "raw audio through rawaudioparse is written byte for byte as pcmhost writes it" {
    while read -r bits format rate channels; do
        sox -n -r "$rate" -b "$bits" -c "$channels" -e signed -t raw input.raw synth 0.5 sine 440 vol 0.7
        [ "$bits" = 8 ] && sox -n -r "$rate" -b 8 -c "$channels" -e unsigned -t raw input.raw synth 0.5 sine 440 vol 0.7
        rm -f pcmhost.wav gst.wav
        run "$PCMHOST" encode --raw --rate "$rate" --bits "$bits" --channels "$channels" -q input.raw -o pcmhost.wav
        [ "$status" -eq 0 ] || { echo "pcmhost: $output"; false; }
        run launch "filesrc location=input.raw blocksize=1001 ! rawaudioparse use-sink-caps=false format=pcm pcm-format=$format sample-rate=$rate num-channels=$channels ! $(sink location=gst.wav)"
        [ "$status" -eq 0 ] || { echo "$bits $format $rate $channels: $output"; false; }
        cmp pcmhost.wav gst.wav || { echo "differs for $bits-bit $format $rate Hz $channels ch"; false; }
    done <<'CASES'
16 s16le 48000 2
24 s24le 44100 2
8 u8 22050 1
32 s32le 96000 1
CASES
}

@test "the written file has the .wav rule's name, or exactly the location with exact-path" {
    run launch "audiotestsrc num-buffers=2 ! $(sink location=take.pcm)"
    [ "$status" -eq 0 ]
    [ -f take.wav ] && [ ! -e take.pcm ]
    run launch "audiotestsrc num-buffers=2 ! $(sink location=take.pcm exact-path=true)"
    [ "$status" -eq 0 ]
    [ "$(soxi -t take.pcm)" = wav ]
}

@test "the summary comes as an element message before the EOS" {
    run gst-launch-1.0 -m audiotestsrc num-buffers=3 ! $(sink location=summary.wav)
    [ "$status" -eq 0 ]
    [[ "$output" == *'pcmaudiosink-written, location=(string)summary.wav, rate=(uint)44100, bits=(uint)16, channels=(uint)1, frames=(guint64)3072'* ]] || { echo "$output"; false; }
    written=$(grep -n pcmaudiosink-written <<<"$output" | cut -d: -f1)
    eos=$(grep -n '(eos)' <<<"$output" | head -1 | cut -d: -f1)
    [ "$written" -lt "$eos" ]
}

@test "the codec's log reaches the debug log at the category's threshold: properties at INFO, every buffer at LOG" {
    # threshold | audio properties lines | progress lines (one per buffer at LOG)
    while read -r threshold properties progress; do
        GST_DEBUG="pcmaudiosink:$threshold" GST_DEBUG_NO_COLOR=1 \
            run launch "audiotestsrc num-buffers=7 ! $(sink location=logged.wav)"
        [ "$status" -eq 0 ] || { echo "$output"; false; }
        shown=$(grep -c 'Sample Rate: 44100 Hz' <<<"$output" || true)
        lines=$(grep -c 'bytes audio sample encoded' <<<"$output" || true)
        [ "$shown" = "$properties" ] && [ "$lines" = "$progress" ] ||
            { echo "threshold $threshold: $shown properties, $lines progress lines"; echo "$output"; false; }
        [ "$(soxi -s logged.wav)" = 7168 ]
    done <<'CASES'
0 0 0
2 0 0
4 1 0
6 1 7
CASES
}

@test "a caps proposal outside the target's lists is refused at negotiation, naming what the format allows" {
    run launch "audiotestsrc num-buffers=5 ! audio/x-raw,rate=44100,channels=2 ! $(sink target-format=dvd location=refused.wav)"
    echo "$output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"ERROR: from element /GstPipeline:pipeline0/GstPcmAudioSink:pcmaudiosink0: MPEG2-DVD allows channels Stereo; sample size 16 bit; sample rate 48 kHz"* ]]
    [[ "$output" == *"refused audio/x-raw, rate=(int)44100, channels=(int)2"* ]]
    [[ "$output" != *"Got EOS"* ]]
    [ ! -e refused.wav ]
    only_files tmp ""
}

@test "the codec's texts follow the locale's language" {
    LC_ALL=de_DE.UTF-8 run launch "audiotestsrc num-buffers=5 ! audio/x-raw,rate=44100,channels=2 ! $(sink target-format=dvd location=refused.wav)"
    [ "$status" -ne 0 ]
    german=$(grep -o 'MPEG2-DVD allows [^;]*; [^;]*;' <<<"$output")
    LC_ALL=C run launch "audiotestsrc num-buffers=5 ! audio/x-raw,rate=44100,channels=2 ! $(sink target-format=dvd location=refused.wav)"
    english=$(grep -o 'MPEG2-DVD allows [^;]*; [^;]*;' <<<"$output")
    echo "de: $german; C: $english"
    [ -n "$german" ] && [ "$german" != "$english" ]
}

@test "location=/dev/full fails the pipeline with the OS's text, no EOS, and leaves nothing" {
    run launch "audiotestsrc num-buffers=10 ! $(sink location=/dev/full exact-path=true)"
    echo "$output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"No space left on device"* ]]
    [[ "$output" != *"Got EOS"* ]]
    only_files tmp ""
}

@test "a read-only folder fails the pipeline with the OS's text and stays as it was" {
    mkdir -p folder && echo kept >folder/old.wav
    command -v unshare >/dev/null && unshare -rm true || skip "no user namespaces for a read-only mount"
    run unshare -rm bash -c 'mount --bind folder folder && mount -o remount,bind,ro folder &&
        exec gst-launch-1.0 -q audiotestsrc num-buffers=10 ! '"$(sink location=folder/new.wav)"
    echo "$output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"Read-only file system"* ]]
    only_files folder "old.wav "
    [ "$(cat folder/old.wav)" = kept ]
}

@test "a location that names a folder fails the pipeline, with or without exact-path, and writes nothing in it" {
    mkdir -p folder
    for exact in false true; do
        run launch "audiotestsrc num-buffers=2 ! $(sink location=folder/ exact-path=$exact)"
        echo "$output"
        [ "$status" -ne 0 ]
        [[ "$output" == *"folder/: Is a directory"* ]]
        only_files folder ""
    done
}

@test "an existing file at location is kept whenever the pipeline fails" {
    # Each case: a pipeline, the sink where SINK stands, and what its failure says.
    while IFS='|' read -r pipeline said; do
        echo precious >kept.wav
        run launch "${pipeline/SINK/$(sink location=kept.wav)}"
        [ "$status" -ne 0 ] || { echo "$pipeline: succeeded"; false; }
        [[ "$output" == *"$said"* ]] || { echo "$pipeline: $output"; false; }
        [ "$(cat kept.wav)" = precious ] || { echo "$pipeline: kept.wav was replaced"; false; }
        only_files . "kept.wav registry.bin tmp "
    done <<'CASES'
audiotestsrc num-buffers=5 ! audio/x-raw,rate=96000,channels=1 ! SINK target-format=dvd|MPEG2-DVD allows
concat name=c ! SINK  audiotestsrc num-buffers=5 ! audio/x-raw,rate=48000,channels=2 ! c.  audiotestsrc num-buffers=5 ! audio/x-raw,rate=96000,channels=2 ! c.|mid-stream
audiotestsrc num-buffers=5 ! audio/x-raw,rate=48000,channels=2 ! identity error-after=3 ! SINK|Failed after iterations
CASES
}

@test "a format change mid-stream fails the pipeline and keeps the destination as it was" {
    echo precious >changed.wav
    run launch "concat name=c ! $(sink location=changed.wav)  audiotestsrc num-buffers=5 ! audio/x-raw,rate=48000 ! c.  audiotestsrc num-buffers=5 ! audio/x-raw,rate=96000 ! c."
    echo "$output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"the audio changed from 48000 Hz, 16-bit, mono to 96000 Hz, 16-bit, mono mid-stream"* ]]
    [ "$(grep -c "the audio changed" <<<"$output")" -eq 1 ]
    [[ "$output" != *"Got EOS"* ]]
    [ "$(cat changed.wav)" = precious ]
}

@test "a pipeline stopped before EOS leaves the destination as it was" {
    echo precious >stopped.wav
    # A live source paces the stream: the pipeline is interrupted once the file beside
    # the destination holds audio, and gst-launch stops it without an EOS.
    gst-launch-1.0 audiotestsrc is-live=true ! $(sink location=stopped.wav) >launch.log 2>&1 &
    launcher=$!
    until [ "$(stat -c %s stopped.wav.pcmhost-*.wav 2>/dev/null || echo 0)" -gt 1000 ]; do
        kill -0 "$launcher" || { cat launch.log; false; }
        sleep 0.05
    done
    kill -INT "$launcher"
    wait "$launcher" || true
    cat launch.log
    [[ "$(cat launch.log)" == *"Interrupt"* ]]
    [ "$(cat stopped.wav)" = precious ]
    only_files . "launch.log registry.bin stopped.wav tmp "
}

# Waits up to 10 s for the process to end by itself; one that does not is killed and
# fails the case, instead of holding up the suite.
ends_by_itself() {
    local pid=$1 tenths
    for tenths in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid"
    echo "still running 10 s later"
    false
}

# Waits until the log holds the text, failing once the process ended before.
until_logged() {
    local log=$1 text=$2 pid=$3
    until grep -q -- "$text" "$log"; do
        kill -0 "$pid" 2>/dev/null || { echo "ended before: $text"; cat "$log"; false; }
        sleep 0.05
    done
}

# Whether the process catches SIGINT: GLib's handler is installed only while
# gst-launch's main loop runs; between loops the signal has its default action.
catches_interrupt() {
    local caught
    caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status") && (((16#$caught >> 1) & 1))
}

@test "a FIFO location without a reader: Ctrl-C stops gst-launch at once and leaves nothing" {
    mkfifo f.wav
    # The sink has ended the codec's file and waits for a reader once the codec logs
    # the end of its encoding. The stop unlocks the sink, which gives up the wait.
    GST_DEBUG=pcmaudiosink:4 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 audiotestsrc num-buffers=3 ! \
        $(sink location=f.wav exact-path=true) >launch.log 2>&1 &
    launcher=$!
    until_logged launch.log "Audio encoding ends" "$launcher"
    until_logged launch.log "New clock" "$launcher"
    until catches_interrupt "$launcher"; do sleep 0.05; done
    kill -INT "$launcher"
    ends_by_itself "$launcher" || { cat launch.log; false; }
    wait "$launcher" || true
    cat launch.log
    grep -q "Interrupt: Stopping pipeline" launch.log
    grep -q "the pipeline stopped before f.wav took the file: cannot open f.wav: Operation canceled" launch.log
    [ -p f.wav ]
    only_files . "f.wav launch.log registry.bin tmp "
    only_files tmp ""
}

@test "a FIFO location without a reader under gst-launch -e: the second Ctrl-C ends it, and nothing is left" {
    mkfifo f.wav
    # The first Ctrl-C asks for an EOS: gst-launch's main thread sends it to the source,
    # whose streaming thread is the sink's, still waiting for a reader, so the send
    # waits too, with the signal's default action back. The second one ends gst-launch;
    # the temporary file of a FIFO has had no name since the session started.
    gst-launch-1.0 -e audiotestsrc num-buffers=3 ! $(sink location=f.wav exact-path=true) \
        >launch.log 2>&1 &
    launcher=$!
    until_logged launch.log "New clock" "$launcher"
    until catches_interrupt "$launcher"; do sleep 0.05; done
    kill -INT "$launcher"
    until_logged launch.log "Forcing EOS" "$launcher"
    while catches_interrupt "$launcher"; do sleep 0.05; done
    kill -INT "$launcher"
    ends_by_itself "$launcher" || { cat launch.log; false; }
    status=0
    wait "$launcher" || status=$?
    cat launch.log
    [ "$status" -eq 130 ]
    [ -p f.wav ]
    only_files . "f.wav launch.log registry.bin tmp "
    only_files tmp ""
}

@test "a FIFO whose reader stalls: Ctrl-C stops gst-launch, which says how much the FIFO received" {
    mkfifo f.wav
    # The test holds the FIFO open for reading and never reads: the sink's copy stalls
    # once the pipe is full (the file is larger), which the test sees from the pipe.
    exec 7<>f.wav
    GST_DEBUG=pcmaudiosink:2 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 audiotestsrc num-buffers=100 ! \
        $(sink location=f.wav exact-path=true) >launch.log 2>&1 7<&- &
    launcher=$!
    until python3 -c 'import array, fcntl, termios
held = array.array("i", [0])
fcntl.ioctl(7, termios.FIONREAD, held)
exit(held[0] < fcntl.fcntl(7, 1032))'; do  # 1032: F_GETPIPE_SZ
        kill -0 "$launcher" || { cat launch.log; false; }
        sleep 0.05
    done
    kill -INT "$launcher"
    ends_by_itself "$launcher" || { cat launch.log; false; }
    wait "$launcher" || true
    exec 7<&-
    cat launch.log
    grep -Eq "f.wav received [1-9][0-9]* of 204844 bytes, not a whole file" launch.log
    only_files . "f.wav launch.log registry.bin tmp "
    only_files tmp ""
}

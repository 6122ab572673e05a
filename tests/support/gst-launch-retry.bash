# gst-launch-1.0 (1.22) now and then never returns after a pipeline failed to preroll:
# its main loop waits on a bus that has nothing more to say, and the element's threads
# are idle. gst_launch_retrying runs gst-launch-1.0 with its arguments, cuts such a run
# after 30 s and makes it again, three times at most; only the last run's output counts.
# The GStreamer pipelines' test loads it, and the README's examples run behind it.
gst_launch_retrying() {
    local out status attempt
    out=$(mktemp)
    for attempt in 1 2 3; do
        timeout 30 "$(type -P gst-launch-1.0)" "$@" >"$out" 2>&1
        status=$?
        [ "$status" -ne 124 ] && break
    done
    cat "$out"
    rm -f "$out"
    return "$status"
}

#!/usr/bin/env python3
"""Checks README.md against the tree it describes.

  readme_check.py examples README BUILD_DIR
      Runs every ```console block: each "$ " line is a command, the lines up to the
      next command are what it prints (standard output and standard error together).
      A line "..." stands for any number of lines; times such as 2026-12-22 16:51:25
      match any time. The blocks run in order, each in its own shell, in one scratch
      folder in which "build" leads to BUILD_DIR and BUILD_DIR/bin comes first on PATH.
      A fenced block of another kind whose lines start with "$ " is an error, so that
      an example cannot escape the check by its fence.
  readme_check.py quotes README SOURCE_DIR
      Every block that follows a line <!-- quoted from PATH --> must equal the lines of
      PATH between its "begin of ..." and "end of ..." comment lines, without their
      common indentation. README must hold at least one such quote.
  readme_check.py formats README BUILD_DIR
      The table of target formats against the built pcmhost: each row's numbers and
      name, its option lists as `pcmhost info --json --format` gives them, and its
      rates, sizes and channel change as `pcmhost encode --raw` accepts or refuses
      them (48000 Hz, 16 bits and stereo pass everywhere: they are the codec's
      settings once a format is selected, and equal values are not checked).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*$")
TIME = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
QUOTE = re.compile(r"^<!-- quoted from (\S+) -->\s*$")


def blocks(text):
    """(language, first line number, lines, preceding line) of every fenced block."""
    found, lines = [], text.split("\n")
    index = 0
    while index < len(lines):
        match = FENCE.match(lines[index])
        if not match:
            index += 1
            continue
        start, body = index, []
        index += 1
        while index < len(lines) and not lines[index].startswith("```"):
            body.append(lines[index])
            index += 1
        previous = lines[start - 1] if start > 0 else ""
        found.append((match.group(1), start + 1, body, previous))
        index += 1
    return found


def normalise(line):
    return TIME.sub("YYYY-MM-DD hh:mm:ss", line.rstrip())


def matches(expected, actual):
    """Whether actual lines fit the expected ones, "..." standing for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[skip:]) for skip in range(len(actual) + 1))
    return bool(actual) and normalise(expected[0]) == normalise(actual[0]) and matches(
        expected[1:], actual[1:])


def commands(body):
    """(command, expected output lines) in the order of the block."""
    result = []
    for line in body:
        if line.startswith("$ "):
            result.append((line[2:], []))
        elif result:
            result[-1][1].append(line)
        elif line.strip():
            raise ValueError("output before the first command: " + line)
    for _, output in result:
        while output and not output[-1].strip():
            output.pop()
    return result


# gst-launch-1.0 made again when it never returns (tests/support/gst-launch-retry.bash).
GST_LAUNCH_RETRY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support",
                                     "gst-launch-retry.bash")


def run_block(number, body, scratch, build):
    steps = commands(body)
    script = ["cd " + shq(scratch)]
    if any("gst-launch-1.0" in command for command, _ in steps):
        # gst-launch-1.0 now and then never returns after a pipeline failed to preroll:
        # the examples' runs of it are cut after 30 s and made again.
        with open(GST_LAUNCH_RETRY_FILE, encoding="utf-8") as retry:
            script.append(retry.read())
        script.append('gst-launch-1.0() { gst_launch_retrying "$@"; }')
    for index, (command, _) in enumerate(steps):
        # The group keeps the command's exit status for a following "echo $?".
        script.append("{ %s\n} > %s 2>&1" % (command, shq(output_file(scratch, number, index))))
    environment = dict(os.environ)
    environment["PATH"] = os.path.join(build, "bin") + os.pathsep + environment.get("PATH", "")
    # The default texts, unless an example names a language; LANG alone, so that an
    # example can set it as a user would.
    for variable in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
        environment.pop(variable, None)
    environment["LANG"] = "C.UTF-8"
    sanitizer = environment.get("PCMAUDIO_SANITIZE", "")
    runs_gstreamer = any("gst-launch-1.0" in command for command, _ in steps)
    if "thread" in sanitizer and runs_gstreamer:
        # GStreamer's threads meet through locks that ThreadSanitizer does not see in
        # its uninstrumented libraries; the element's pipelines are checked elsewhere.
        return []
    if "address" in sanitizer and runs_gstreamer:
        # gst-launch is not built with the sanitizer that the element is: the sanitizer's
        # runtime goes in first; GLib and GStreamer keep their memory to the end.
        runtime = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                                 text=True, check=True).stdout.strip()
        environment["LD_PRELOAD"] = runtime
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, [environment.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    subprocess.run(["bash", "-c", "\n".join(script)], env=environment, timeout=300,
                   stdin=subprocess.DEVNULL, check=False)
    failures = []
    real_build = os.path.realpath(build)
    for index, (command, expected) in enumerate(steps):
        path = output_file(scratch, number, index)
        with open(path, encoding="utf-8", errors="replace") as file:
            text = file.read()
        os.unlink(path)
        text = text.replace(real_build, "build").replace(scratch + "/", "")
        actual = text.split("\n")
        while actual and not actual[-1].strip():
            actual.pop()
        if not matches(expected, actual):
            failures.append("$ %s\n--- README shows:\n%s\n--- it prints:\n%s" % (
                command, "\n".join(expected), "\n".join(actual)))
    return failures


def output_file(scratch, number, index):
    return os.path.join(scratch, ".readme-output-%d-%d" % (number, index))


def shq(text):
    return "'" + text.replace("'", "'\\''") + "'"


def check_examples(readme, build):
    with open(readme, encoding="utf-8") as file:
        found = blocks(file.read())
    problems, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="readme-") as scratch:
        scratch = os.path.realpath(scratch)
        os.symlink(os.path.realpath(build), os.path.join(scratch, "build"))
        for number, (language, line, body, _) in enumerate(found):
            has_prompt = any(text.startswith("$ ") for text in body)
            if language != "console":
                if has_prompt:
                    problems.append("README.md:%d: a block with \"$ \" commands that is not "
                                    "```console, so it is never run" % line)
                continue
            ran += 1
            for failure in run_block(number, body, scratch, build):
                problems.append("README.md:%d:\n%s" % (line, failure))
    if ran == 0:
        problems.append("README.md has no console example")
    return problems


def quoted_region(path):
    with open(path, encoding="utf-8") as file:
        lines = file.read().split("\n")
    begin = [i for i, text in enumerate(lines) if re.match(r"\s*(//|#) begin of ", text)]
    end = [i for i, text in enumerate(lines) if re.match(r"\s*(//|#) end of ", text)]
    if len(begin) != 1 or len(end) != 1 or end[0] <= begin[0]:
        raise ValueError(path + ": needs exactly one begin/end pair of comment lines")
    region = lines[begin[0] + 1:end[0]]
    indent = min(len(t) - len(t.lstrip()) for t in region if t.strip())
    return [t[indent:].rstrip() for t in region]


def check_quotes(readme, source):
    with open(readme, encoding="utf-8") as file:
        found = blocks(file.read())
    problems, quotes = [], 0
    for _, line, body, previous in found:
        match = QUOTE.match(previous)
        if not match:
            continue
        quotes += 1
        expected = quoted_region(os.path.join(source, match.group(1)))
        shown = [text.rstrip() for text in body]
        if shown != expected:
            problems.append("README.md:%d: the block differs from %s:\n%s" % (
                line, match.group(1), "\n".join(
                    "README: %s\nsource: %s" % (a, b)
                    for a, b in zip(shown + [""] * len(expected), expected + [""] * len(shown))
                    if a != b)))
    if quotes == 0:
        problems.append("README.md quotes no source file")
    return problems


NUMBER_WORDS = {"two": 2, "five": 5, "eleven": 11}


def format_rows(readme):
    with open(readme, encoding="utf-8") as file:
        lines = file.read().split("\n")
    header = [i for i, line in enumerate(lines) if line.startswith("| `--format` |")]
    if len(header) != 1:
        raise ValueError("README.md needs one table that starts with | `--format` |")
    rows = []
    for line in lines[header[0] + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        rows.append(dict(zip(("alias", "numbers", "name", "rates", "sizes", "change", "lists"),
                             cells)))
    return rows


def integers(text):
    return [int(value) for value in re.findall(r"\d+", text)]


def option_lists(text):
    """README's "channels / sizes / rates" cell as three lists of option texts, or
    counts where the cell counts them ("all channels, five sizes, eleven rates")."""
    if text == "empty":
        return [[], [], []]
    if "/" in text:
        parts = [part.strip() for part in text.split("/")]
        return [[item.strip() for item in parts[0].split(",")],
                [item.strip() + " bit" for item in parts[1].split(",")],
                [item.strip() if item.strip().endswith("kHz") else item.strip() + " kHz"
                 for item in parts[2].split(",")]]
    counts = []
    for part in text.split(","):
        word = part.split()[0]
        counts.append(2 if word == "all" else NUMBER_WORDS[word])
    return counts


def pcmhost(build, args, scratch):
    return subprocess.run([os.path.join(build, "bin", "pcmhost")] + args, cwd=scratch,
                          capture_output=True, text=True, timeout=120, check=False)


def check_formats(readme, build):
    build = os.path.realpath(build)
    problems = []
    rows = format_rows(readme)
    if not rows:
        return ["README.md's table of target formats has no rows"]
    with tempfile.TemporaryDirectory(prefix="readme-formats-") as scratch:
        raw = os.path.join(scratch, "in.raw")
        with open(raw, "wb") as file:
            file.write(bytes(4800))
        runs = [0]

        def accepted(alias, rate=48000, bits=16, channels=2):
            runs[0] += 1
            output = "out%d.wav" % runs[0]
            result = pcmhost(build, ["encode", "-q", "--raw", "--rate", str(rate), "--bits",
                                     str(bits), "--channels", str(channels), "--format", alias,
                                     raw, "-o", output], scratch)
            return result.returncode == 0

        for row in rows:
            alias = row["alias"]
            for number in integers(row["numbers"].split("(")[0]):
                info = pcmhost(build, ["info", "--json", "--format", str(number)], scratch)
                if info.returncode != 0:
                    problems.append("%s: info --format %d fails: %s" % (alias, number, info.stderr))
                    continue
                codec = json.loads(info.stdout)
                target = codec["target_format"]
                if target["alias"] not in (alias, alias + "-alt"):
                    problems.append("%s: number %d is %s" % (alias, number, target["alias"]))
                if number == integers(row["numbers"])[0]:
                    if target["name"] != row["name"]:
                        problems.append("%s: named %r, not %r" % (alias, target["name"], row["name"]))
                    lists = [[option["text"] for option in prop["options"]]
                             for prop in codec["settings"][0]["properties"]]
                    shown = option_lists(row["lists"])
                    found = [len(items) for items in lists] if isinstance(shown[0], int) else lists
                    if found != shown:
                        problems.append("%s: option lists %s, README shows %s" % (alias, found, shown))

            rates = None if row["rates"] == "any" else integers(row["rates"])
            for rate in sorted(set((rates or []) + [22050, 32000, 44100, 48000, 96000])):
                want = rates is None or rate in rates or rate == 48000
                if accepted(alias, rate=rate) != want:
                    problems.append("%s: an incoming %d Hz is %s" % (
                        alias, rate, "refused" if want else "accepted"))
            sizes = None if row["sizes"].startswith("any") else integers(row["sizes"])
            for bits in (8, 16, 24, 32):
                want = sizes is None or bits in sizes or bits == 16
                if accepted(alias, bits=bits) != want:
                    problems.append("%s: an incoming %d-bit size is %s" % (
                        alias, bits, "refused" if want else "accepted"))
            want = row["change"] != "never"
            if accepted(alias, channels=1) != want:
                problems.append("%s: a change to mono at 16 bits is %s" % (
                    alias, "refused" if want else "accepted"))
    return problems


def main(argv):
    checks = {"examples": check_examples, "quotes": check_quotes, "formats": check_formats}
    if len(argv) != 4 or argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    check = checks[argv[1]]
    problems = check(argv[2], argv[3])
    for problem in problems:
        print(problem + "\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

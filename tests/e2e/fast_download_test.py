#!/usr/bin/env python3
"""A download from nginx on loopback without a rate limit keeps the window alive also while the
program takes bytes more slowly than they come, so that some are always waiting: the status line
shows new progress about once a second, and a close request ends the program at once with exit
code 0 while the download runs."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import PROGRESS, check, check_progress, java_api_config, Nginx, watch_line  # noqa: E402
from java_download_test import start_and_click_java_download  # noqa: E402

# Far more than the watched seconds bring; sparse, so that it takes no disk space and nginx reads
# it without touching the disk. The program writes only what arrives before the close, removed after.
ARCHIVE_BYTES = 16 << 30
WATCH_SECONDS = 3.2          # of the download, from its first progress text on
LONGEST_PROGRESS_GAP = 1.5   # reports come about once a second
LONGEST_CLOSE = 0.5
BUSY_LOOPS = 3


def share_a_processor(pid):
    """Pins the program's main thread, which reads the network and builds the frames, to one
    processor and starts busy loops there, which leave it a quarter of that processor: it then
    takes bytes more slowly than nginx sends them, so that some are always waiting, as on a link
    faster than the machine. Returns the loops' processes."""
    processor = max(os.sched_getaffinity(0))
    os.sched_setaffinity(pid, {processor})
    code = f"import os\nos.sched_setaffinity(0, {{{processor}}})\nwhile True: pass"
    return [subprocess.Popen([sys.executable, "-c", code]) for _ in range(BUSY_LOOPS)]


def watch_progress(launcher, java_line):
    """Screenshots the Java line, one shot right after the other, from its first progress text on
    for WATCH_SECONDS; returns the samples of progress as (time, text) and the changes of the line
    as watch_line gives them."""
    samples = []

    def watched_long_enough(text, _):
        check(launcher.process.poll() is None, f"the program ended:\n{launcher.stderr()}")
        if PROGRESS.fullmatch(text):
            samples.append((time.monotonic(), text))
        return samples and samples[-1][0] - samples[0][0] >= WATCH_SECONDS
    seen = watch_line(launcher, java_line, watched_long_enough, 30, f"{WATCH_SECONDS} s of progress", interval=0)
    return samples, seen


def showings(samples):
    """Each text in turn with the times of the first and the last sample that showed it: the text
    stayed on screen at least that long."""
    runs = []
    for when, text in samples:
        if runs and runs[-1][0] == text:
            runs[-1][2] = when
        else:
            runs.append([text, when, when])
    return runs


def window_goes_on_during_a_fast_download(session):
    archive = os.path.join(session.run_dir, "archives", "runtime.tar.gz")
    os.makedirs(os.path.dirname(archive))
    with open(archive, "wb") as f:
        f.truncate(ARCHIVE_BYTES)
    Nginx(session, "    output_buffers 2 1m;\n" + java_api_config(archive))
    launcher, folder, java_line = start_and_click_java_download(session)
    downloaded = os.path.join(folder, "cache", "java.zip")
    busy_loops = share_a_processor(launcher.process.pid)
    try:
        samples, seen = watch_progress(launcher, java_line)
        check_progress(seen, "Java", ARCHIVE_BYTES)
        span = samples[-1][0] - samples[0][0]
        runs = showings(samples)
        showing = max(last - first for _, first, last in runs)
        seen_texts = ", ".join(f"{text!r} {first - samples[0][0]:.2f}-{last - samples[0][0]:.2f} s"
                               for text, first, last in runs)
        check(showing <= LONGEST_PROGRESS_GAP,
              f"one progress text stayed {showing:.2f} s; {len(samples)} shots over {span:.1f} s saw {seen_texts}")

        # The close is asked with the whole processor back: bytes are still waiting then.
        for loop in busy_loops:
            harness.stop_process(loop)
        asked = time.monotonic()
        launcher.close()
        code = launcher.wait(10)
        took = time.monotonic() - asked
        check(code == 0, f"exit code {code} after the close:\n{launcher.stderr()}")
        check(took <= LONGEST_CLOSE, f"the close took {took:.2f} s while the download ran")
        print(f"{len(runs)} progress texts in {len(samples)} shots over {span:.1f} s, none on screen "
              f"longer than {showing:.2f} s; the close took {took:.2f} s")
    finally:
        for loop in busy_loops:
            harness.stop_process(loop)
        launcher.kill()
        for path in (downloaded, archive):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (window_goes_on_during_a_fast_download,)})

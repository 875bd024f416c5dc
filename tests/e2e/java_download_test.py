#!/usr/bin/env python3
"""A click on the Java line's "Download" against a stand-in runtime API (nginx in the test's own
network namespace, on the loopback host compiled into the program)."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AGENT, DOWNLOAD_LABEL_X, EMPTY_USER, JAVA_API_PATH, Nginx, absent, button_fill,  # noqa: E402
                     check, check_progress, click_button, close_and_expect_exit_0, download_buttons, fixture,
                     is_hovered_fill, java_api_config, listing, only, wait_until, watch_line)


def start_and_click_java_download(session):
    """Starts in an empty folder and clicks the Java line's button; returns the launcher, the
    folder and the position of the Java status line."""
    font = session.font
    folder = session.folder()
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot("first", lambda im: len(download_buttons(im, font)) == 2,
                                        what="both Download buttons")
    java_line = only(image, font, "Java: needs download")
    click_button(launcher, download_buttons(image, font)[0])
    return launcher, folder, java_line


def client_line_untouched(image, font):
    """The client line still reads as at start, with its own button, and it is the only button
    (the line itself moves up a little when the Java line loses its button)."""
    lines = image.find_text(font, "Client: needs download")
    return len(lines) == 1 and download_buttons(image, font) == [(DOWNLOAD_LABEL_X, lines[0][1] + 1)]


def download_java(session):
    """The runtime is fetched through the API's redirect with a live progress line, unpacked
    into "java", and the client line is left alone."""
    font = session.font
    archive = fixture("VELDRASK_TEST_RUNTIME_TARGZ")
    archive_size = os.path.getsize(archive)
    # Slow enough that the once-a-second progress line shows a few times.
    nginx = Nginx(session, java_api_config(archive, limit_rate="5m"))
    launcher, folder, java_line = start_and_click_java_download(session)
    seen = watch_line(launcher, java_line, lambda text, _: text == "Java: good to go", 40,
                      what="the Java line to read \"Java: good to go\"")

    # Once the button has gone it never comes back, and the client line stays as it was.
    gone = next((i for i, (_, _, im) in enumerate(seen) if len(download_buttons(im, font)) == 1), None)
    check(gone is not None, "the Java line's button never went away")
    for text, number, image in seen[gone:]:
        check(client_line_untouched(image, font),
              f"shot {number}: the client line changed or the Java button came back: {image.describe(font)}")
    check_progress(seen, "Java", archive_size)

    final = seen[-1][2]
    absent(final, font, "Java args:", "Run")
    close_and_expect_exit_0(launcher)

    java = os.path.join(folder, "java", "bin", "java")
    check(os.access(java, os.X_OK), f"no executable java/bin/java; the folder holds {listing(folder)[:20]}")
    version = subprocess.run([java, "-version"], capture_output=True, text=True)
    check(version.returncode == 0, f"the installed runtime does not run: {version.stderr}")
    check(os.path.getsize(os.path.join(folder, "cache", "java.zip")) == archive_size, "the archive in cache is not whole")
    check(not os.path.exists(os.path.join(folder, "client")), "a client folder appeared")
    requests = nginx.requests()
    check(requests == [("GET", JAVA_API_PATH, 307, AGENT), ("GET", "/archives/runtime.tar.gz", 200, AGENT)],
          f"requests: {requests}")


def download_java_not_found(session):
    """The API answers 404: the button goes, the line keeps its text, nothing is written, and the
    program goes on."""
    font = session.font
    nginx = Nginx(session, "    location / { return 404; }\n")
    launcher, folder, java_line = start_and_click_java_download(session)
    wait_until(lambda: nginx.requests(), 10, what="the runtime request")
    # The failure lands in the next poll; give the frames some time, then the state must hold.
    time.sleep(0.5)
    for number in range(3):
        image = launcher.screenshot(f"after-{number}")
        check(image.text_at(font, *java_line, "Java: needs download"),
              f"the Java line changed: {image.describe(font)}")
        check(client_line_untouched(image, font),
              f"the Java button came back or the client line changed: {image.describe(font)}")
        time.sleep(0.2)
    # Still responsive: the client's button lights up under the pointer.
    client_button = download_buttons(image, font)[0]
    launcher.move(client_button[0] + 28, client_button[1] + 6)
    launcher.settled_screenshot("hover-client", lambda im: is_hovered_fill(button_fill(im, client_button)),
                                what="the client's button to show the pointer over it")
    close_and_expect_exit_0(launcher)
    entries = listing(folder)
    check(entries == ["cache/", "javaArgs"] + EMPTY_USER, f"the folder holds {entries}")
    requests = nginx.requests()
    check(requests == [("GET", JAVA_API_PATH, 404, AGENT)], f"requests: {requests}")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (download_java, download_java_not_found)})

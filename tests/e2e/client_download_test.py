#!/usr/bin/env python3
"""The client line's "Download" against a stand-in of the source-hosting service, beside the Java
line's against a stand-in of the runtime API (one nginx in the test's own network namespace
serves both loopback hosts)."""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AGENT, EMPTY_USER, JAVA_API_PATH, LATEST_RUN_PATH, ClientBuilds, Nginx, absent,  # noqa: E402
                     check, check_installed_client, check_progress, check_user_files, click_button,
                     client_download_button, close_and_expect_exit_0, download_buttons, fixture, java_api_config,
                     listing, only, place_user_files, read_bytes, shows_all, wait_until, watch_line)

RUN_ID = "9031337042"
USER_ONLY = {"sounds/mine.txt": b"recorded by the user\n", "backgrounds/deep/own.png": b"the user's picture"}
USER_EDITED = {"sounds/shared.txt": b"edited by the user\n"}


def download_java_then_client(session):
    """From an empty folder: the Java line's Download, then the client line's while the runtime
    may still be on its way; both lines turn to "good to go", the buttons go, the argument field
    and "Run" show with the run's id as the version; the content folders are merged into user/,
    where the user's own files stay and a shipped file replaces the user's copy."""
    font = session.font
    builds = ClientBuilds(session)
    shipped = builds.publish(RUN_ID)
    nginx = Nginx(session, builds.config(RUN_ID) + java_api_config(fixture("VELDRASK_TEST_RUNTIME_TARGZ")))
    folder = session.folder()
    place_user_files(folder, {**USER_ONLY, **USER_EDITED})
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot("first", lambda im: len(download_buttons(im, font)) == 2,
                                        what="both Download buttons")
    only(image, font, "Client version: ???")
    click_button(launcher, download_buttons(image, font)[0])
    # The client line moves up when the Java line loses its button: find its button anew.
    image = launcher.settled_screenshot("java-clicked", lambda im: len(download_buttons(im, font)) == 1,
                                        what="the Java line's button to go")
    click_button(launcher, client_download_button(image, font, "Client: needs download"))
    image = launcher.settled_screenshot(
        "installed", shows_all(font, "Java: good to go", "Client: good to go", "Java args:", "Run"), timeout=30,
        what="both parts installed")
    only(image, font, f"Client version: {RUN_ID}")
    only(image, font, "-Xmx1024m -Dfile.encoding=UTF")
    absent(image, font, "Download", "needs", "extracting")
    close_and_expect_exit_0(launcher)

    check(os.access(os.path.join(folder, "java", "bin", "java"), os.X_OK), "no runtime in java/")
    check_installed_client(folder, RUN_ID, shipped)
    check_user_files(folder, shipped, USER_ONLY)
    # The downloads stay in cache until the next start empties it.
    check(read_bytes(os.path.join(folder, "cache", "baseclient.zip"))
          == read_bytes(os.path.join(builds.root, RUN_ID, "artifacts", "client.zip")), "cache/baseclient.zip differs")
    check(os.path.isfile(os.path.join(folder, "cache", "client", "pellan-client.zip")), "the unpacked artifact went")
    check(read_bytes(os.path.join(folder, "javaArgs")) == harness.DEFAULT_JAVA_ARGS, "javaArgs changed")
    requests = sorted(nginx.requests())
    expected = sorted([("GET", JAVA_API_PATH, 307, AGENT), ("GET", "/archives/runtime.tar.gz", 200, AGENT),
                       ("HEAD", LATEST_RUN_PATH, 302, AGENT), ("GET", builds.artifact_path(RUN_ID), 200, AGENT)])
    check(requests == expected, f"requests: {requests}")


def start_with_runtime_and_click_client_download(session, font):
    """Starts in a folder that has the runtime but no client, and clicks the client's Download."""
    folder = session.folder()
    os.makedirs(os.path.join(folder, "java"))
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot("first", shows_all(font, "Java: good to go", "Client: needs download"),
                                        what="the client's Download")
    client_line = only(image, font, "Client: needs download")
    click_button(launcher, download_buttons(image, font)[0])
    return folder, launcher, client_line


def client_progress(session):
    """A slow artifact: the client line shows the progress text while it arrives, in bytes of the
    artifact, never going back, and the Java line is left alone; "Client: extracting..." is never
    drawn on the way to "good to go", since unpacking runs without a frame in between."""
    font = session.font
    builds = ClientBuilds(session)
    content = harness.client_content(RUN_ID)
    content["backgrounds/large.bin"] = os.urandom(2_500_000)  # incompressible: the artifact stays large
    builds.publish(RUN_ID, content)
    artifact_size = os.path.getsize(os.path.join(builds.root, RUN_ID, "artifacts", "client.zip"))
    Nginx(session, builds.config(RUN_ID, limit_rate="1m"))
    folder, launcher, client_line = start_with_runtime_and_click_client_download(session, font)

    seen = watch_line(launcher, client_line,
                      lambda text, image: text == "Client: good to go" and image.find_text(font, "Run"), 30,
                      what="the client line to read \"Client: good to go\" with Run")
    for _, number, image in seen:
        check(image.text_at(font, *image.find_text(font, "Java: ")[0], "Java: good to go"),
              f"shot {number}: the Java line changed: {image.describe(font)}")
    check_progress(seen, "Client", artifact_size)
    only(seen[-1][2], font, f"Client version: {RUN_ID}")
    launcher.close()
    check(launcher.wait() == 0, f"exit code {launcher.returncode}:\n{launcher.stderr()}")
    check_installed_client(folder, RUN_ID, builds.contents[RUN_ID])


def artifact_not_found(session):
    """The artifact answers 404: its status line is printed alone, the client line stays at
    "Client: extracting..." for good, no Download comes back, no "Run" shows, nothing is
    installed, and the program goes on and ends normally."""
    font = session.font
    builds = ClientBuilds(session)
    builds.publish(RUN_ID)
    nginx = Nginx(session, builds.config(RUN_ID, artifact="return 404;"))
    folder, launcher, client_line = start_with_runtime_and_click_client_download(session, font)
    launcher.settled_screenshot("failed", shows_all(font, "Client: extracting..."), what="the failed install")
    wait_until(lambda: len(nginx.requests()) == 2, 10, what="both requests")
    # It stays so: a few frames later nothing has changed.
    for number in range(3):
        time.sleep(0.2)
        image = launcher.screenshot(f"after-{number}")
        check(image.text_at(font, *client_line, "Client: extracting..."), f"the client line changed: {image.describe(font)}")
        only(image, font, "Java: good to go")
        only(image, font, "Client version: ???")
        absent(image, font, "Download", "Run", "Java args:")
    launcher.close()
    check(launcher.wait() == 0, f"exit code {launcher.returncode}:\n{launcher.stderr()}")
    out = launcher.stdout()
    check(out.split("\n")[0] == "404 Not Found" and out.endswith("\n"),
          f"standard output does not begin with the line \"404 Not Found\": {out!r}")
    check(launcher.stderr() == "", f"unexpected standard error: {launcher.stderr()!r}")
    entries = listing(folder)
    check(entries == ["cache/", "java/", "javaArgs"] + EMPTY_USER, f"the folder holds {entries}")
    requests = nginx.requests()
    check(requests == [("HEAD", LATEST_RUN_PATH, 302, AGENT), ("GET", builds.artifact_path(RUN_ID), 404, AGENT)],
          f"requests: {requests}")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (download_java_then_client, client_progress, artifact_not_found)})

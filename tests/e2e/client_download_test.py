#!/usr/bin/env python3
"""The client line's "Download" against a stand-in of the source-hosting service, beside the Java
line's against a stand-in of the runtime API (one nginx in the test's own network namespace
serves both loopback hosts)."""

import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AGENT, JAVA_API_PATH, LATEST_RUN_PATH, ClientBuilds, Nginx, check, fixture,  # noqa: E402
                     java_api_config, listing, read_bytes, wait_until)
from start_up_test import DOWNLOAD_LABEL_X, absent, download_buttons, only, shows_all  # noqa: E402

RUN_ID = "9031337042"
USER_ONLY = {"sounds/mine.txt": b"recorded by the user\n", "backgrounds/deep/own.png": b"the user's picture"}
USER_EDITED = {"sounds/shared.txt": b"edited by the user\n"}
PROGRESS = re.compile(r"(\d+)K/(\d+)k \((\d+) kbps\)")


def click_button(launcher, label):
    launcher.click(label[0] + 28, label[1] + 6)
    launcher.move(150, 2)


def place_user_files(folder, files):
    for path, data in files.items():
        target = os.path.join(folder, "user", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)


def check_user_files(folder, shipped, user_only):
    """Every file of the build's content folders is in user/ with the build's bytes, and the
    user's own files are there as the user left them."""
    for path, data in shipped.items():
        if path.split("/")[0] in harness.CONTENT_FOLDERS:
            target = os.path.join(folder, "user", path)
            got = read_bytes(target) if os.path.isfile(target) else None
            check(got == data, f"user/{path} holds {got!r}, not the build's {data!r}")
    for path, data in user_only.items():
        target = os.path.join(folder, "user", path)
        check(os.path.isfile(target) and read_bytes(target) == data, f"the user's own user/{path} did not survive")


def check_installed_client(folder, run_id, shipped):
    """client/ holds exactly the client archive's files, and `version` exactly the run's id."""
    client = os.path.join(folder, "client")
    files = sorted(e for e in listing(client) if not e.endswith("/"))
    check(files == sorted(shipped), f"client/ holds {files}, not {sorted(shipped)}")
    for path, data in shipped.items():
        check(read_bytes(os.path.join(client, path)) == data, f"client/{path} differs from the build's")
    version = read_bytes(os.path.join(folder, "version"))
    check(version == run_id.encode(), f"version holds {version!r}, not {run_id!r}")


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
    client_line = only(image, font, "Client: needs download")
    client_button = download_buttons(image, font)[0]
    check(client_button == (DOWNLOAD_LABEL_X, client_line[1] + 1), f"the remaining button at {client_button} "
          f"is not the client line's at {client_line}")
    click_button(launcher, client_button)
    image = launcher.settled_screenshot(
        "installed", shows_all(font, "Java: good to go", "Client: good to go", "Java args:", "Run"), timeout=30,
        what="both parts installed")
    only(image, font, f"Client version: {RUN_ID}")
    only(image, font, "-Xmx1024m -Dfile.encoding=UTF")
    absent(image, font, "Download", "needs", "extracting")
    launcher.close()
    check(launcher.wait() == 0, f"exit code {launcher.returncode}:\n{launcher.stderr()}")
    check(launcher.stdout() == "", f"unexpected standard output: {launcher.stdout()!r}")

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

    seen = []
    shot = [0]

    def finished():
        shot[0] += 1
        image = launcher.screenshot(f"during-{shot[0]:02d}")
        text = image.read_at(font, *client_line)
        if not seen or seen[-1][0] != text:
            seen.append((text, shot[0], image))
        return text == "Client: good to go" and image.find_text(font, "Run")
    wait_until(finished, 30, interval=0.1, what="the client line to read \"Client: good to go\" with Run")

    progress = []
    for text, number, image in seen:
        check(image.text_at(font, *image.find_text(font, "Java: ")[0], "Java: good to go"),
              f"shot {number}: the Java line changed: {image.describe(font)}")
        match = PROGRESS.fullmatch(text)
        if match:
            progress.append([int(n) for n in match.groups()])
        else:
            check(text in ("Client: needs download", "Client: good to go"), f"shot {number}: the client line reads {text!r}")
    check(progress, f"no progress text seen; the client line read {[t for t, _, _ in seen]}")
    for received, total, recent in progress:
        check(total == artifact_size // 1000, f"progress total {total}k, not {artifact_size // 1000}k")
        check(0 < received < total and 0 < recent <= received, f"progress {received}K/{total}k ({recent} kbps)")
    check([p[0] for p in progress] == sorted(p[0] for p in progress), f"progress went back: {progress}")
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
    check(entries == ["cache/", "java/", "javaArgs", "user/", "user/backgrounds/", "user/sample-decks/", "user/sounds/"],
          f"the folder holds {entries}")
    requests = nginx.requests()
    check(requests == [("HEAD", LATEST_RUN_PATH, 302, AGENT), ("GET", builds.artifact_path(RUN_ID), 404, AGENT)],
          f"requests: {requests}")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (download_java_then_client, client_progress, artifact_not_found)})

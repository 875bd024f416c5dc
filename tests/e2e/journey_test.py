#!/usr/bin/env python3
"""The whole journey of a user, with real parts only: the program, nginx standing in for both
services, the runtime it installs and a real JVM running the stand-in client. Three starts in
one folder: the first installs both parts and runs the client with edited arguments, the second
finds everything in place, the third finds a newer build published and installs it."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AGENT, CLIENT_JAR_NAME, JAVA_API_PATH, LATEST_RUN_PATH, ClientBuilds, Nginx, absent,  # noqa: E402
                     check, check_installed_client, check_user_files, click_button, click_run,
                     client_download_button, client_record, close_and_expect_exit_0, download_buttons, fixture,
                     java_api_config, listing, only, place_user_files, read_bytes, replace_arguments, shows_all)

FIRST = "6400000017"
SECOND = "6400000023"
EDITED = "-Xmx96m -Dveldrask.sleep=1000 -Dveldrask.mark=journey"
USER_OWN = {"sounds/mine.txt": b"the user's own sound\n", "sample-decks/own/deck.txt": b"the user's deck\n"}


def install_by_client_download(launcher, image, status, run_id, name):
    """The client line reads `status` with the one Download and neither the field nor "Run"; a
    click on it installs the run: good to go, its version, the field and "Run", no Download."""
    font = launcher.session.font
    client_button = client_download_button(image, font, status)
    absent(image, font, "Java args:", "Run")
    click_button(launcher, client_button)
    image = launcher.settled_screenshot(
        name, shows_all(font, "Client: good to go", f"Client version: {run_id}", "Java args:", "Run"), timeout=30,
        what=f"build {run_id} installed")
    absent(image, font, "Download")
    return image


def first_start(session, folder, builds):
    """Empty folder: both Downloads; the runtime, then the client; edited arguments; Run."""
    font = session.font
    launcher = session.start(folder, "first")
    launcher.find_window()
    image = launcher.settled_screenshot(
        "1-first-frame", shows_all(font, "Java: needs download", "Client: needs download", "Client version: ???"))
    check(len(download_buttons(image, font)) == 2, f"not two Download buttons: {image.describe(font)}")
    absent(image, font, "Java args:", "Run")

    click_button(launcher, download_buttons(image, font)[0])
    image = launcher.settled_screenshot("1-java-installed", shows_all(font, "Java: good to go"), timeout=30,
                                        what="the runtime installed")
    image = install_by_client_download(launcher, image, "Client: needs download", FIRST, "1-client-installed")
    only(image, font, "Java: good to go")

    image = replace_arguments(launcher, image, EDITED, "1-arguments-edited")
    click_run(launcher, image)
    launcher.wait_hidden()
    launcher.wait_shown()
    image = launcher.settled_screenshot("1-after-run", shows_all(font, "Client: good to go", "Run", EDITED[:28]),
                                        what="the window back after the run")
    record = client_record(folder)
    jar = os.path.join(folder, "client", "lib", CLIENT_JAR_NAME)
    check(record.get("arg") == EDITED.split() + ["-jar", jar], f"the client's arguments: {record.get('arg')}")
    check(record.get("dir") == [os.path.join(folder, "user")], f"the client ran in {record.get('dir')}")
    close_and_expect_exit_0(launcher)
    check(read_bytes(os.path.join(folder, "javaArgs")) == EDITED.encode(), "javaArgs does not hold the edited text")
    check(os.access(os.path.join(folder, "java", "bin", "java"), os.X_OK), "no runtime in java/")
    check_installed_client(folder, FIRST, builds.contents[FIRST])
    check_user_files(folder, builds.contents[FIRST], {})


def second_start(session, folder):
    """Everything in place: good to go, the recorded build, the kept arguments, Run."""
    font = session.font
    launcher = session.start(folder, "second")
    launcher.find_window()
    image = launcher.settled_screenshot(
        "2-start", shows_all(font, "Java: good to go", "Client: good to go", f"Client version: {FIRST}", "Run"),
        what="the installed parts good to go")
    only(image, font, EDITED[:28])
    absent(image, font, "Download", "needs")
    close_and_expect_exit_0(launcher)


def third_start(session, folder, builds):
    """A newer build is published: needs update, Download, no Run; the Download installs it."""
    font = session.font
    launcher = session.start(folder, "third")
    launcher.find_window()
    image = launcher.settled_screenshot(
        "3-start", shows_all(font, "Java: good to go", "Client: needs update", f"Client version: {FIRST}"),
        what="the update found")
    image = install_by_client_download(launcher, image, "Client: needs update", SECOND, "3-updated")
    only(image, font, EDITED[:28])
    close_and_expect_exit_0(launcher)


def whole_journey(session):
    builds = ClientBuilds(session)
    builds.publish(FIRST)
    runtime = java_api_config(fixture("VELDRASK_TEST_RUNTIME_TARGZ"))
    nginx = Nginx(session, builds.config(FIRST) + runtime, name="nginx-first")
    folder = os.path.realpath(session.folder())

    first_start(session, folder, builds)
    place_user_files(folder, USER_OWN)
    second_start(session, folder)
    requests = sorted(nginx.requests())
    expected = sorted([("GET", JAVA_API_PATH, 307, AGENT), ("GET", "/archives/runtime.tar.gz", 200, AGENT),
                       ("HEAD", LATEST_RUN_PATH, 302, AGENT), ("GET", builds.artifact_path(FIRST), 200, AGENT),
                       ("HEAD", LATEST_RUN_PATH, 302, AGENT)])
    check(requests == expected, f"requests of the first two starts: {requests}")
    nginx.stop()

    # The server publishes a newer run whose content differs.
    builds.publish(SECOND)
    nginx = Nginx(session, builds.config(SECOND) + runtime, name="nginx-second")
    java_before = listing(os.path.join(folder, "java"))
    third_start(session, folder, builds)
    requests = nginx.requests()
    check(requests == [("HEAD", LATEST_RUN_PATH, 302, AGENT), ("HEAD", LATEST_RUN_PATH, 302, AGENT),
                       ("GET", builds.artifact_path(SECOND), 200, AGENT)], f"requests of the third start: {requests}")

    # The new build replaced the old one in client/; in user/ the new build's files are there,
    # and what only the user folder had (the user's own, the client's record, the earlier
    # build's files) is still there.
    check_installed_client(folder, SECOND, builds.contents[SECOND])
    earlier_only = {p: d for p, d in builds.contents[FIRST].items()
                    if p not in builds.contents[SECOND] and not p.startswith("lib/")}
    check(earlier_only, "the two builds do not differ in their content folders")
    check_user_files(folder, builds.contents[SECOND], {**USER_OWN, **earlier_only})
    check(os.path.isfile(os.path.join(folder, "user", "client-record.txt")), "the client's own file in user/ went")
    check(listing(os.path.join(folder, "java")) == java_before, "the runtime changed")
    check(read_bytes(os.path.join(folder, "javaArgs")) == EDITED.encode(), "javaArgs changed")


if __name__ == "__main__":
    harness.main({"whole_journey": whole_journey})

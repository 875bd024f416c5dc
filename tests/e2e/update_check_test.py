#!/usr/bin/env python3
"""The update check at start against a stand-in of the source-hosting service (nginx in the
test's own network namespace): the recorded build compared with the newest run's id."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AGENT, EMPTY_USER, LATEST_RUN_PATH, ClientBuilds, Nginx, absent, check,  # noqa: E402
                     client_download_button, close_and_expect_exit_0, listing, only, read_bytes, wait_until,
                     write_bytes)

NEWEST = "8123456789"


def start_and_read(session, nginx, name, version, client_folder=True):
    """Starts in a folder with a runtime folder, the client folder (unless told otherwise) and
    `version`; returns the launcher, the folder and a settled screenshot taken once the lookup
    has been answered and the check's outcome shows."""
    font = session.font
    folder = session.folder(name)
    os.makedirs(os.path.join(folder, "java"))
    if client_folder:
        os.makedirs(os.path.join(folder, "client"))
    write_bytes(os.path.join(folder, "version"), version)
    answered = len(nginx.requests())
    launcher = session.start(folder, name)
    launcher.find_window()
    # Without a client folder the line reads the same before and after the check: the outcome
    # only counts once the server has answered.
    wait_until(lambda: len(nginx.requests()) > answered, 10, what="the latest-run request")
    image = launcher.settled_screenshot(
        name, lambda im: im.find_text(font, "Client: ") and not im.find_text(font, "Client: checking for update..."),
        what="the update check's outcome")
    return launcher, folder, image


def expect_left_alone(folder, version, client_folder=True):
    entries = listing(folder)
    expected = ["cache/", "java/", "javaArgs", "version"] + EMPTY_USER + (["client/"] if client_folder else [])
    check(entries == sorted(expected), f"the folder holds {entries}")
    check(read_bytes(os.path.join(folder, "version")) == version, "version was changed")


def newest_build(session):
    """`version` holds exactly the newest run's id: the client is good to go, its version shows,
    and the argument field and "Run" are offered; one HEAD request, nothing downloaded."""
    font = session.font
    builds = ClientBuilds(session)
    nginx = Nginx(session, builds.config(NEWEST))
    launcher, folder, image = start_and_read(session, nginx, "current", NEWEST.encode())
    only(image, font, "Java: good to go")
    only(image, font, "Client: good to go")
    version = only(image, font, f"Client version: {NEWEST}")
    args_label = only(image, font, "Java args:")
    run = only(image, font, "Run")
    check(version[1] < args_label[1] < run[1], f"rows out of order: version {version}, args {args_label}, run {run}")
    absent(image, font, "Download", "needs")
    close_and_expect_exit_0(launcher)
    expect_left_alone(folder, NEWEST.encode())
    requests = nginx.requests()
    check(requests == [("HEAD", LATEST_RUN_PATH, 302, AGENT)], f"requests: {requests}")


# (name, content of `version`, the version text shown, whether the client folder exists,
#  the client line expected)
OTHER_BUILDS = [
    ("older_id", b"8123456700", "8123456700", True, "Client: needs update"),
    ("newest_with_line_end", NEWEST.encode() + b"\n", NEWEST, True, "Client: needs update"),
    ("newest_with_blank", b" " + NEWEST.encode(), " " + NEWEST, True, "Client: needs update"),
    ("empty", b"", "", True, "Client: needs update"),
    # A recorded build whose folder has gone is not good to go, even when it is the newest.
    ("newest_without_client_folder", NEWEST.encode(), NEWEST, False, "Client: needs download"),
]


def other_build(name, version, shown, client_folder, status):
    """Any `version` that is not byte for byte the newest id, or no client folder: the client
    line offers its Download and neither the argument field nor "Run" is shown; nothing is
    written or removed."""
    def scenario(session):
        font = session.font
        builds = ClientBuilds(session)
        nginx = Nginx(session, builds.config(NEWEST))
        launcher, folder, image = start_and_read(session, nginx, name, version, client_folder)
        only(image, font, "Java: good to go")
        client_download_button(image, font, status)
        only(image, font, f"Client version: {shown}".rstrip())
        if not shown:  # nothing may follow the label
            label = image.find_text(font, "Client version:")[0]
            check(image.read_at(font, *label) == "Client version:", f"the version text is not empty: {image.describe(font)}")
        absent(image, font, "Java args:", "Run", "Client: good to go")
        close_and_expect_exit_0(launcher)
        expect_left_alone(folder, version, client_folder)
        requests = nginx.requests()
        check(requests == [("HEAD", LATEST_RUN_PATH, 302, AGENT)], f"requests: {requests}")
    scenario.__name__ = f"other_build_{name}"
    scenario.__doc__ = other_build.__doc__
    return scenario


SCENARIOS = [newest_build] + [other_build(*case) for case in OTHER_BUILDS]

if __name__ == "__main__":
    harness.main({f.__name__: f for f in SCENARIOS})

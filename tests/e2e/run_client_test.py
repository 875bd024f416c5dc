#!/usr/bin/env python3
""""Run": the stand-in client started by the installed runtime with the arguments typed into the
field, while the launcher's window is hidden; and the end of the program when the runtime's
program is missing."""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CLIENT_JAR_NAME, ClientBuilds, Nginx, absent, append_to_arguments, check,  # noqa: E402
                     check_failure_report, click_run, client_record, close_and_expect_exit_0, install_client,
                     install_runtime, only, read_bytes, replace_arguments, shows_all, write_bytes)

RUN_ID = "7200000001"


def start_ready(session, folder_name, java_args=None, runtime=True):
    """A folder with the runtime (or an empty "java" folder), the current client build and the
    latest-run address answering with it; returns the launcher, the folder and the settled first
    screenshot showing "Run"."""
    font = session.font
    builds = ClientBuilds(session)
    Nginx(session, builds.config(RUN_ID))
    folder = os.path.realpath(session.folder(folder_name))
    if runtime:
        install_runtime(folder)
    else:
        os.makedirs(os.path.join(folder, "java", "bin"))
    install_client(folder, RUN_ID)
    if java_args is not None:
        write_bytes(os.path.join(folder, "javaArgs"), java_args)
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot(
        "first", shows_all(font, "Java: good to go", "Client: good to go", f"Client version: {RUN_ID}", "Run"),
        what="the client ready to run")
    return launcher, folder, image


def run_with_typed_arguments(session):
    """The arguments typed over the field's text reach the client split at their blanks, a quoted
    blank kept; the window is hidden while the client runs and comes back once it has ended; the
    client runs in the user folder; "javaArgs" holds the typed text only after the run. The
    working folder's path holds a blank."""
    font = session.font
    launcher, folder, image = start_ready(session, "launch folder")
    text = '-Dveldrask.sleep=1500 -Dveldrask.mark="a b" -Xmx64m'
    image = replace_arguments(launcher, image, text)
    check(read_bytes(os.path.join(folder, "javaArgs")) == harness.DEFAULT_JAVA_ARGS, "javaArgs written before Run")
    record_path = os.path.join(folder, "user", "client-record.txt")

    click_run(launcher, image)
    launcher.wait_hidden()
    # The client waits 1.5 s before it records anything: its run is still under way.
    check(not os.path.exists(record_path), "the client had already ended when the window went away")
    check(read_bytes(os.path.join(folder, "javaArgs")) == harness.DEFAULT_JAVA_ARGS,
          "javaArgs written while the client runs")
    launcher.wait_shown()
    check(os.path.exists(record_path), "the window came back before the client ended")
    check(read_bytes(os.path.join(folder, "javaArgs")) == text.encode(), "javaArgs not written before the window came back")

    image = launcher.settled_screenshot("after-run", shows_all(font, "Client: good to go", "Run"),
                                        what="the window after the run")
    only(image, font, text[:28])  # the field shows its text from the start again
    record = client_record(folder)
    jar = os.path.join(folder, "client", "lib", CLIENT_JAR_NAME)
    expected_args = ["-Dveldrask.sleep=1500", "-Dveldrask.mark=a b", "-Xmx64m", "-jar", jar]
    check(record.get("arg") == expected_args, f"the client's process arguments: {record.get('arg')}, not {expected_args}")
    check("main" not in record, f"main arguments: {record.get('main')}")
    check(record.get("property") == ["veldrask.mark=a b", "veldrask.sleep=1500"], f"properties: {record.get('property')}")
    check(record.get("dir") == [os.path.join(folder, "user")], f"the client ran in {record.get('dir')}")
    check(record.get("stdin") == ["0"], f"the client read {record.get('stdin')} bytes from its input")

    close_and_expect_exit_0(launcher)
    check(read_bytes(os.path.join(folder, "javaArgs")) == text.encode(), "javaArgs changed at the end")


def run_failing_client(session):
    """A client that floods its output and fails: the output is drained and dropped, the window
    comes back and the arguments are kept all the same."""
    font = session.font
    launcher, folder, image = start_ready(session, "folder", java_args=b"-Xmx64m")
    only(image, font, "-Xmx64m")
    text = "-Dveldrask.noise=16 -Dveldrask.exit=3"
    image = replace_arguments(launcher, image, text)
    click_run(launcher, image)
    launcher.wait_hidden()
    launcher.wait_shown(timeout=30)
    launcher.settled_screenshot("after-run", shows_all(font, "Client: good to go", "Run", text[:28]),
                                what="the window after the run")
    record = client_record(folder)
    check(record.get("property") == ["veldrask.exit=3", "veldrask.noise=16"], f"properties: {record.get('property')}")
    check(read_bytes(os.path.join(folder, "javaArgs")) == text.encode(), "javaArgs not written after a failed client")
    close_and_expect_exit_0(launcher)


def runtime_without_program(session):
    """A "java" folder without bin/java: "Run" ends the program with the failure report naming
    the command line, exit code 1, the window not shown again and "javaArgs" not written."""
    font = session.font
    launcher, folder, image = start_ready(session, "folder", java_args=b"-Xmx64m", runtime=False)
    absent(image, font, "Download")
    image = append_to_arguments(launcher, image, " -Dedited=1", "-Xmx64m -Dedited=")
    click_run(launcher, image)
    # Watch the window until the program ends: once hidden, it must not show again.
    hidden = seen_again = False
    deadline = time.monotonic() + 15
    while launcher.process.poll() is None:
        check(time.monotonic() < deadline, "the program did not end within 15 s")
        visible = launcher.visible()
        seen_again = seen_again or (hidden and visible and launcher.process.poll() is None)
        hidden = hidden or not visible
        time.sleep(0.02)
    message = check_failure_report(launcher, launcher.process.returncode, False, "OSError",
                                   failing_step="veldrask::runClient")
    command = f'"{folder}/java/bin/java" -Xmx64m -Dedited=1 -jar "{folder}/client/lib/{CLIENT_JAR_NAME}"'
    expected = f"No such file or directory\nAdditional info: Requested command not found: '{command}'. OS error:"
    check(message == expected, f"the report says {message!r}, not {expected!r}")
    check(not seen_again, "the window was shown again after the failed start")
    check(read_bytes(os.path.join(folder, "javaArgs")) == b"-Xmx64m", "javaArgs was written")
    check(not os.path.exists(os.path.join(folder, "user", "client-record.txt")), "a client ran")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (run_with_typed_arguments, run_failing_client, runtime_without_program)})

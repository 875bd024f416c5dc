#!/usr/bin/env python3
"""The program's start: what the window shows for the folders it finds, how it ends when closed,
and how a start-up failure ends it before any window."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (EMPTY_USER, absent, append_to_arguments, button_fill, check, check_failure_report,  # noqa: E402
                     client_download_button, close_and_expect_exit_0, download_buttons, is_hovered_fill, listing,
                     only, read_bytes, shows_all, write_bytes)


def is_button_fill(image, label, background):
    fill = button_fill(image, label)
    return not is_hovered_fill(fill) and max(abs(a - b) for a, b in zip(fill, background)) >= 10


def wait_watching_for_window(session, launcher, timeout=15, env=None):
    """Waits for the program to end, looking for its window all the while."""
    deadline = time.monotonic() + timeout
    seen = False
    while launcher.process.poll() is None:
        check(time.monotonic() < deadline, f"the program did not end within {timeout} s")
        result = harness.run_tool(["xdotool", "search", "--name", "^VELDRASK$"], env or session.env)
        seen = seen or bool(result.stdout.split())
        time.sleep(0.02)
    return launcher.process.returncode, seen


# --- scenarios -------------------------------------------------------------------------------

def empty_folder(session):
    """First start: both parts need a download; both buttons are there and are buttons each of
    its own; closing ends with 0 and leaves the folders and the default arguments."""
    font = session.font
    folder = session.folder()
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot(
        "first", shows_all(font, "Java: needs download", "Client: needs download", "Client version: ???"))
    check((image.width, image.height) == (300, 120), f"window of {image.width}x{image.height}, not 300x120")
    facts = launcher.properties()
    check(facts.get("size-limits") == (300, 120, 300, 120), f"the window can be resized: {facts}")
    check(facts.get("icon") == (32, 32), f"no 32 by 32 icon: {facts}")
    only(image, font, "VELDRASK")
    java = only(image, font, "Java: needs download")
    client = only(image, font, "Client: needs download")
    absent(image, font, "Java args:", "Run")

    buttons = download_buttons(image, font)
    check(len(buttons) == 2, f"Download labels at {buttons}, not two")
    java_button, client_button = buttons
    # Each label sits on its status line (a button's label is one pixel below the line's top).
    check(java_button[1] == java[1] + 1 and client_button[1] == client[1] + 1,
          f"buttons at {buttons} are not on the status lines at {java} and {client}")
    background = image.pixel(150, 110)
    for label in buttons:
        check(is_button_fill(image, label, background),
              f"no button frame around the label at {label}: {button_fill(image, label)} on {background}")

    # Under the pointer exactly the one button takes the hovered colour: two buttons, each its own.
    for name, label, other in (("java", java_button, client_button), ("client", client_button, java_button)):
        launcher.move(label[0] + 28, label[1] + 6)
        hovered = launcher.settled_screenshot(f"hover-{name}", lambda im: is_hovered_fill(button_fill(im, label)),
                                              what=f"the {name} Download button to show the pointer over it")
        check(not is_hovered_fill(button_fill(hovered, other)), f"hovering the {name} button lights the other too")
    launcher.move(150, 110)

    # Idle, every poll fails at once (nothing registered): the frame must still sleep out its
    # budget rather than spin. A frame here costs a few milliseconds of its 16, under a fifth of a
    # processor; a loop without the sleep takes a whole one.
    used = launcher.processor_seconds_over(2.0)
    check(used < 0.6 * 2.0, f"the idle window used {used:.2f} s of processor time in 2 s")

    close_and_expect_exit_0(launcher)
    entries = listing(folder)
    check(entries == ["cache/", "javaArgs"] + EMPTY_USER, f"the folder holds {entries}")
    java_args = read_bytes(os.path.join(folder, "javaArgs"))
    check(java_args == harness.DEFAULT_JAVA_ARGS and len(java_args) == 63, f"javaArgs holds {java_args!r}")


def user_is_a_file(session):
    """A file named "user" where the folder belongs: the start-up fails before any window."""
    folder = session.folder()
    write_bytes(os.path.join(folder, "user"), b"in the way")
    launcher = session.start(folder)
    code, saw_window = wait_watching_for_window(session, launcher)
    check_failure_report(launcher, code, saw_window)
    entries = listing(folder)
    check(entries == ["cache/", "user"], f"the folder holds {entries}")


def cache_cannot_be_emptied(session):
    """A mount point inside "cache" (in this test's own mount namespace) cannot be removed, not
    even by root: the start-up fails before any window, and nothing after the cache step runs."""
    folder = session.folder()
    held = os.path.join(folder, "cache", "held")
    os.makedirs(held)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "veldrask-e2e", held], check=True)
    try:
        write_bytes(os.path.join(held, "file"), b"left by an earlier run")
        write_bytes(os.path.join(folder, "cache", "loose"), b"removable")
        launcher = session.start(folder)
        code, saw_window = wait_watching_for_window(session, launcher)
        message = check_failure_report(launcher, code, saw_window, "OSError")
        check("cache" in message, f"the message does not name the folder: {message!r}")
        entries = listing(folder)
        check("user/" not in entries and "javaArgs" not in entries, f"later start-up steps ran: {entries}")
        check(os.path.isdir(held), "the mount point went")
    finally:
        subprocess.run(["umount", held], check=False)


def window_cannot_open(session):
    """Without a display the windowing library cannot start: the failure report and 1. On a
    display without OpenGL the window cannot be made: -1 at once, nothing written. Either way
    the start-up before the window has run and the arguments file was never reached."""
    folder = session.folder("no display")
    env = {k: v for k, v in session.env.items() if k != "DISPLAY"}
    launcher = session.start(folder, "no-display", env=env)
    code = launcher.wait()
    message = check_failure_report(launcher, code, False, "AssertionDefect", failing_step="veldrask::main")
    check(message == "assertion failed: initialising the windowing library", f"the report says {message!r}")
    entries = listing(folder)
    check(entries == ["cache/"] + EMPTY_USER, f"the folder holds {entries}")

    folder = session.folder("no opengl")
    display = session.other_xserver("xvfb-without-glx", ["-extension", "GLX"])
    launcher = session.start(folder, "no-opengl", env=display.env)
    code, saw_window = wait_watching_for_window(session, launcher, env=display.env)
    check(code == 255, f"exit code {code}, not -1 (255):\n{launcher.stderr()}")
    check(launcher.stdout() == "" and launcher.stderr() == "",
          f"the program wrote {launcher.stdout()!r} and {launcher.stderr()!r}")
    entries = listing(folder)
    check(entries == ["cache/"] + EMPTY_USER, f"the folder holds {entries}")


def client_without_version(session):
    """Both parts' folders, empty, and no "version": Java counts as present; the client needs a
    download, so its button shows and neither the argument field nor "Run" does."""
    font = session.font
    folder = session.folder()
    os.makedirs(os.path.join(folder, "java"))
    os.makedirs(os.path.join(folder, "client"))
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot(
        "first", shows_all(font, "Java: good to go", "Client: needs download", "Client version: ???"))
    only(image, font, "Java: good to go")
    client_download_button(image, font, "Client: needs download")
    absent(image, font, "Java args:", "Run", "Client: checking for update...")
    close_and_expect_exit_0(launcher)
    entries = listing(folder)
    check(entries == ["cache/", "client/", "java/", "javaArgs"] + EMPTY_USER, f"the folder holds {entries}")


def start_with_installed_parts(session, java_args=None):
    """Both parts present with a recorded build, and no server reachable (this test's network
    namespace has nothing listening): the update check fails in the background."""
    font = session.font
    folder = session.folder()
    os.makedirs(os.path.join(folder, "java"))
    os.makedirs(os.path.join(folder, "client"))
    write_bytes(os.path.join(folder, "version"), b"7654321")
    if java_args is not None:
        write_bytes(os.path.join(folder, "javaArgs"), java_args)
    launcher = session.start(folder)
    launcher.find_window()
    image = launcher.settled_screenshot(
        "first", shows_all(font, "Java: good to go", "Client version: 7654321", "Java args:", "Run"))
    return folder, launcher, image


def client_with_version_offline(session):
    """The failed update check leaves the client present: the field and "Run" are offered, and
    the window stays responsive."""
    font = session.font
    folder, launcher, image = start_with_installed_parts(session)
    only(image, font, "Java: good to go")
    only(image, font, "Client: checking for update...")
    args_label = only(image, font, "Java args:")
    # The field shows the start of the default arguments (the rest is scrolled out of its width).
    field_text = only(image, font, "-Xmx1024m -Dfile.encoding=UTF")
    check(field_text[0] > args_label[0] + 70 and field_text[1] == args_label[1] + 1,
          f"the field's text at {field_text} is not beside its label at {args_label}")
    run = only(image, font, "Run")
    absent(image, font, "Download")
    # "Run" spans the content width: its frame from x 6 to 293.
    background = image.pixel(3, run[1] + 6)  # the window's left padding
    for x in (8, 291):
        fill = image.pixel(x, run[1] + 6)
        check(max(abs(a - b) for a, b in zip(fill, background)) >= 10 and not is_hovered_fill(fill),
              f"no Run button at x {x}: {fill} on {background}")
    for x in (2, 297):
        check(image.pixel(x, run[1] + 6) == image.pixel(x, 60),
              f"the Run row at x {x} is not window background")
    # Still responsive after the failed check: a hovered Run shows it, and closing works.
    launcher.move(150, run[1] + 6)
    launcher.settled_screenshot("hover-run", lambda im: is_hovered_fill(im.pixel(8, run[1] + 6)),
                                what="the Run button to show the pointer over it")
    launcher.move(150, 2)
    close_and_expect_exit_0(launcher)
    entries = listing(folder)
    check(entries == ["cache/", "client/", "java/", "javaArgs"] + EMPTY_USER + ["version"],
          f"the folder holds {entries}")
    check(read_bytes(os.path.join(folder, "version")) == b"7654321", "version was changed")


def argument_edit_not_kept(session):
    """Text typed into the argument field shows there; closing without "Run" keeps the file."""
    font = session.font
    folder, launcher, image = start_with_installed_parts(session, java_args=b"-Xmx64m")
    only(image, font, "-Xmx64m")
    append_to_arguments(launcher, image, " -Dedited=1", "-Xmx64m -Dedited=1")
    close_and_expect_exit_0(launcher)
    java_args = read_bytes(os.path.join(folder, "javaArgs"))
    check(java_args == b"-Xmx64m", f"javaArgs holds {java_args!r} after closing without Run")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (empty_folder, user_is_a_file, cache_cannot_be_emptied, window_cannot_open,
                                          client_without_version, client_with_version_offline,
                                          argument_edit_not_kept)})

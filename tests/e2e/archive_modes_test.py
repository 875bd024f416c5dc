#!/usr/bin/env python3
"""Builds whose archives carry modes that would lock an ordinary user out (read-only and
unreadable files, folders without write permission, the read-only attribute of a ZIP made on
Windows), installed by the real program running as an ordinary user: every later start, and the
next update, still work."""

import io
import os
import stat
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CLIENT_JAR_NAME, ClientBuilds, Nginx, check, read_bytes  # noqa: E402
from start_up_test import close_and_expect_exit_0, download_buttons, only, shows_all  # noqa: E402

USER = 65534  # nobody
FIRST_BUILD = "8100000001"
UPDATE = "8100000002"
WINDOWS_READ_ONLY = 0x01


def entry(name, mode):
    """A ZIP entry made on Unix with the mode, or on Windows with the read-only attribute alone
    (mode None)."""
    info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
    if mode is None:
        info.create_system = 0
        info.external_attr = WINDOWS_READ_ONLY
    elif name.endswith("/"):
        info.external_attr = (stat.S_IFDIR | mode) << 16 | 0x10
    else:
        info.external_attr = (stat.S_IFREG | mode) << 16
    return info


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, mode, data in entries:
            archive.writestr(entry(name, mode), data)
    return out.getvalue()


def publish_locked_build(builds, run_id):
    """The run's artifact with locking modes in both archives; returns the client's files."""
    files = {
        f"lib/{CLIENT_JAR_NAME}": builds.jar,
        "sounds/readonly.wav": f"read-only sound of {run_id}".encode(),
        "sounds/unreadable.wav": f"unreadable sound of {run_id}".encode(),
        "sounds/from-windows.wav": f"sound of {run_id} zipped on Windows".encode(),
        "sample-decks/starter.deck": f"deck of {run_id}".encode(),
        "backgrounds/locked/sky.png": f"sky of {run_id}".encode(),
    }
    modes = {f"lib/{CLIENT_JAR_NAME}": 0o444, "sounds/readonly.wav": 0o444, "sounds/unreadable.wav": 0,
             "sounds/from-windows.wav": None, "sample-decks/starter.deck": 0o644, "backgrounds/locked/sky.png": 0o400}
    folders = [("lib/", 0o555), ("sounds/", 0o755), ("sample-decks/", 0o755), ("backgrounds/", 0o755),
               ("backgrounds/locked/", 0o500)]
    client = zip_bytes([(name, mode, b"") for name, mode in folders] +
                       [(path, modes[path], data) for path, data in files.items()])
    artifact = zip_bytes([("pellan-client.zip", 0o444, client), ("extras/", 0o555, b""),
                          ("extras/readme.txt", 0o444, b"build notes")])
    folder = os.path.join(builds.root, run_id, "artifacts")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "client.zip"), "wb") as f:
        f.write(artifact)
    return files


def click_client_download(launcher, image, font):
    label = download_buttons(image, font)[-1]
    launcher.click(label[0] + 28, label[1] + 6)
    launcher.move(150, 2)


def installed_and_runnable(launcher, name, font, run_id):
    return launcher.settled_screenshot(
        name, shows_all(font, "Client: good to go", f"Client version: {run_id}", "Run"), timeout=30,
        what=f"build {run_id} installed with Run offered")


def check_client(folder, files):
    for path, data in files.items():
        check(read_bytes(os.path.join(folder, "client", path)) == data, f"client/{path} is not the build's")
        if path.split("/")[0] in harness.CONTENT_FOLDERS:
            check(read_bytes(os.path.join(folder, "user", path)) == data, f"user/{path} is not the build's")


def install_as_user(session, folder, name, offer, run_id, files):
    """A start as the user that offers the client's Download with `offer` on the line; the click
    installs the build."""
    font = session.font
    launcher = session.start(folder, name, user=USER)
    launcher.find_window()
    image = launcher.settled_screenshot(name, shows_all(font, offer), what=offer)
    click_client_download(launcher, image, font)
    installed_and_runnable(launcher, f"{name}-done", font, run_id)
    close_and_expect_exit_0(launcher)
    check_client(folder, files)


def locked_modes_as_a_user(session):
    """As an ordinary user: the first build installs; the next start shows its window and "Run";
    the update replaces the client (read-only lib/ included) and the merged user files (read-only
    ones included); and the start after that shows the window and "Run" again."""
    font = session.font
    builds = ClientBuilds(session)
    first = publish_locked_build(builds, FIRST_BUILD)
    nginx = Nginx(session, builds.config(FIRST_BUILD))
    folder = session.folder()
    os.makedirs(os.path.join(folder, "java"))  # the runtime counts as present: "Run" can show
    for root, folders, names in os.walk(folder):
        for name in [root] + [os.path.join(root, n) for n in folders + names]:
            os.chown(name, USER, USER)

    install_as_user(session, folder, "install", "Client: needs download", FIRST_BUILD, first)
    # A newer build appears; the next start, as the same user, must get as far as offering it.
    nginx.stop()
    update = publish_locked_build(builds, UPDATE)
    Nginx(session, builds.config(UPDATE), name="nginx-update")
    install_as_user(session, folder, "update", "Client: needs update", UPDATE, update)

    launcher = session.start(folder, "again", user=USER)
    launcher.find_window()
    image = installed_and_runnable(launcher, "again", font, UPDATE)
    only(image, font, "Java: good to go")
    close_and_expect_exit_0(launcher)


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (locked_modes_as_a_user,)})

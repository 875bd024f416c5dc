#!/usr/bin/env python3
"""What an install leaves for the starts after it: read-only and unreadable modes as archives can
ship them, run as an ordinary user; folders nested past the system's path limit; a launcher
killed in the middle of unpacking the client; and a working folder whose path holds quotes."""

import io
import os
import signal
import stat
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CLIENT_JAR_NAME, ORDINARY_USER, ClientBuilds, Nginx, absent, check, click_button,  # noqa: E402
                     client_record, close_and_expect_exit_0, download_buttons, fixture, give_to, install_client,
                     install_runtime, only, read_bytes, shows_all, wait_until)

RUN_ID = "8100000001"
NEWER_RUN_ID = "8100000002"
READY = ("Java: good to go", "Client: good to go", "Run")


def zip_bytes(entries):
    """A ZIP archive of (name, data, mode) entries; a name ending in "/" is a folder. A mode of
    None gives the entry no Unix mode; ("dos", attributes) gives it MS-DOS attributes instead, as
    an archiver on Windows writes them."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            folder = name.endswith("/")
            if isinstance(mode, tuple):
                info.create_system = 0
                info.external_attr = mode[1] | (0x10 if folder else 0)
            elif mode is not None:
                kind = stat.S_IFDIR if folder else stat.S_IFREG
                info.external_attr = ((kind | mode) << 16) | (0x10 if folder else 0)
            archive.writestr(info, b"" if folder else data)
    return out.getvalue()


def publish_protected(builds, run_id):
    """An artifact whose archives take their owner's permissions away: in the client archive a
    read-only file, an unreadable one and one read-only by its MS-DOS attribute in sounds/, and a
    read-only lib/ holding the jar; beside the client archive, a read-only folder with a file."""
    jar = read_bytes(fixture("VELDRASK_TEST_CLIENT_JAR"))
    client = zip_bytes([
        ("lib/", None, 0o555), (f"lib/{CLIENT_JAR_NAME}", jar, 0o444),
        ("sounds/", None, 0o755), ("sounds/readonly.wav", b"read-only sound", 0o444),
        ("sounds/silent.wav", b"unreadable sound", 0o000), ("sounds/dos.wav", b"dos sound", ("dos", 0x01)),
        ("sample-decks/", None, 0o555), ("sample-decks/starter.deck", f"deck of {run_id}".encode(), 0o444),
    ])
    artifact = zip_bytes([("pellan-client.zip", client, 0o644), ("extras/", None, 0o555),
                          ("extras/readme.txt", b"read me", 0o444)])
    folder = os.path.join(builds.root, run_id, "artifacts")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "client.zip"), "wb") as f:
        f.write(artifact)


def start_and_expect(session, folder, name, texts, user=None, timeout=10):
    launcher = session.start(folder, name, user=user)
    launcher.find_window()
    image = launcher.settled_screenshot(f"{name}-first", shows_all(session.font, *texts), timeout=timeout,
                                        what=" and ".join(repr(t) for t in texts))
    return launcher, image


def download_client(session, launcher, image, name):
    """Clicks the client line's Download (the only one shown) and waits until both parts are
    ready to run."""
    buttons = download_buttons(image, session.font)
    check(len(buttons) == 1, f"Download labels at {buttons}, not the client line's alone")
    click_button(launcher, buttons[0])
    return launcher.settled_screenshot(f"{name}-installed", shows_all(session.font, *READY), timeout=40,
                                       what="the client installed")


def read_only_client_as_a_user(session):
    """As an ordinary user, with permissions enforced: a client whose archives leave read-only
    and unreadable files, a read-only lib/ and a read-only folder beside the client archive
    installs. The next start (the user has made a copy read-only meanwhile) empties cache, merges
    and shows the window with "Run"; and once a newer build is out, its "Download" removes the
    read-only client and installs the new one."""
    font = session.font
    builds = ClientBuilds(session)
    publish_protected(builds, RUN_ID)
    nginx = Nginx(session, builds.config(RUN_ID))
    folder = session.folder()
    install_runtime(folder)
    give_to(folder)

    launcher, image = start_and_expect(session, folder, "install", ["Client: needs download"], ORDINARY_USER)
    download_client(session, launcher, image, "install")
    close_and_expect_exit_0(launcher)
    user_sounds = os.path.join(folder, "user", "sounds")
    check(os.stat(os.path.join(folder, "client")).st_uid == ORDINARY_USER, "the program did not run as the user")
    check(read_bytes(os.path.join(user_sounds, "silent.wav")) == b"unreadable sound", "the unreadable sound was lost")
    os.chmod(os.path.join(user_sounds, "readonly.wav"), 0o444)
    os.chmod(os.path.join(user_sounds, "silent.wav"), 0o400)

    launcher, image = start_and_expect(session, folder, "again", READY, ORDINARY_USER)
    only(image, font, f"Client version: {RUN_ID}")
    close_and_expect_exit_0(launcher)
    check(os.listdir(os.path.join(folder, "cache")) == [], "cache was not emptied")
    check(read_bytes(os.path.join(user_sounds, "readonly.wav")) == b"read-only sound", "user/sounds/readonly.wav")

    nginx.stop()
    publish_protected(builds, NEWER_RUN_ID)
    Nginx(session, builds.config(NEWER_RUN_ID), name="nginx-newer")
    launcher, image = start_and_expect(session, folder, "update", ["Client: needs update"], ORDINARY_USER)
    image = download_client(session, launcher, image, "update")
    only(image, font, f"Client version: {NEWER_RUN_ID}")
    close_and_expect_exit_0(launcher)
    check(read_bytes(os.path.join(folder, "version")) == NEWER_RUN_ID.encode(), "version does not name the new build")
    check(read_bytes(os.path.join(folder, "user", "sample-decks", "starter.deck")) == f"deck of {NEWER_RUN_ID}".encode(),
          "the new build's deck was not merged")


def make_chain(root, depth=25, length=200, letter="s", folder_mode=0o755):
    """Below root, folders nested `depth` deep, named by `length` letters, each with a file that
    holds its level; made a level at a time, as the whole path is past the system's limit."""
    os.makedirs(root, exist_ok=True)
    name = letter * length
    fds = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    for level in range(1, depth + 1):
        os.mkdir(name, dir_fd=fds[-1])
        fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
        fd = os.open("file", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fds[-1])
        os.write(fd, str(level).encode())
        os.close(fd)
    for level in range(depth, 0, -1):
        os.chmod(name, folder_mode, dir_fd=fds[level - 1])
    for fd in fds:
        os.close(fd)


def read_deepest(root, depth=25, length=200, letter="s"):
    """The file at the bottom of a chain made by make_chain, or None."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            below = os.open(letter * length, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        file = os.open("file", os.O_RDONLY, dir_fd=fd)
        with os.fdopen(file, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None
    finally:
        os.close(fd)


def deep_trees(session):
    """Folders nested deeper than the longest path the system takes in one call (25 names of 200
    bytes), read-only, left by an earlier run under cache/client/extras and shipped under
    client/sounds: the start empties cache and merges the sounds, as root and as an ordinary
    user, and the window comes with "Run"."""
    builds = ClientBuilds(session)
    Nginx(session, builds.config(RUN_ID))
    for who, user in (("root", None), ("user", ORDINARY_USER)):
        folder = session.folder(f"deep-{who}")
        install_runtime(folder)
        install_client(folder, RUN_ID)
        make_chain(os.path.join(folder, "cache", "client", "extras"), letter="e", folder_mode=0o555)
        make_chain(os.path.join(folder, "client", "sounds"), folder_mode=0o555)
        if user is not None:
            give_to(folder)
        launcher, _ = start_and_expect(session, folder, who, READY, user)
        close_and_expect_exit_0(launcher)
        check(os.listdir(os.path.join(folder, "cache")) == [], f"{who}: cache was not emptied")
        deepest = read_deepest(os.path.join(folder, "user", "sounds"))
        check(deepest == b"25", f"{who}: the deepest sound in user/sounds holds {deepest!r}")


def killed_while_unpacking_the_client(session):
    """The launcher killed (-9) while it unpacks a client of 40,000 files, with `version` already
    naming the newest build: no client folder is left to pass for installed. The next start says
    "Client: needs download", offers "Download" and no "Run", and the download installs it."""
    font = session.font
    builds = ClientBuilds(session)
    content = {f"sounds/many/{i // 1000:02d}/s{i:05d}.wav": b"s" for i in range(40000)}
    builds.publish(RUN_ID, content)
    Nginx(session, builds.config(RUN_ID))
    folder = session.folder()
    install_runtime(folder)
    with open(os.path.join(folder, "version"), "wb") as f:
        f.write(RUN_ID.encode())

    launcher, image = start_and_expect(session, folder, "killed", ["Client: needs download", "Java: good to go"])
    click_button(launcher, download_buttons(image, font)[0])
    # The client's files begin to appear where it is unpacked: inside cache, or in client/ itself.
    places = [os.path.join(folder, "cache", "pellan-client"), os.path.join(folder, "client")]
    wait_until(lambda: any(os.path.isdir(p) and os.listdir(p) for p in places), 30, interval=0.002,
               what="the client's unpacking to begin")
    os.kill(launcher.process.pid, signal.SIGKILL)
    launcher.process.wait()
    unpacked = sum(len(files) for place in places for _, _, files in os.walk(place))
    check(unpacked < 40000, f"the unpacking had ended ({unpacked} files) before the kill")
    check(not os.path.exists(os.path.join(folder, "client")), f"a client folder is left after {unpacked} files")

    launcher, image = start_and_expect(session, folder, "after", ["Client: needs download", "Java: good to go"])
    only(image, font, f"Client version: {RUN_ID}")
    absent(image, font, "Client: good to go", "Run")
    image = download_client(session, launcher, image, "after")
    close_and_expect_exit_0(launcher)
    installed = sum(len(files) for _, _, files in os.walk(os.path.join(folder, "client")))
    check(installed == 40001, f"client/ holds {installed} files, not the 40,000 sounds and the jar")


def run_from_a_folder_with_quotes(session):
    """A working folder whose path holds quotes, a backslash before a quote and a blank, and a
    jar whose name holds a quote: "Run" starts the client, which gets its jar and folder whole."""
    font = session.font
    builds = ClientBuilds(session)
    Nginx(session, builds.config(RUN_ID))
    folder = os.path.realpath(session.folder('my "games" a\\"b c'))
    install_runtime(folder)
    install_client(folder, RUN_ID)
    jar = os.path.join(folder, "client", "lib", 'pellan-client".jar')
    os.rename(os.path.join(folder, "client", "lib", CLIENT_JAR_NAME), jar)
    launcher, image = start_and_expect(session, folder, "run", READY)
    launcher.click(150, only(image, font, "Run")[1] + 6)
    launcher.wait_hidden()
    launcher.wait_shown(timeout=30)
    close_and_expect_exit_0(launcher)
    record = client_record(folder)
    check(record.get("arg", [])[-2:] == ["-jar", jar], f"the client was started with {record.get('arg')}")
    check(record.get("dir") == [os.path.join(folder, "user")], f"the client ran in {record.get('dir')}")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (read_only_client_as_a_user, deep_trees, killed_while_unpacking_the_client,
                                          run_from_a_folder_with_quotes)})

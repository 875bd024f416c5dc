#!/usr/bin/env python3
"""A working folder on a disk too small for what the launcher unpacks (a tmpfs in the test's own
mount namespace): the unpacking fails, nothing is reported as installed, nothing half-written
stays, and the next start offers the download again, which on a larger disk succeeds."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (ClientBuilds, Nginx, check, fixture, install_client, java_api_config, listing,  # noqa: E402
                     read_bytes, resize_disk)
from start_up_test import absent, close_and_expect_exit_0, download_buttons, only, shows_all  # noqa: E402

OLD_BUILD = "8000000001"
NEW_BUILD = "8000000002"
# The runtime fixture is about 15 MB packed and 44 MB unpacked: the archive fits, the runtime not.
JAVA_DISK = "40m"
LARGER_DISK = "160m"


def click_button(launcher, label):
    launcher.click(label[0] + 28, label[1] + 6)
    launcher.move(150, 2)


def settle(launcher, name, font, *texts):
    return launcher.settled_screenshot(name, shows_all(font, *texts), timeout=40, what=" and ".join(texts))


def java_on_a_full_disk(session):
    """The runtime's unpacking fills the disk: the line stays at "Java: extracting...", no
    "java" folder and no half-unpacked one in the cache; the next start offers the Download
    again, and on a larger disk the same download installs a runtime that runs."""
    font = session.font
    Nginx(session, java_api_config(fixture("VELDRASK_TEST_RUNTIME_TARGZ")))
    folder = session.small_disk("folder", JAVA_DISK)
    launcher = session.start(folder, "first")
    launcher.find_window()
    image = settle(launcher, "first", font, "Java: needs download", "Client: needs download")
    click_button(launcher, download_buttons(image, font)[0])
    image = settle(launcher, "failed", font, "Java: extracting...")
    absent(image, font, "Java: good to go", "Run")
    close_and_expect_exit_0(launcher)
    check(not os.path.exists(os.path.join(folder, "java")), "a java folder was installed")
    check(not os.path.exists(os.path.join(folder, "cache", "java")), "the half-unpacked runtime stayed in cache")
    check(os.path.getsize(os.path.join(folder, "cache", "java.zip"))
          == os.path.getsize(fixture("VELDRASK_TEST_RUNTIME_TARGZ")), "the download itself did not fit")

    launcher = session.start(folder, "second")
    launcher.find_window()
    image = settle(launcher, "second", font, "Java: needs download")
    check(len(download_buttons(image, font)) == 2, f"the Download is not offered again: {image.describe(font)}")
    resize_disk(folder, LARGER_DISK)
    click_button(launcher, download_buttons(image, font)[0])
    settle(launcher, "installed", font, "Java: good to go")
    close_and_expect_exit_0(launcher)
    version = subprocess.run([os.path.join(folder, "java", "bin", "java"), "-version"], capture_output=True, text=True)
    check(version.returncode == 0, f"the installed runtime does not run: {version.stderr}")


def client_on_a_full_disk(session):
    """An update whose client archive fills the disk (a large, well-compressed file): the line
    stays at "Client: extracting...", no client folder, `version` keeps the earlier build, and
    nothing of the new build reaches the user folder; the next start finds the earlier build
    recorded and not current and offers the Download, and on a larger disk the same build
    installs and is recorded."""
    font = session.font
    builds = ClientBuilds(session)
    content = harness.client_content(NEW_BUILD)
    content["sounds/ambience.raw"] = bytes(24 << 20)  # packs into a few KiB, unpacks to 24 MiB
    shipped = builds.publish(NEW_BUILD, content)
    Nginx(session, builds.config(NEW_BUILD))
    folder = session.small_disk("folder", "16m")
    install_client(folder, OLD_BUILD)
    launcher = session.start(folder, "first")
    launcher.find_window()
    image = settle(launcher, "first", font, "Client: needs update")
    click_button(launcher, download_buttons(image, font)[-1])
    image = settle(launcher, "failed", font, "Client: extracting...")
    absent(image, font, "Client: good to go", "Run")
    only(image, font, f"Client version: {OLD_BUILD}")
    close_and_expect_exit_0(launcher)
    check(not os.path.exists(os.path.join(folder, "client")), f"a client folder stayed: {listing(folder)}")
    check(read_bytes(os.path.join(folder, "version")) == OLD_BUILD.encode(), "version changed")
    check(not os.path.exists(os.path.join(folder, "user", "sounds", "ambience.raw")), "the new build reached user/")

    launcher = session.start(folder, "second")
    launcher.find_window()
    # The update check's outcome: the earlier build is still the recorded one, and not current.
    image = settle(launcher, "second", font, "Client: needs update", f"Client version: {OLD_BUILD}")
    check(len(download_buttons(image, font)) == 2, f"the Download is not offered again: {image.describe(font)}")
    resize_disk(folder, LARGER_DISK)
    click_button(launcher, download_buttons(image, font)[-1])
    settle(launcher, "installed", font, "Client: good to go", f"Client version: {NEW_BUILD}")
    close_and_expect_exit_0(launcher)
    check(read_bytes(os.path.join(folder, "version")) == NEW_BUILD.encode(), "the new build was not recorded")
    for path, data in shipped.items():
        check(read_bytes(os.path.join(folder, "client", path)) == data, f"client/{path} differs from the build's")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (java_on_a_full_disk, client_on_a_full_disk)})

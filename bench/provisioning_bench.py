#!/usr/bin/env python3
"""The whole Java provisioning as the user sees it, against curl and bsdtar doing the same work.

Runs inside its own network and mount namespaces with its own X server (the end-to-end harness),
with nginx on 127.0.0.1:443 standing in for the runtime API (307 to the archive). Ours: the real
program in a fresh folder, timed from the click on the Java line's "Download" to the first poll
of the window that shows "Java: good to go", and the growth of its resident memory over that
time (its peak, less what it held just before the click; the idle window's own memory under
Xvfb's software renderer is not counted). The peer: `curl -s -L -o` of the same address with
the test CA, then `bsdtar -xf` of the file. Alternating, 3 runs each, best of 3 for the time and
the largest growth; prints one line for each.

The window is read straight from the X server (one GetImage of the status line a poll, a few
milliseconds) rather than by screenshots, so that the poll adds little to the figure.

    provisioning_bench.py BUILD_FOLDER ARCHIVE
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")
sys.path.insert(0, os.path.abspath(E2E))
import harness  # noqa: E402
from harness import JAVA_API_PATH, Image, Nginx, Session, check, download_buttons, java_api_config, listing  # noqa: E402

RUNS = 3
GOOD = "Java: good to go"


class WindowReader:
    """A bare X11 connection (no authorisation: the harness's Xvfb has no access control) that
    reads a strip of a window with GetImage, ZPixmap, 32 bits a pixel."""

    def __init__(self, display):
        number = display.lstrip(":").split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self.read(8)
        check(head[0] == 1, f"the X server refused the connection ({head[0]})")
        self.read(4 * struct.unpack_from("<H", head, 6)[0])

    def read(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            check(chunk, "the X server closed the connection")
            data += chunk
        return bytes(data)

    def strip(self, window, y, width, height):
        """The window's pixels from row y on, as an Image of RGB rows."""
        self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, window, 0, y, width, height, 0xFFFFFFFF))
        head = self.read(32)
        check(head[0] == 1, f"GetImage failed with X error {head[1]}")
        data = self.read(4 * struct.unpack_from("<I", head, 4)[0])
        stride = len(data) // height
        rows = []
        for r in range(height):
            row = data[r * stride:r * stride + 4 * width]
            rgb = bytearray(3 * width)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows.append(bytes(rgb))
        return Image(width, height, 3, rows)

    def close(self):
        self.sock.close()


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise harness.E2EFailure(f"no {field} for process {pid}")


def ours(session, reader, run):
    """Seconds from the click to the first poll showing the runtime in place; the growth of the
    program's resident memory over it (its peak from the click on, less its resident memory just
    before); the installed tree."""
    font = session.font
    folder = session.folder(f"ours-{run}")
    launcher = session.start(folder, f"ours-{run}")
    window = int(launcher.find_window())
    image = launcher.settled_screenshot(f"ours-{run}", lambda im: len(download_buttons(im, font)) == 2,
                                        what="both Download buttons")
    x, y = image.find_text(font, "Java: needs download")[0]
    button = download_buttons(image, font)[0]
    os.sync()
    pid = launcher.process.pid
    # The peak so far (the window's start) is not the provisioning's: start it again from here.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    before = memory_kib(pid, "VmRSS")
    start = time.monotonic()
    launcher.click(button[0] + 28, button[1] + 6)
    while not reader.strip(window, y, image.width, font.height).text_at(font, x, 0, GOOD):
        check(time.monotonic() - start < 300, "the runtime was not in place within 300 s")
        check(launcher.process.poll() is None, f"the program ended:\n{launcher.stderr()}")
        time.sleep(0.002)
    seconds = time.monotonic() - start
    growth = memory_kib(pid, "VmHWM") - before
    launcher.close()
    check(launcher.wait() == 0, f"the program ended with {launcher.returncode}:\n{launcher.stderr()}")
    return seconds, growth, folder, os.path.join(folder, "java")


def peer(session, url, run):
    """Seconds for curl to fetch the archive and bsdtar to unpack it; the unpacked top folder."""
    folder = session.folder(f"peer-{run}")
    archive = os.path.join(folder, "archive.tar.gz")
    tree = os.path.join(folder, "tree")
    os.makedirs(tree)
    ca = os.path.join(harness.fixture("VELDRASK_TLS_DIR"), "ca.pem")
    os.sync()
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-L", "-o", archive, "--cacert", ca, url], check=True)
    subprocess.run(["bsdtar", "-xf", archive, "-C", tree], check=True)
    seconds = time.monotonic() - start
    (top,) = os.listdir(tree)
    return seconds, None, folder, os.path.join(tree, top)


def tree_facts(root):
    return [(entry, 0 if entry.endswith("/") else os.lstat(os.path.join(root, entry)).st_size)
            for entry in listing(root)]


def main():
    build, archive = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    harness.run_isolated()
    os.environ.setdefault("VELDRASK_TLS_DIR", os.path.join(build, "tests", "tls"))
    session = Session(os.path.join(build, "tests", "e2e"), "provisioning_bench")
    reader = None
    try:
        Nginx(session, java_api_config(archive))
        reader = WindowReader(session.xserver.display)
        url = f"https://127.0.0.1{JAVA_API_PATH}"
        times = {"ours": [], "peer": []}
        growths = []
        expected = None
        for run in range(1, RUNS + 1):
            order = (("ours", ours), ("peer", peer)) if run % 2 else (("peer", peer), ("ours", ours))
            for name, measure in order:
                seconds, growth, folder, tree = measure(session, reader if name == "ours" else url, run)
                facts = tree_facts(tree)
                expected = expected or facts
                check(facts == expected, f"{name} run {run} unpacked another tree")
                times[name].append(seconds)
                if growth is not None:
                    growths.append(growth)
                shutil.rmtree(folder)
        o, p = min(times["ours"]), min(times["peer"])
        print(f"provision JDK-sized runtime, click to good to go | ours {o:.3f}s | curl+bsdtar {p:.3f}s "
              f"| ratio {o / p:.2f} | goal <= 0.8")
        print(f"provision JDK-sized runtime, memory growth | ours {max(growths) / 1024:.1f} MiB | - | - "
              f"| goal <= 32 MiB")
        if os.environ.get("VELDRASK_BENCH_VERBOSE"):
            print(f"runs: ours {['%.3f' % t for t in times['ours']]}, peer {['%.3f' % t for t in times['peer']]}, "
                  f"growth {['%.1f MiB' % (g / 1024) for g in growths]}", file=sys.stderr)
    finally:
        if reader:
            reader.close()
        session.stop()


if __name__ == "__main__":
    try:
        main()
    except harness.E2EFailure as failure:
        sys.exit(f"provisioning benchmark failed: {failure}")

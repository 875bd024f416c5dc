"""End-to-end harness: the real launcher under its own X server, in its own namespaces.

Each test process re-runs itself inside fresh network and mount namespaces (`unshare -n -m`), so
every port is free for stand-in servers on the loopback hosts compiled into the program, and
mounts made by a test vanish with it. Inside, it starts an Xvfb on a display number that Xvfb
picks itself (-displayfd), so tests running in parallel never share a display.

Texts are read off screenshots with the ink of the user interface's own font (printed by the
font_glyphs helper): a cell of the screen matches a character when its inked pixels are exactly
the glyph's. The font is a pixel font drawn at whole-pixel positions, so this is exact and does
not depend on colours beyond "bright text on a dark background".

Python 3 standard library only.
"""

import argparse
import faulthandler
import io
import itertools
import os
import platform
import re
import shutil
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

ISOLATED_MARK = "VELDRASK_E2E_ISOLATED"
WINDOW_TITLE = "VELDRASK"
DEFAULT_JAVA_ARGS = b"-Xmx1024m -Dfile.encoding=UTF-8 -Djava.net.preferIPv4Stack=true"


class E2EFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise E2EFailure(message)


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value (returned) or the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise E2EFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# --- isolation -------------------------------------------------------------------------------

def run_isolated():
    """Re-executes this script inside new network and mount namespaces (once) and brings the
    loopback interface up there. Returns only inside the namespaces."""
    if os.environ.get(ISOLATED_MARK) != "1":
        env = dict(os.environ, **{ISOLATED_MARK: "1"})
        command = ["unshare", "--net", "--mount", "--propagation", "private",
                   sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        os.execvpe("unshare", command, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # Private folders for what X servers share through the file system. Xvfb -displayfd picks the
    # first display whose sockets it can make, and in a fresh network namespace that is always
    # :0 (the abstract socket is per namespace), so servers side by side would replace each
    # other's socket file and compiled keymap: each test gets its own socket and keymap folders.
    for folder in ("/tmp/.X11-unix", "/var/lib/xkb"):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=1777", "veldrask-e2e", folder], check=True)


# --- PNG reading (8-bit truecolour, as ImageMagick writes with the PNG24/PNG32 prefix) -------

def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    pos = 8
    idat = b""
    width = height = 0
    channels = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and interlace == 0,
                  f"{path}: only 8-bit non-interlaced RGB or RGBA is read (depth {depth}, colour {colour})")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return Image(width, height, channels, rows)


class Font:
    """The ink of each printable character, as printed by the font_glyphs helper."""

    def __init__(self, helper):
        out = subprocess.run([helper], check=True, capture_output=True, text=True).stdout
        self.cells = {}      # character -> tuple of row masks
        self.by_cell = {}    # tuple of row masks -> character (visible characters only)
        for line in out.splitlines():
            numbers = [int(n) for n in line.split()]
            char, self.advance, rows = chr(numbers[0]), numbers[1], tuple(numbers[2:])
            self.height = len(rows)
            self.cells[char] = rows
            if any(rows):
                self.by_cell.setdefault(rows, char)


class Image:
    def __init__(self, width, height, channels, rows):
        self.width, self.height, self.channels, self.rows = width, height, channels, rows
        self._ink = None

    def pixel(self, x, y):
        row = self.rows[y]
        i = x * self.channels
        return row[i], row[i + 1], row[i + 2]

    def ink_rows(self):
        """One integer a row, bit x set where the pixel is text-bright (the text colour is a
        light grey-green, every background of the window is dark)."""
        if self._ink is None:
            self._ink = []
            for y in range(self.height):
                bits = 0
                for x in range(self.width):
                    r, g, b = self.pixel(x, y)
                    if g >= 128 and r >= 128:
                        bits |= 1 << x
                self._ink.append(bits)
        return self._ink

    def cell(self, font, x, y):
        ink = self.ink_rows()
        mask = (1 << font.advance) - 1
        if x < 0 or y < 0 or y + font.height > self.height:
            return None
        return tuple((ink[y + r] >> x) & mask for r in range(font.height))

    def text_at(self, font, x, y, text):
        """Whether the text is drawn with its pen starting at (x, y)."""
        for i, char in enumerate(text):
            if self.cell(font, x + i * font.advance, y) != font.cells[char]:
                return False
        return True

    def find_text(self, font, text):
        """Every pen position at which the whole text is drawn, top to bottom, left to right."""
        first = next(i for i, c in enumerate(text) if c != " ")
        wanted = font.cells[text[first]]
        found = []
        for y in range(self.height - font.height + 1):
            for x in range(self.width - font.advance + 1):
                if self.cell(font, x, y) == wanted:
                    pen = x - first * font.advance
                    if self.text_at(font, pen, y, text):
                        found.append((pen, y))
        return found

    def read_lines(self, font):
        """Everything readable, as (x, y, text) runs of characters on a common pen grid; for
        messages when a check fails."""
        runs = []
        taken = set()
        for y in range(self.height - font.height + 1):
            for x in range(self.width - font.advance + 1):
                if (x, y) in taken:
                    continue
                char = font.by_cell.get(self.cell(font, x, y))
                if not char:
                    continue
                text = self.read_at(font, x, y)
                taken.update((x + i * font.advance, y) for i in range(len(text)))
                if len(text.replace(" ", "")) >= 2:
                    runs.append((x, y, text))
        return runs

    def read_at(self, font, x, y):
        """The characters drawn from the pen position (x, y) on, up to two blanks or an
        unreadable cell."""
        text, pen, blanks = "", x, 0
        while pen + font.advance <= self.width and blanks <= 1:
            cell = self.cell(font, pen, y)
            c = font.by_cell.get(cell) if any(cell) else " "
            if c is None:
                break
            blanks = blanks + 1 if c == " " else 0
            text += c
            pen += font.advance
        return text.rstrip()

    def describe(self, font):
        return "; ".join(f"{t!r}@{x},{y}" for x, y, t in self.read_lines(font))


def stop_process(process):
    """Ends a server this harness started: SIGTERM, then SIGKILL after 5 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_tool(command, env, timeout=20):
    """Runs a helper command to its end, within a bound."""
    try:
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise E2EFailure(f"{command[0]} did not end within {timeout} s") from None


# --- X server --------------------------------------------------------------------------------

class XServer:
    def __init__(self, log_path, extra_args=()):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        # -noreset: by default the server resets whenever its last running client leaves, and a
        # reset drops every connection still in its set-up; the harness's own probes come and go
        # while the program connects, so a reset would fail the program's start at random.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset", "-audit", "4", *extra_args],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                self.stop()
                raise E2EFailure("Xvfb did not report its display in time")
            chunk = os.read(read_end, 16)
            check(chunk, "Xvfb ended before reporting its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("XAUTHORITY", None)
        # Reported means listening; still, the program only starts once a client got an answer.
        try:
            wait_until(self.answers, 15, interval=0.05, what=f"the X server {self.display} to answer")
        except BaseException:
            self.stop()
            raise

    def answers(self):
        check(self.process.poll() is None, f"Xvfb ended with {self.process.returncode}")
        try:
            probe = subprocess.run(["xdotool", "getmouselocation"], env=self.env, capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            return False
        return probe.returncode == 0

    def stop(self):
        stop_process(self.process)
        self.log.close()


# --- the launcher ----------------------------------------------------------------------------

class Launcher:
    """One run of the program in a working folder on the harness's display."""

    def __init__(self, session, folder, name="run", env=None, user=None):
        self.session = session
        self.folder = folder
        self.name = name
        self.stdout_path = os.path.join(session.run_dir, f"{name}.stdout")
        self.stderr_path = os.path.join(session.run_dir, f"{name}.stderr")
        self.window = None
        self.returncode = None
        # Run as another user, the program obeys file permissions as an ordinary user's would.
        command = [session.program] if user is None else [
            "setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--", session.program]
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=folder, env=env or session.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def xdotool(self, *args):
        return run_tool(["xdotool", *args], self.session.env)

    def find_window(self, timeout=15):
        """The window id of the visible window titled exactly "VELDRASK"; fails when the program
        ends or no such window shows within the time."""
        def found():
            check(self.process.poll() is None,
                  f"the program ended with {self.process.returncode} before its window showed:\n{self.stderr()}")
            result = self.xdotool("search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$")
            ids = result.stdout.split()
            return ids[0] if result.returncode == 0 and ids else None
        self.window = wait_until(found, timeout, what="the launcher's window")
        return self.window

    def click(self, x, y):
        """A left click at window-relative coordinates."""
        result = self.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        check(result.returncode == 0, f"xdotool click failed: {result.stderr}")

    def move(self, x, y):
        result = self.xdotool("mousemove", "--window", self.window, str(x), str(y))
        check(result.returncode == 0, f"xdotool mousemove failed: {result.stderr}")

    def type(self, text):
        result = self.xdotool("type", "--delay", "20", "--", text)
        check(result.returncode == 0, f"xdotool type failed: {result.stderr}")

    def chord(self, keys, hold=0.05):
        """Holds a key chord such as "ctrl+a" for longer than a frame: the interface reads the
        keys' state once a frame."""
        check(self.xdotool("keydown", keys).returncode == 0, f"keydown {keys} failed")
        time.sleep(hold)
        check(self.xdotool("keyup", keys).returncode == 0, f"keyup {keys} failed")

    def screenshot(self, name):
        """Saves the window's picture under the test's screenshot folder and returns it."""
        path = os.path.join(self.session.screenshot_dir, f"{name}.png")
        result = run_tool(["/usr/bin/import", "-window", self.window, f"PNG24:{path}"], self.session.env)
        check(result.returncode == 0, f"import failed: {result.stderr}")
        return read_png(path)

    def settled_screenshot(self, name, predicate, timeout=10, what="the window to show it"):
        """Screenshots until predicate(image) holds in two shots in a row that are alike (a new
        window takes a few frames to settle its size); returns the last. Fails with what could be
        read of the last one."""
        last = [None]

        def attempt():
            previous = last[0]
            last[0] = self.screenshot(name)
            return previous is not None and previous.rows == last[0].rows and predicate(last[0])
        try:
            wait_until(attempt, timeout, interval=0.1, what=what)
        except E2EFailure as failure:
            seen = last[0].describe(self.session.font) if last[0] else "nothing"
            raise E2EFailure(f"{failure}; the window shows: {seen}") from None
        return last[0]

    def visible(self):
        """Whether the window is mapped (the launcher hides it while the client runs)."""
        result = self.xdotool("search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$")
        return result.returncode == 0 and self.window in result.stdout.split()

    def wait_hidden(self, timeout=10):
        def hidden():
            check(self.process.poll() is None,
                  f"the program ended with {self.process.returncode} instead of hiding its window:\n{self.stderr()}")
            return not self.visible()
        wait_until(hidden, timeout, interval=0.02, what="the window to be hidden")

    def wait_shown(self, timeout=15):
        def shown():
            check(self.process.poll() is None,
                  f"the program ended with {self.process.returncode} while its window was hidden:\n{self.stderr()}")
            return self.visible()
        wait_until(shown, timeout, interval=0.02, what="the window to show again")

    def properties(self):
        """The window's size limits and icon size, as the window manager would see them."""
        result = run_tool([self.session.properties_helper, self.window], self.session.env)
        check(result.returncode == 0, f"window_properties failed: {result.stderr}")
        facts = {}
        for line in result.stdout.splitlines():
            name, *numbers = line.split()
            facts[name] = tuple(int(n) for n in numbers)
        return facts

    def close(self):
        """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
        result = run_tool([self.session.close_helper, self.window], self.session.env)
        check(result.returncode == 0, f"close_window failed: {result.stderr}")

    def wait(self, timeout=15):
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise E2EFailure(f"the program did not end within {timeout} s") from None
        return self.returncode

    def processor_seconds_over(self, seconds):
        """The processor time (user and system, all threads) the program uses in the next
        `seconds` of wall time."""
        def used():
            with open(f"/proc/{self.process.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        before = used()
        time.sleep(seconds)
        return used() - before

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")


def reachable_by_everyone(folder):
    """The folder, and None, when every user may pass down to it. Otherwise (a build under a
    private home, say) the same folder bound in a place that everyone may reach, and that place:
    a program started as an ordinary user runs from there. The binding lives in the test's own
    mount namespace."""
    path = folder
    while os.stat(path).st_mode & stat.S_IXOTH:
        if path == "/":
            return folder, None
        path = os.path.dirname(path)
    view = tempfile.mkdtemp(prefix="veldrask-e2e-")
    os.chmod(view, 0o755)
    subprocess.run(["mount", "--bind", folder, view], check=True)
    return view, view


class Session:
    """What one test needs: its folders under the build folder, its X server, the font."""

    def __init__(self, bin_dir, test_name):
        self.test_name = test_name
        bin_dir, self.bin_view = reachable_by_everyone(bin_dir)
        self.program = os.path.join(bin_dir, "bin", "veldrask_e2e")
        self.close_helper = os.path.join(bin_dir, "close_window")
        self.properties_helper = os.path.join(bin_dir, "window_properties")
        self.run_dir = os.path.join(bin_dir, "runs", test_name)
        self.screenshot_dir = os.path.join(bin_dir, "screenshots", test_name)
        for folder in (self.run_dir, self.screenshot_dir):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        self.font = Font(os.path.join(bin_dir, "font_glyphs"))
        self.launchers = []
        self.servers = []
        self.xserver = XServer(os.path.join(self.run_dir, "xvfb.log"))
        self.env = self.xserver.env

    def folder(self, name="folder"):
        """A fresh, empty working folder."""
        path = os.path.join(self.run_dir, name)
        os.makedirs(path)
        return path

    def small_disk(self, name, size):
        """A fresh, empty working folder on a tmpfs of its own of `size` (such as "40m"). The
        mount lives in the test's private mount namespace and goes with it."""
        path = self.folder(name)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "veldrask-e2e", path], check=True)
        return path

    def start(self, folder, name="run", env=None, user=None):
        """The program in the folder, on the session's display unless env says otherwise, as root
        or as the user with the uid given (who should own the folder, see give_to)."""
        launcher = Launcher(self, folder, name, env, user)
        self.launchers.append(launcher)
        return launcher

    def other_xserver(self, name, extra_args):
        """A second X server, stopped with the session."""
        server = XServer(os.path.join(self.run_dir, f"{name}.log"), extra_args)
        self.servers.append(server)
        return server

    def stop(self):
        for launcher in self.launchers:
            launcher.kill()
        for server in self.servers:
            server.stop()
        self.xserver.stop()
        if self.bin_view:
            subprocess.run(["umount", "--lazy", self.bin_view], check=False)
            os.rmdir(self.bin_view)


# --- stand-in servers -------------------------------------------------------------------------

def fixture(name):
    """A path the build passes in the environment (test certificates, the runtime archive)."""
    value = os.environ.get(name)
    check(value, f"{name} is not set: run the test through ctest")
    return value


class Nginx:
    """nginx on 127.0.0.1:443 inside the test's network namespace, where the program's compiled-in
    loopback hosts ("localhost" and "127.0.0.1", no port) reach it. Its certificate, signed by the
    test CA, names both. Every request is logged as: METHOD URI STATUS "USER-AGENT"."""

    def __init__(self, session, server_config, name="nginx"):
        self.prefix = os.path.join(session.run_dir, name)
        os.makedirs(self.prefix)
        tls = fixture("VELDRASK_TLS_DIR")
        self.access_log = os.path.join(self.prefix, "access.log")
        config = f"""daemon off;
master_process off;
worker_processes 1;
pid {self.prefix}/nginx.pid;
error_log {self.prefix}/error.log info;
events {{ worker_connections 64; }}
http {{
  log_format requests '$request_method $request_uri $status "$http_user_agent"';
  access_log {self.access_log} requests;
  client_body_temp_path {self.prefix}/client_body;
  proxy_temp_path {self.prefix}/proxy;
  fastcgi_temp_path {self.prefix}/fastcgi;
  uwsgi_temp_path {self.prefix}/uwsgi;
  scgi_temp_path {self.prefix}/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:443 ssl;
    server_name localhost;
    ssl_certificate {tls}/server.pem;
    ssl_certificate_key {tls}/server.key;
{server_config}
  }}
}}
"""
        path = os.path.join(self.prefix, "nginx.conf")
        with open(path, "w") as f:
            f.write(config)
        self.output = open(os.path.join(self.prefix, "output.log"), "wb")
        self.process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", self.prefix + "/", "-c", path, "-e", f"{self.prefix}/error.log"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        session.servers.append(self)

        def accepts():
            check(self.process.poll() is None, f"nginx ended: {self.error_log()}")
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", 443)) == 0
        wait_until(accepts, 10, interval=0.02, what="nginx to accept connections")

    def error_log(self):
        try:
            return read_bytes(os.path.join(self.prefix, "error.log")).decode(errors="replace")
        except OSError:
            return ""

    def requests(self):
        """The logged requests, as (method, uri, status, user agent)."""
        try:
            lines = read_bytes(self.access_log).decode().splitlines()
        except FileNotFoundError:
            return []
        parsed = []
        for line in lines:
            method, uri, status, agent = line.split(" ", 3)
            parsed.append((method, uri, int(status), agent.strip('"')))
        return parsed

    def stop(self):
        stop_process(self.process)
        self.output.close()


# --- the two services' paths, as the program asks for them ----------------------------------

AGENT = "VELDRASK/1.0"
ARCH = {"x86_64": "x64", "aarch64": "aarch64"}.get(platform.machine(), platform.machine())
JAVA_API_PATH = f"/v3/binary/latest/11/ga/linux/{ARCH}/jre/hotspot/normal/adoptium"
RUNS_PATH = "/Ostrell/quenth-varo/actions/runs"
LATEST_RUN_PATH = RUNS_PATH + "/latest"
CLIENT_JAR_NAME = "pellan-client-1.0.jar"
CONTENT_FOLDERS = ("sounds", "sample-decks", "backgrounds")


def java_api_config(archive, limit_rate=None):
    """nginx locations standing in for the runtime API: its one path answers 307 to the archive
    (served from the archive's folder under /archives/)."""
    rate = f" limit_rate {limit_rate};" if limit_rate else ""
    return f"""
    location = {JAVA_API_PATH} {{ return 307 https://127.0.0.1/archives/{os.path.basename(archive)}; }}
    location /archives/ {{ alias {os.path.dirname(os.path.abspath(archive))}/;{rate} }}
"""


def client_content(build):
    """The files of one client build's content folders: one file shared with the user folder in
    each, whose text names the build, and one of the build's own."""
    files = {}
    for folder in CONTENT_FOLDERS:
        files[f"{folder}/shared.txt"] = f"{folder} of build {build}\n".encode()
        files[f"{folder}/nested/only-in-{build}.txt"] = f"new in build {build}\n".encode()
    return files


class ClientBuilds:
    """The source-hosting stand-in's published runs: each run's artifact is a ZIP holding
    "pellan-client.zip", which holds lib/pellan-client-1.0.jar and the content folders. The
    newest run is the one the latest-run address redirects to (see config)."""

    def __init__(self, session, jar=None):
        self.root = os.path.join(session.run_dir, "runs")
        self.jar = read_bytes(jar or fixture("VELDRASK_TEST_CLIENT_JAR"))
        self.contents = {}

    def publish(self, run_id, content=None):
        """Writes the run's artifact; returns the files of its client archive (path -> bytes)."""
        files = {f"lib/{CLIENT_JAR_NAME}": self.jar}
        files.update(client_content(run_id) if content is None else content)
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as archive:
            folders = sorted({"/".join(p.split("/")[:i]) + "/" for p in files for i in range(1, p.count("/") + 1)})
            for folder in folders:
                archive.writestr(folder, b"")
            for path, data in sorted(files.items()):
                archive.writestr(path, data)
        artifacts = os.path.join(self.root, run_id, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        with zipfile.ZipFile(os.path.join(artifacts, "client.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("pellan-client.zip", inner.getvalue())
        self.contents[run_id] = files
        return files

    def artifact_path(self, run_id):
        return f"{RUNS_PATH}/{run_id}/artifacts/client.zip"

    def config(self, newest, artifact=None, limit_rate=None):
        """nginx locations: the latest-run address answers 302 to the newest run's address, and
        the runs' files are served below it (at limit_rate, when given). `artifact` replaces the
        artifact's location body (for instance "return 404;")."""
        rate = f" limit_rate {limit_rate};" if limit_rate else ""
        text = f"""
    location = {LATEST_RUN_PATH} {{ return 302 https://localhost{RUNS_PATH}/{newest}; }}
    location {RUNS_PATH}/ {{ alias {self.root}/;{rate} }}
"""
        if artifact is not None:
            text += f"    location = {self.artifact_path(newest)} {{ {artifact} }}\n"
        return text


def install_runtime(folder):
    """The minimal runtime, as the Java download leaves it, copied into folder/java."""
    shutil.copytree(fixture("VELDRASK_TEST_RUNTIME_IMAGE"), os.path.join(folder, "java"), symlinks=True)


def install_client(folder, run_id, jar=None):
    """A client as an install leaves it: client/lib/<jar> and `version` holding run_id."""
    lib = os.path.join(folder, "client", "lib")
    os.makedirs(lib)
    shutil.copyfile(jar or fixture("VELDRASK_TEST_CLIENT_JAR"), os.path.join(lib, CLIENT_JAR_NAME))
    write_bytes(os.path.join(folder, "version"), run_id.encode())


ORDINARY_USER = 65534  # "nobody": a uid without any privilege


def give_to(path, uid=ORDINARY_USER):
    """Makes the tree at path the user's own, for a run of the program as that user."""
    subprocess.run(["chown", "-R", f"{uid}:{uid}", path], check=True)


def client_record(folder):
    """What the test client recorded in user/client-record.txt: kind -> values in order."""
    items = {}
    for line in read_bytes(os.path.join(folder, "user", "client-record.txt")).decode().splitlines():
        kind, _, value = line.partition(":")
        items.setdefault(kind, []).append(value)
    return items


# --- the working folder ----------------------------------------------------------------------

# The user folder as the start-up makes it.
EMPTY_USER = ["user/", "user/backgrounds/", "user/sample-decks/", "user/sounds/"]


def place_user_files(folder, files):
    for path, data in files.items():
        target = os.path.join(folder, "user", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        write_bytes(target, data)


def check_user_files(folder, shipped, user_only):
    """Every file of the build's content folders is in user/ with the build's bytes, and the
    user's own files are there as the user left them."""
    for path, data in shipped.items():
        if path.split("/")[0] in CONTENT_FOLDERS:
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


def listing(path):
    """Every entry below path, relative, folders with a trailing slash, sorted."""
    entries = []
    for root, folders, files in os.walk(path):
        rel = os.path.relpath(root, path)
        prefix = "" if rel == "." else rel + "/"
        entries += [prefix + d + "/" for d in folders] + [prefix + f for f in files]
    return sorted(entries)


def resize_disk(path, size):
    """Gives a small disk of Session.small_disk another size, keeping what it holds."""
    subprocess.run(["mount", "-o", f"remount,size={size}", path], check=True)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- what the window shows -------------------------------------------------------------------

# The layout of the window (style preset: window padding 6 by 3, frame padding 5 by 1): a
# "Download" frame begins 70 pixels left of the right edge, its label 5 pixels further in.
DOWNLOAD_LABEL_X = 300 - 70 + 5
# A status line while its part downloads: received and total kilobytes, the recent rate.
PROGRESS = re.compile(r"(\d+)K/(\d+)k \((\d+) kbps\)")


def shows_all(font, *texts):
    return lambda image: all(image.find_text(font, t) for t in texts)


def only(image, font, text):
    """The one position of a text that must be drawn exactly once."""
    found = image.find_text(font, text)
    check(len(found) == 1, f"{text!r} drawn at {found}, not once; the window shows: {image.describe(font)}")
    return found[0]


def absent(image, font, *texts):
    for text in texts:
        found = image.find_text(font, text)
        check(not found, f"{text!r} is drawn at {found}; the window shows: {image.describe(font)}")


def download_buttons(image, font):
    """The "Download" labels, each checked to be where a button of a status line belongs."""
    labels = image.find_text(font, "Download")
    for x, _ in labels:
        check(x == DOWNLOAD_LABEL_X, f"a Download label at x {x}, not {DOWNLOAD_LABEL_X}")
    return labels


def client_download_button(image, font, status):
    """The label of the one Download, which is the client line's, the line reading `status`
    (a button's label is one pixel below its line's top)."""
    line = only(image, font, status)
    buttons = download_buttons(image, font)
    check(buttons == [(DOWNLOAD_LABEL_X, line[1] + 1)],
          f"Download labels at {buttons}, not one on the client line at {line}; the window shows: "
          f"{image.describe(font)}")
    return buttons[0]


def button_fill(image, label):
    """The colour inside a button's frame, just left of its label."""
    x, y = label
    return image.pixel(x - 3, y + 6)


def is_hovered_fill(rgb):
    # Buttons are a cool grey-blue, and turn wine red under the pointer.
    r, g, _ = rgb
    return r > g + 20


def watch_line(launcher, line, done, timeout, what, interval=0.1):
    """Screenshots the window, `interval` seconds apart, until done(text, image) holds for the
    text at the line's pen position; returns (text, shot number, image) for each shot whose text
    differs from the one before it."""
    font = launcher.session.font
    seen = []
    shots = itertools.count(1)

    def finished():
        number = next(shots)
        image = launcher.screenshot(f"during-{number:02d}")
        text = image.read_at(font, *line)
        if not seen or seen[-1][0] != text:
            seen.append((text, number, image))
        return done(text, image)
    wait_until(finished, timeout, interval=interval, what=what)
    return seen


def check_progress(seen, part, size):
    """The part's line, as watch_line saw it, read only that it needs a download, that it is good
    to go, or its progress; the progress counts the download's `size` bytes in kilobytes and never
    goes back."""
    progress = []
    for text, number, _ in seen:
        match = PROGRESS.fullmatch(text)
        if match:
            progress.append([int(n) for n in match.groups()])
        else:
            check(text in (f"{part}: needs download", f"{part}: good to go"),
                  f"shot {number}: the {part} line reads {text!r}")
    check(progress, f"no progress text seen; the {part} line read {[t for t, _, _ in seen]}")
    for received, total, recent in progress:
        check(total == size // 1000, f"progress total {total}k, not {size // 1000}k")
        check(0 < received < total and 0 < recent <= received, f"progress {received}K/{total}k ({recent} kbps)")
    check([p[0] for p in progress] == sorted(p[0] for p in progress), f"progress went back: {progress}")


# --- steps of a run --------------------------------------------------------------------------

def click_button(launcher, label):
    """Clicks the button of the label, then moves the pointer off every button."""
    launcher.click(label[0] + 28, label[1] + 6)
    launcher.move(150, 2)


def replace_arguments(launcher, image, text, name="typed"):
    """Selects the whole field with a held ctrl+a and types the text over it; waits until the
    field shows its end (the field scrolls to the cursor)."""
    font = launcher.session.font
    label = only(image, font, "Java args:")
    launcher.click(200, label[1] + 6)
    launcher.chord("ctrl+a", hold=0.15)  # a few frames, also on a busy machine
    launcher.type(text)
    tail = text[-20:-1]  # the last character may share its cell with the cursor
    return launcher.settled_screenshot(name, shows_all(font, tail), what=f"the field to show {tail!r}")


def append_to_arguments(launcher, image, text, shown):
    """Types the text after the field's own; waits until the field shows `shown`."""
    font = launcher.session.font
    label = only(image, font, "Java args:")
    launcher.click(280, label[1] + 6)  # right of the text: the cursor goes to its end
    launcher.type(text)
    return launcher.settled_screenshot("edited", shows_all(font, shown), what=f"the field to show {shown!r}")


def click_run(launcher, image):
    run = only(image, launcher.session.font, "Run")
    launcher.click(150, run[1] + 6)


def close_and_expect_exit_0(launcher):
    launcher.close()
    code = launcher.wait()
    check(code == 0, f"exit code {code} after closing the window, not 0:\n{launcher.stderr()}")
    check(launcher.stdout() == "", f"unexpected standard output: {launcher.stdout()!r}")


def check_failure_report(launcher, code, saw_window, type_name=None, failing_step="veldrask::startUp"):
    """The program ended by a failure: 1, the stack trace and the report on the standard error
    stream, nothing on the standard output. Returns the report's message."""
    check(not saw_window, "a window was shown")
    check(code == 1, f"exit code {code}, not 1:\n{launcher.stderr()}")
    err = launcher.stderr()
    match = re.search(r"Error: unhandled exception: (.+) \[([A-Za-z_:]+)\]\n\Z", err, re.S)
    check(match, f"no failure report ending the standard error stream:\n{err}")
    if type_name:
        check(match.group(2) == type_name, f"failure type {match.group(2)}, not {type_name}")
    trace = err[:match.start()]
    check(trace.startswith("Traceback (most recent call first):\n"), f"no stack trace before the report:\n{err}")
    frames = trace.splitlines()[1:]
    check(frames and all(f.startswith("  ") for f in frames), f"no frames in the stack trace:\n{trace}")
    if any("veldrask::" in f for f in frames):  # a build with symbols names the failing step
        check(any(failing_step in f for f in frames), f"the stack trace does not reach {failing_step}:\n{trace}")
    check(launcher.stdout() == "", f"unexpected standard output: {launcher.stdout()!r}")
    return match.group(1)


# --- running ---------------------------------------------------------------------------------

def main(scenarios):
    """Runs the scenario named on the command line: `<script> --bin-dir DIR SCENARIO`."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--deadline", type=float, default=80,
                        help="seconds after which the stacks are printed (below the CTest time-out)")
    parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()
    run_isolated()
    # A test that hangs shows where, before CTest's time-out ends it.
    faulthandler.dump_traceback_later(args.deadline, exit=False)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        session = Session(os.path.abspath(args.bin_dir), args.scenario)
    except E2EFailure as failure:
        sys.exit(f"FAILED to set up: {failure}")
    try:
        scenarios[args.scenario](session)
    except E2EFailure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        xlog = read_bytes(os.path.join(session.run_dir, "xvfb.log")).decode(errors="replace").strip()
        alive = session.xserver.process.poll() is None
        print(f"X server {session.xserver.display} {'running' if alive else 'ended'}; it said:\n{xlog}",
              file=sys.stderr)
        print(f"screenshots: {session.screenshot_dir}; runs: {session.run_dir}", file=sys.stderr)
        sys.exit(1)
    finally:
        session.stop()
    print(f"passed; screenshots in {session.screenshot_dir}")

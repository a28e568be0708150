"""Drives the real update client from outside, the way a player does, for the end-to-end tests,
scripts/demo and the fault campaign.

Everything goes through the X server: windows are found by their titles and sizes, clicks and
keys come from xdotool, screenshots from ImageMagick's import. Positions come from the dialog
templates (dialog units) and the window's size; the wizard's list items are found on a
screenshot of the list, as a player finds them with the eye. The update host is a private nginx
(scripts/nginx-host) serving what scripts/make-sample-release and mkpatch make.

Only the standard library is used; the programs it runs are xdotool, xwininfo, import, Xvfb,
nginx (through scripts/nginx-host) and mkpatch.
"""

import argparse
import contextlib
import ctypes
import hashlib
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import unquote_to_bytes

import nginx_host

REPO = Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"

TITLE = "《Tarvenhold》自动更新"
OPTIONS_TITLE = "选项"
# Message boxes carry the executable's name without its extension.
MESSAGE_BOX_TITLE = "patch"
# No X tool call takes this long unless something is wrong with the display.
COMMAND_TIMEOUT = 30
PR_SET_PDEATHSIG = 1

# The lists the host serves. Update servers: (name, folder under the host root); the base URL
# is the host followed by the folder. Regions: (name, number, [(server label, argument)]).
UPDATE_SERVERS = [("一号更新服务器", "upd1/"), ("二号更新服务器", "upd2/")]
REGIONS = [
    ("华东一区", 1, [("青龙殿", "10.1.0.11:7001"), ("白虎殿", "10.1.0.12:7001")]),
    ("华北二区", 2, [("朱雀殿", "10.2.0.21:7002"), ("玄武殿", "10.2.0.22:7002"),
                   ("麒麟殿", "10.2.0.23:7002")]),
]
NEWS_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="Content-Type" content="text/html; charset=gbk">
<title>Tarvenhold 新闻</title></head>
<body style="font-family: sans-serif; margin: 12px">
<h2>《Tarvenhold》1.4.2 版本更新</h2>
<p>勇士们好！新版本已经发布：新增地图十二张，音效全面更新。</p>
<p>请点击“确定”选择服务器，更新完成后游戏将自动启动。</p>
</body></html>
"""


def argument_of(choices):
    """The login program's argument of the game server at the wizard's rows `choices`."""
    return REGIONS[choices[1]][2][choices[2]][1]


def fresh_work_folder(work, port, mkpatch):
    """`work` emptied for a new run, once an nginx that a killed earlier run left on `port` is
    stopped and the port is free; returns it as an absolute path."""
    work = Path(work).resolve()
    UpdateHost(work, port, mkpatch).stop_leftover()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        wait_until(lambda: port_is_free(port), 5, what="a free port")
    except TimeoutError:
        raise RuntimeError(f"port {port}, which this build's test program was made for, is in "
                           "use; configure with another -DPATCH_E2E_PORT") from None
    return work


def run_arguments(description):
    """The options every end-to-end run takes: the programs under test, the port of its update
    host, its work folder and the folder of the key that signs the host."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--mkpatch", required=True, type=Path)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--keys", type=Path,
                        help="key pair folder (mkpatch keygen) whose key signs the host; the "
                             "program is built to trust it")
    parser.add_argument("--post-update", type=Path,
                        help="the post-update program rvq.mpr of the same build")
    return parser


def _env_without_proxies(env):
    env = dict(env)
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"):
        env.pop(name, None)
        env.pop(name.upper(), None)
    return env


def _end_with_parent():
    """For a child process: asks the kernel to stop it when the driver dies, so a killed test
    run leaves no display or program behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def port_is_free(port):
    """True when nothing listens on loopback port `port`."""
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def wait_until(condition, timeout, interval=0.1, what="condition"):
    """Calls `condition` until it returns something true, sleeping `interval` between calls;
    returns that value. Raises TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def wait_until_exists(path, timeout):
    """True once `path` exists, False when it still does not after `timeout` seconds."""
    try:
        return wait_until(Path(path).exists, timeout, what=str(path))
    except TimeoutError:
        return False


# --- dialog templates --------------------------------------------------------------------------

@dataclass(frozen=True)
class Template:
    width: int
    height: int
    controls: dict


# The windows' templates in dialog units: the window's client size and the controls the driver
# uses, (x, y, width, height).
TEMPLATES = {
    "main": Template(352, 243, {"ok": (263, 225, 39, 12), "exit": (306, 225, 39, 12),
                                "options": (7, 225, 39, 12), "news": (7, 7, 338, 205)}),
    "wizard": Template(391, 183, {"next": (300, 158, 40, 12), "cancel": (341, 158, 40, 12),
                                  "back": (256, 158, 40, 11), "list": (220, 17, 161, 137)}),
    "progress": Template(301, 135, {"label": (40, 111, 122, 8)}),
    "options": Template(208, 155, {"ok": (132, 70, 31, 14), "cancel": (170, 70, 31, 14)}),
}


def mul_div_rounded(value, numerator, denominator):
    return (value * numerator + denominator // 2) // denominator


def base_units_for(template, width, height):
    """The base units (x, y) that give a window of `template` exactly this client size, or None
    when no base units do."""
    bx = round(width * 4 / template.width)
    by = round(height * 8 / template.height)
    if bx <= 0 or by <= 0:
        return None
    if mul_div_rounded(template.width, bx, 4) != width:
        return None
    if mul_div_rounded(template.height, by, 8) != height:
        return None
    return bx, by


# --- the X server ------------------------------------------------------------------------------

@dataclass
class Window:
    id: int
    title: str
    x: int
    y: int
    width: int
    height: int
    kind: str = ""            # a key of TEMPLATES, "box" for a message box, or ""
    base: tuple = (0, 0)      # base units when `kind` is a template

    def control_rect(self, name):
        """Screen rectangle (x, y, width, height) of control `name` of the window's template."""
        cx, cy, cw, ch = TEMPLATES[self.kind].controls[name]
        bx, by = self.base
        return (self.x + mul_div_rounded(cx, bx, 4), self.y + mul_div_rounded(cy, by, 8),
                mul_div_rounded(cw, bx, 4), mul_div_rounded(ch, by, 8))

    def control_centre(self, name):
        x, y, w, h = self.control_rect(name)
        return x + w // 2, y + h // 2


@dataclass
class Image:
    """RGB pixels of a screen rectangle whose top-left corner is (x, y) on the screen."""
    x: int
    y: int
    width: int
    height: int
    data: bytes

    def crop(self, x, y, width, height):
        """Part of the image, in screen coordinates, clipped to the image."""
        left, top = max(x - self.x, 0), max(y - self.y, 0)
        right = min(x - self.x + width, self.width)
        bottom = min(y - self.y + height, self.height)
        rows = [self.data[(row * self.width + left) * 3:(row * self.width + right) * 3]
                for row in range(top, bottom)]
        return Image(self.x + left, self.y + top, max(right - left, 0), max(bottom - top, 0),
                     b"".join(rows))

    def darkest(self):
        """Lowest brightness (0-255) in the image; 255 for an empty one."""
        data = self.data
        return min((data[i] + data[i + 1] + data[i + 2]) // 3 for i in range(0, len(data), 3)) \
            if data else 255


def parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, 8 bits)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    return width, height, pixels


class Screen:
    """One X display without a window manager (a private Xvfb): finds the program's windows,
    clicks, types and takes screenshots."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, binary=False):
        result = subprocess.run(list(args), env=self.env, capture_output=True, check=False,
                                text=not binary, timeout=COMMAND_TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError(f"{args[0]} failed ({result.returncode}): {result.stderr!r}")
        return result.stdout

    # Without a window manager the top-level windows are children of the root window; a
    # subclass whose windows sit in a window manager's frames lists the whole tree.
    TREE_OPTION = "-children"

    def windows(self):
        """The shown top-level windows with a title, each classified by its title and size."""
        try:
            tree = self.run("xwininfo", "-root", self.TREE_OPTION)
        except RuntimeError:
            # A window that closed while xwininfo walked the tree fails the whole listing: the
            # caller looks again.
            return []
        found = []
        for line in tree.splitlines():
            match = re.match(r'\s*(0x[0-9a-f]+) "(.*?)": \(', line)
            if match is None or match.group(2) not in (TITLE, OPTIONS_TITLE, MESSAGE_BOX_TITLE):
                continue
            window = self.window_info(int(match.group(1), 16), match.group(2))
            if window is not None:
                found.append(window)
        return found

    def window_info(self, window_id, title):
        result = subprocess.run(["xwininfo", "-id", hex(window_id)], env=self.env,
                                capture_output=True, text=True, check=False,
                                timeout=COMMAND_TIMEOUT)
        if result.returncode != 0:
            return None    # gone since the listing
        info = {}
        for line in result.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        if info.get("Map State") != "IsViewable":
            return None
        window = Window(window_id, title, int(info["Absolute upper-left X"]),
                        int(info["Absolute upper-left Y"]), int(info["Width"]),
                        int(info["Height"]))
        if title == MESSAGE_BOX_TITLE:
            window.kind = "box"
            return window
        candidates = ("options",) if title == OPTIONS_TITLE else ("main", "wizard", "progress")
        for kind in candidates:
            base = base_units_for(TEMPLATES[kind], window.width, window.height)
            if base is not None:
                window.kind, window.base = kind, base
                break
        return window

    # Pictures are cut from the root window: a window can go away while it is being read, and
    # the X server then leaves a reader of that window waiting.
    def capture(self, window=None):
        """The pixels of `window`'s rectangle on the screen (the whole screen by default)."""
        data = self.run("import", "-window", "root", *self._crop(window), "-depth", "8", "ppm:-",
                        binary=True)
        width, height, pixels = parse_ppm(data)
        if window is None:
            return Image(0, 0, width, height, pixels)
        return Image(window.x, window.y, width, height, pixels)

    def screenshot(self, window, path):
        """Saves what the screen shows of `window` (the whole screen for None) as a PNG."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run("import", "-window", "root", *self._crop(window), str(path))
        return path

    @staticmethod
    def _crop(window):
        if window is None:
            return []
        return ["-crop", f"{window.width}x{window.height}+{window.x}+{window.y}", "+repage"]

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def key(self, window, name):
        """Gives `window` the keyboard focus and presses key `name` (xdotool's key names)."""
        self.run("xdotool", "windowfocus", "--sync", str(window.id))
        self.run("xdotool", "key", name)


@contextlib.contextmanager
def virtual_display(width=1280, height=1024):
    """Starts a private Xvfb and yields its display name (":N"); stops it on the way out."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=_end_with_parent)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield f":{number}"
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# --- the list items of the wizard -------------------------------------------------------------

def find_text_lines(image, inset=3, by_rows=False):
    """Boxes (x0, y0, x1, y1), screen coordinates, end exclusive, of the lines of dark text in
    `image` (a list on a light background), in the order of a list in icon view: column by
    column from the left, top to bottom in each column (the toolkit's own list on Linux), or
    with `by_rows` row by row from the top, left to right in each row (the system's list view on
    Windows)."""
    width, height, data = image.width, image.height, image.data

    def ink(x, y):
        i = (y * width + x) * 3
        r, g, b = data[i], data[i + 1], data[i + 2]
        # Text is grey to black; coloured pixels (icons, the selection) are not text.
        return r + g + b < 3 * 140 and max(r, g, b) - min(r, g, b) < 48

    rows = [any(ink(x, y) for x in range(inset, width - inset))
            for y in range(inset, height - inset)]
    bands = []
    for offset, has_ink in enumerate(rows):
        y = offset + inset
        if has_ink and bands and y - bands[-1][1] <= 2:
            bands[-1][1] = y + 1
        elif has_ink:
            bands.append([y, y + 1])
    boxes = []
    for top, bottom in bands:
        columns = [x for x in range(inset, width - inset)
                   if any(ink(x, y) for y in range(top, bottom))]
        start = previous = columns[0]
        for x in columns[1:] + [None]:
            # A gap wider than a character or two parts two items of one row.
            if x is None or x - previous > 16:
                boxes.append((start, top, previous + 1, bottom))
                start = x
            if x is not None:
                previous = x
    boxes = [b for b in boxes if 4 <= b[3] - b[1] <= 40 and b[2] - b[0] >= 4]
    if by_rows:
        # The bands are the rows already, and each band's boxes run from the left.
        return [(x0 + image.x, y0 + image.y, x1 + image.x, y1 + image.y)
                for x0, y0, x1, y1 in boxes]
    # A column holds the boxes that start left of the right edge of the ones before them.
    columns = []
    for box in sorted(boxes):
        if columns and box[0] < columns[-1][0]:
            columns[-1][0] = max(columns[-1][0], box[2])
            columns[-1][1].append(box)
        else:
            columns.append([box[2], [box]])
    ordered = [box for _, column in columns for box in sorted(column, key=lambda b: b[1])]
    return [(x0 + image.x, y0 + image.y, x1 + image.x, y1 + image.y)
            for x0, y0, x1, y1 in ordered]


# --- the program ----------------------------------------------------------------------------

class UnexpectedWindow(AssertionError):
    pass


class PatchProgram:
    """One run of patch.exe in an installation folder, driven through `screen`; its output goes
    to `log_path`, screenshots to `shots`, the toolkit's per-user files under `xdg_home`."""

    # The order of the wizard list's items on the screen (see find_text_lines); an adopted copy
    # keeps this default.
    list_by_rows = False

    def __init__(self, screen, program, install, log_path, shots=None, xdg_home=None,
                 gdk_backend="x11", launcher=(), extra_env=None, list_by_rows=False):
        self.screen = screen
        self.list_by_rows = list_by_rows
        self.install = Path(install)
        self.shots = Path(shots) if shots else None
        self.shot_names = []
        self.started = time.monotonic()
        self.events = []
        self.log_path = Path(log_path)
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.log = open(self.log_path, "wb")
        env = _env_without_proxies(screen.env)
        # None: the program chooses its display backend itself, as on a player's desktop.
        if gdk_backend is None:
            env.pop("GDK_BACKEND", None)
        else:
            env["GDK_BACKEND"] = gdk_backend
        env["NO_AT_BRIDGE"] = "1"
        if xdg_home is not None:
            # The news browser's cache and data go there instead of the user's home.
            for variable, folder in (("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                                     ("XDG_CONFIG_HOME", "config")):
                env[variable] = str(Path(xdg_home) / folder)
        # `launcher`: what runs the program, e.g. Wine for a Windows build.
        env.update(extra_env or {})
        self.process = subprocess.Popen([*launcher, str(program)], cwd=self.install, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=_end_with_parent)

    @classmethod
    def adopt(cls, screen, pid, install, log_path, shots=None):
        """A copy of patch.exe that another program started (the post-update program starts the
        new client), driven like one started here. Its exit status cannot be known."""
        program = cls.__new__(cls)
        program.screen = screen
        program.install = Path(install)
        program.shots = Path(shots) if shots else None
        program.shot_names = []
        program.started = time.monotonic()
        program.events = []
        program.log_path = Path(log_path)
        program.log_path.parent.mkdir(parents=True, exist_ok=True)
        program.log = open(program.log_path, "wb")
        program.process = _AdoptedProcess(pid)
        return program

    def note(self, event):
        """Records `event` with the seconds since the program was started."""
        self.events.append((time.monotonic() - self.started, event))

    # Windows

    def find(self, kind):
        for window in self.screen.windows():
            if window.kind == kind:
                return window
        return None

    def wait_window(self, kind, timeout=30, allow_boxes=False):
        """The shown window of `kind`. A message box that shows up meanwhile is a failure unless
        `allow_boxes` (its screenshot is saved first)."""
        def look():
            if self.process.poll() is not None:
                raise UnexpectedWindow(f"patch.exe ended (code {self.process.returncode}) "
                                       f"while waiting for the {kind} window; see {self.log_path}")
            windows = self.screen.windows()
            for window in windows:
                if window.kind == kind:
                    return window
            if not allow_boxes:
                for window in windows:
                    if window.kind == "box":
                        path = self.shot(window, "unexpected-message-box")
                        raise UnexpectedWindow(f"a message box came up while waiting for the "
                                               f"{kind} window: {path}")
            return None
        return wait_until(look, timeout, what=f"the {kind} window")

    def wait_gone(self, window, timeout=30):
        wait_until(lambda: self.screen.window_info(window.id, window.title) is None, timeout,
                   what=f"the {window.kind} window to close")

    def shot(self, window, name):
        """Saves a screenshot of `window` (None: the whole screen) as NAME.png in the screenshot
        folder; returns its path, or None without a folder or when the window went first."""
        if self.shots is None:
            return None
        # A window just shown may not have drawn itself yet: the screen is black there.
        def painted_or_gone():
            if self.screen.window_info(window.id, window.title) is None:
                return "gone"
            data = self.screen.capture(window).data
            return data.count(0) < len(data) // 2
        if window is not None:
            with contextlib.suppress(TimeoutError):
                if wait_until(painted_or_gone, 5, interval=0.05, what="the window to draw") == "gone":
                    return None
        number = len(self.shot_names) + 1
        path = self.screen.screenshot(window, self.shots / f"{number:02d}-{name}.png")
        self.shot_names.append(path)
        return path

    # Controls

    def button_enabled(self, window, control):
        """A button's label is dark when enabled and grey when disabled."""
        x, y, w, h = window.control_rect(control)
        image = self.screen.capture(window).crop(x + 3, y + 3, w - 6, h - 6)
        return image.darkest() < 110

    def wait_enabled(self, window, control, timeout=30):
        wait_until(lambda: self.button_enabled(window, control), timeout,
                   what=f"{control} of the {window.kind} window to be enabled")

    def click(self, window, control):
        self.screen.click(*window.control_centre(control))

    def list_items(self, wizard):
        """Boxes of the wizard list's item labels, in item order."""
        x, y, w, h = wizard.control_rect("list")
        image = self.screen.capture(wizard).crop(x, y, w, h)
        return find_text_lines(image, by_rows=self.list_by_rows)

    def choose(self, wizard, row, count, step_name, last=False):
        """Clicks item `row` of the wizard's list, which must show `count` items (any number
        but none when `count` is None), waits for Next, takes the step's screenshot, presses
        Next and waits for the next step (Next disabled again) or, after the `last` step, for
        the wizard to go."""
        def all_items():
            items = self.list_items(wizard)
            if count is None:
                return items or None
            return items if len(items) == count else None
        wanted = "items" if count is None else f"{count} items"
        items = wait_until(all_items, 10, what=f"{wanted} in the wizard's list")
        x0, y0, x1, y1 = items[row]
        self.screen.click((x0 + x1) // 2, (y0 + y1) // 2)
        self.wait_enabled(wizard, "next", timeout=10)
        self.shot(wizard, step_name)
        self.click(wizard, "next")
        if last:
            self.wait_gone(wizard)
        else:
            wait_until(lambda: not self.button_enabled(wizard, "next"), 10,
                       what="the wizard's next step")

    def wait_news(self, main, timeout=20):
        """Waits until the news page shows text; False when it never does."""
        x, y, w, h = main.control_rect("news")
        try:
            wait_until(lambda: self.screen.capture(main).crop(x + 4, y + 4, w - 8, h - 8)
                       .darkest() < 100, timeout, interval=0.25, what="the news page")
            return True
        except TimeoutError:
            return False

    # The process

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired as error:
            raise TimeoutError(f"patch.exe still runs after {timeout} s") from error

    def close(self):
        """Ends the program if it still runs (only this process and its own session)."""
        if isinstance(self.process, _AdoptedProcess):
            self.process.end()
        elif self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


class _AdoptedProcess:
    """The parts of subprocess.Popen that PatchProgram uses, for a process that is not a child
    of this one: its end is seen through a process descriptor, its status is unknown."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None
        self._fd = os.pidfd_open(pid)

    def poll(self):
        if self.returncode is None and select.select([self._fd], [], [], 0)[0]:
            self.returncode = "unknown (not started here)"
        return self.returncode

    def wait(self, timeout=None):
        if self.returncode is None and not select.select([self._fd], [], [], timeout)[0]:
            raise subprocess.TimeoutExpired(f"process {self.pid}", timeout)
        return self.poll()

    def end(self):
        if self.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, signal.SIGTERM)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.wait(10)
        os.close(self._fd)


def process_running(program):
    """The pid of a process that runs the file `program` now (not a deleted older one), or None."""
    target = str(Path(program).resolve())
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        with contextlib.suppress(OSError):
            if os.readlink(entry / "exe") == target:
                return int(entry.name)
    return None


@dataclass
class RunRecord:
    """What a driven update run saw."""
    exit_code: int = -1
    news_shown: bool = False
    progress_shots: int = 0
    screenshots: list = field(default_factory=list)
    events: list = field(default_factory=list)   # (seconds since the start, what happened)


def run_update(program, choices, counts, progress_shots=1, options=False, news_timeout=20):
    """The typical run: main window (news, optionally Options), OK, the wizard's three steps
    with rows `choices` of lists that show `counts` items, the progress dialog, and the end.
    `program` is a started PatchProgram. Returns a RunRecord."""
    record = RunRecord()
    main = program.wait_window("main")
    program.note("main window shown")
    program.wait_enabled(main, "ok")
    program.note("OK enabled (both lists loaded)")
    record.news_shown = program.wait_news(main, news_timeout)
    program.note("news page shown" if record.news_shown else "news page still blank")
    program.shot(main, "main-window")
    if options:
        program.click(main, "options")
        dialog = program.wait_window("options")
        program.shot(dialog, "options")
        program.click(dialog, "cancel")
        program.wait_gone(dialog)
    program.click(main, "ok")
    wizard = program.wait_window("wizard")
    program.note("wizard shown")
    program.choose(wizard, choices[0], counts[0], "wizard-update-server")
    program.choose(wizard, choices[1], counts[1], "wizard-region")
    program.choose(wizard, choices[2], counts[2], "wizard-game-server", last=True)
    program.note("selection complete")
    # The progress dialog may come and go faster than a look at the screen: it is pictured
    # while it is there.
    for _ in range(progress_shots):
        def progress_or_end():
            return program.find("progress") or program.process.poll() is not None
        window = None
        with contextlib.suppress(TimeoutError):
            window = wait_until(progress_or_end, 10, interval=0.05, what="the progress dialog")
        if not isinstance(window, Window):
            break
        if record.progress_shots == 0:
            program.note("progress dialog shown")
        with contextlib.suppress(RuntimeError):
            if program.shot(window, "progress") is not None:
                record.progress_shots += 1
                if record.progress_shots == 1:
                    program.shot(None, "whole-screen")
        time.sleep(0.8)
    record.exit_code = program.wait_exit()
    program.note(f"patch.exe ended (code {record.exit_code})")
    record.screenshots = list(program.shot_names)
    record.events = list(program.events)
    return record


def exit_at_main_window(program, decline_first=True):
    """Exit at the main window: the confirmation box, declined once (Esc) when `decline_first`,
    then accepted (Return). Returns the exit code."""
    main = program.wait_window("main")
    program.wait_enabled(main, "ok")
    if decline_first:
        program.click(main, "exit")
        box = program.wait_window("box", allow_boxes=True)
        program.screen.key(box, "Escape")
        program.wait_gone(box)
        if program.find("main") is None:
            raise AssertionError("declining the confirmation closed the main window")
    program.click(main, "exit")
    box = program.wait_window("box", allow_boxes=True)
    program.shot(box, "exit-confirmation")
    program.screen.key(box, "Return")
    return program.wait_exit(30)


# --- the update host --------------------------------------------------------------------------
# The game the signed hosts are built for: the e2e client's and the demo's PATCH_GAME_ID.
GAME_ID = "sample-game"


class UpdateHost:
    """A sample release, an older installation of it, and an update host serving the release
    through a private nginx on loopback. Everything lives under `folder`. With `key_dir` (made
    by `mkpatch keygen`), the manifest and the lists are signed with its key."""

    def __init__(self, folder, port, mkpatch, key_dir=None):
        self.folder = Path(folder)
        self.port = int(port)
        self.mkpatch = Path(mkpatch)
        self.key_dir = Path(key_dir) if key_dir else None
        self.release = self.folder / "release"
        self.install = self.folder / "install-old"
        self.root = self.folder / "host"
        self.state = self.folder / "nginx"
        self.running = False

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def make_release(self, large_mib):
        subprocess.run([str(SCRIPTS / "make-sample-release"), str(self.release), str(self.install),
                        "--large-mib", str(large_mib)], check=True, stdout=subprocess.DEVNULL)

    def publish(self, release=None, folders=None):
        """Builds the update servers' folders from `release` (the sample release by default):
        the first with mkpatch, the others as copies of it."""
        release = Path(release or self.release)
        folders = folders or [folder for _, folder in UPDATE_SERVERS]
        first = self.root / folders[0]
        self.root.mkdir(parents=True, exist_ok=True)
        signing = (["--key", str(self.key_dir / "signing.key"), "--game", GAME_ID]
                   if self.key_dir else [])
        subprocess.run([str(self.mkpatch), "build", *signing, str(release), str(first)], check=True,
                       stdout=subprocess.DEVNULL)
        for other in folders[1:]:
            target = self.root / other
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(first, target)

    def write_lists(self, servers=None):
        """The lists; `servers`, when given, (name, base URL) rows of the update-server list in
        place of this host's UPDATE_SERVERS."""
        info = self.root / "patchinfo"
        info.mkdir(parents=True, exist_ok=True)
        servers = servers or [(name, f"{self.url}/{folder}") for name, folder in UPDATE_SERVERS]
        patch_list = "".join(f"{name} {url}\n" for name, url in servers)
        server_list = "-\n"
        for name, number, servers in REGIONS:
            server_list += f"{name} {number}\n"
            server_list += "".join(f"{label} {argument}\n" for label, argument in servers)
            server_list += "-\n"
        (info / "patchlist.txt").write_bytes(patch_list.encode("gbk"))
        (info / "serverlist.txt").write_bytes(server_list.encode("gbk"))
        (info / "public.htm").write_bytes(NEWS_PAGE.encode("gbk"))
        checking = []
        if self.key_dir:
            subprocess.run([str(self.mkpatch), "sign-lists", str(info), "--key",
                            str(self.key_dir / "signing.key"), "--game", GAME_ID], check=True,
                           stdout=subprocess.DEVNULL)
            checking = ["--pub", str(self.key_dir / "signing.pub")]
        check = subprocess.run([str(self.mkpatch), "check-lists", *checking, str(info)],
                               capture_output=True, text=True, check=False)
        if check.returncode != 0:
            raise RuntimeError(f"mkpatch check-lists: {check.stdout}{check.stderr}")

    def start(self, limit_rate=None):
        nginx_host.start(self.root, self.state, self.port, limit_rate)
        self.running = True

    def stop(self):
        if self.running:
            nginx_host.stop(self.state)
            self.running = False

    def stop_leftover(self):
        """Stops an nginx that an earlier, interrupted user of this folder left running."""
        nginx_host.stop_leftover(self.state)

    def log_mark(self):
        """A position in nginx's access log; `requests` reads what was logged after it."""
        log = self.state / "access.log"
        return log.stat().st_size if log.exists() else 0

    def _log_lines(self, since):
        """The access log's lines after position `since` (none while there is no log)."""
        log = self.state / "access.log"
        if not log.exists():
            return []
        with open(log, "rb") as f:
            f.seek(since)
            return f.read().decode("latin-1").splitlines()

    def requests(self, since=0):
        """(path, status) of every request logged after position `since`, the path as sent
        (percent-encoded)."""
        found = []
        for line in self._log_lines(since):
            parts = line.split('"')
            if len(parts) < 3:
                continue
            request = parts[1].split()
            status = parts[2].split()[0] if parts[2].split() else ""
            if len(request) >= 2:
                found.append((request[1], status))
        return found

    def ranges(self, since=0):
        """(path, "FIRST-LAST") of every request for a byte range logged after `since`."""
        found = []
        for line in self._log_lines(since):
            parts = line.split('"')
            if len(parts) >= 8 and parts[7].startswith("bytes=") and len(parts[1].split()) >= 2:
                found.append((parts[1].split()[1], parts[7][len("bytes="):]))
        return found


def manifest_names(update_lst):
    """The file names of a manifest, in its order, as paths of this system (UTF-8, "/")."""
    lines = Path(update_lst).read_bytes().split(b"\n")[3:]
    names = []
    for line in lines:
        fields = line.split()
        if len(fields) >= 5:
            names.append(fields[4].decode("gbk").replace("\\", "/"))
    return names


def tree_state(folder, folders=False):
    """{relative path: (size, last-write time in ns, SHA-256 of the bytes)} of every file under
    `folder`; with `folders`, also {relative path: "folder"} of every folder."""
    folder = Path(folder)
    state = {}
    for path in sorted(folder.rglob("*")):
        name = path.relative_to(folder).as_posix()
        if path.is_dir() and not path.is_symlink():
            if folders:
                state[name] = "folder"
        elif path.is_file():
            info = path.stat()
            state[name] = (info.st_size, info.st_mtime_ns,
                           hashlib.sha256(path.read_bytes()).hexdigest())
    return state


def out_of_date(release_state, install_state):
    """Names of the release files whose installed copy is missing or differs in size or time:
    the files an update run has to fetch."""
    return {name for name, (size, mtime, _) in release_state.items()
            if name not in install_state or install_state[name][:2] != (size, mtime)}


def object_names(update_lst):
    """{request path under the host folder: file name} of the downloads a manifest names by their
    content (its o= tokens)."""
    objects = {}
    for line in Path(update_lst).read_bytes().split(b"\n")[3:]:
        fields = line.split()
        for token in fields[5:]:
            if token.startswith(b"o="):
                digest = token[2:].decode()
                objects[f"objects/{digest[:2]}/{digest}"] = fields[4].decode("gbk")
    return objects


def pack_places(update_lst):
    """{request path of a pack under the host folder: [(offset, length, file name)]} of the
    downloads a manifest places in packs (its p= tokens)."""
    packs = {}
    for line in Path(update_lst).read_bytes().split(b"\n")[3:]:
        fields = line.split()
        for token in fields[5:]:
            if token.startswith(b"p="):
                digest, offset, length = token[2:].decode().split(":")
                packs.setdefault(f"objects/{digest[:2]}/{digest}", []).append(
                    (int(offset), int(length), fields[4].decode("gbk")))
    return packs


def download_names(requests, base_folder, update_lst=None, ranges=(), wanted=None):
    """Names of the files fetched from update server folder `base_folder` (".mz" downloads, and
    with `update_lst` the downloads fetched under the names that manifest gives their content).
    With `ranges` (the host's `ranges`), also the files of `wanted` whose piece of a pack a range
    brought whole: a range also brings the current files between them, which the client drops."""
    prefix = "/" + base_folder
    objects = object_names(update_lst) if update_lst else {}
    packs = pack_places(update_lst) if update_lst and ranges else {}
    names = set()
    for path, asked in ranges:
        places = packs.get(path[len(prefix):], []) if path.startswith(prefix) else []
        first, last = (int(n) for n in asked.split("-"))
        names.update(name for offset, length, name in places
                     if first <= offset and offset + length - 1 <= last and name in (wanted or ()))
    for path, _ in requests:
        if path.startswith(prefix) and path[len(prefix):] in objects:
            names.add(objects[path[len(prefix):]])
        elif path.startswith(prefix) and path.endswith(".mz"):
            raw = unquote_to_bytes(path[len(prefix):-len(".mz")])
            names.add(raw.decode("gbk"))
    return names


def read_selection_log(install):
    """The three rows recorded in sellog.inf."""
    data = (Path(install) / "sellog.inf").read_bytes()
    fields = (data[0:10], data[10:20], data[20:120])
    return tuple(int(f.split(b"\0")[0]) for f in fields)

"""The built VST3's editor in a real X window of our own host: under Xvfb with
a window manager it shows the face at 1x, pixel for pixel where the face has
no live content; a right click opens the size menu in the skin's colours, and
"2x size" doubles the face. Closing the editor with a menu open closes the
menu too, in the VST3 and in the LV2 (whose framework wrapper leaves that to
the editor).

Usage: plugin_window.py <window host> <skin art folder> <output folder>
Runs itself again inside xvfb-run when no display is set up by it.
Screenshots stay in the output folder for review.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FACE = (540, 320)
# The skin's menu colours as they land on screen: the background, and a
# highlighted item's quarter of periwinkle over it.
MENU_BACKGROUND = (0x1A, 0x1A, 0x22)
PERIWINKLE = (0x7D, 0x7D, 0xFF)
MENU_HIGHLIGHT = tuple(round(b + (p - b) * 0x40 / 255) for b, p in zip(MENU_BACKGROUND, PERIWINKLE))


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def find_window(timeout=30.0):
    """The id and geometry of the top-level window whose client is the face."""
    end = time.time() + timeout
    while time.time() < end:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "QUENDA"],
                             capture_output=True, text=True).stdout.split()
        for wid in ids:
            info = run("xwininfo", "-id", wid)
            values = {}
            for line in info.splitlines():
                line = line.strip()
                for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                    if line.startswith(key + ":"):
                        values[key] = int(line.split(":")[1])
            if values.get("Width", 0) >= FACE[0]:
                return wid, values
        time.sleep(0.3)
    raise SystemExit("no QUENDA window appeared")


def screenshot(path):
    run("import", "-window", "root", path)


def wait_for_screen(path, test, what, timeout=15.0):
    """Takes screenshots into `path` until test(Pixels) is true; returns its result."""
    end = time.time() + timeout
    while True:
        screenshot(path)
        result = test(Pixels(path))
        if result:
            return result
        if time.time() > end:
            raise SystemExit(f"{what}: not on screen after {timeout} s (last screenshot {path})")
        time.sleep(0.1)


def wait_until(condition, what, timeout=15.0):
    end = time.time() + timeout
    while not condition():
        if time.time() > end:
            raise SystemExit(f"{what}: not so after {timeout} s")
        time.sleep(0.1)


def menu_windows():
    """The ids of the visible windows the framework opens for menus."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^menu$"],
                          capture_output=True, text=True).stdout.split()


def close_with_menu_open(app, x, y, plugin_format):
    """The host closes the editor while its size menu is open at (x, y): the
    menu goes with it instead of staying on screen without its editor."""
    run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "click", "3")
    wait_until(menu_windows, f"the {plugin_format}'s size menu is open")
    app.send_signal(signal.SIGUSR1)
    wait_until(lambda: not menu_windows(), f"the {plugin_format}'s menu closed with its editor")


def end_host(app):
    """Closing the host closes the editor before the plug-in goes."""
    app.terminate()
    assert app.wait(10) == 0, f"the host ended with {app.returncode}"


def wait_for_window_manager(timeout=15.0):
    """A window mapped before the window manager is up dies with BadAtom."""
    end = time.time() + timeout
    while "window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                            capture_output=True, text=True).stdout:
        if time.time() > end:
            raise SystemExit("the window manager did not start")
        time.sleep(0.1)


class Pixels:
    """An image's RGB bytes, read through ImageMagick."""

    def __init__(self, path):
        size = run("identify", "-format", "%w %h", path).split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "rgb:-"],
                                   check=True, capture_output=True).stdout

    def pixel(self, x, y):
        return tuple(self.row(x, y, 1))

    def count(self, colour, left, top, w, h, tolerance=0):
        """How many pixels of the w x h area at (left, top) have `colour`, each channel within `tolerance`."""
        found = 0
        for y in range(max(top, 0), min(top + h, self.height)):
            line = self.row(max(left, 0), y, min(left + w, self.width) - max(left, 0))
            for i in range(0, len(line), 3):
                if all(abs(line[i + c] - colour[c]) <= tolerance for c in range(3)):
                    found += 1
        return found

    def row(self, x, y, w):
        at = 3 * (y * self.width + x)
        return self.data[at:at + 3 * w]

    def same(self, other, x, y, ox, oy, w, h, step=1):
        """Whether the w x h area at (x, y) here equals other's at (ox, oy) enlarged `step` times."""
        for dy in range(h):
            if step == 1:
                if self.row(x, y + dy, w) != other.row(ox, oy + dy, w):
                    return False
                continue
            source = other.row(ox, oy + dy // step, w // step)
            enlarged = b"".join(source[3 * i:3 * i + 3] * step for i in range(w // step))
            if self.row(x, y + dy, w) != enlarged:
                return False
        return True


def locate_face(shot, base, step=1):
    """Where the face's top-left corner is on screen at scale `step`, matched
    by its first 190 x 45 pixels; None when it is not there."""
    corner = base.row(0, 0, 1)
    for y in range(shot.height - FACE[1] * step + 1):
        for x in range(shot.width - FACE[0] * step + 1):
            if shot.row(x, y, 1) == corner and shot.same(base, x, y, 0, 0, 190 * step, 45 * step, step):
                return x, y
    return None


def menu_at(shot, x, y, colour, tolerance=0):
    """Whether a menu is open at the mouse: a good part of the area beside it in `colour`."""
    return shot.count(colour, x - 10, y - 10, 170, 120, tolerance) >= 400


def main():
    host, art, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    if os.environ.get("QUENDA_IN_XVFB") != "1":
        env = dict(os.environ, QUENDA_IN_XVFB="1")
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", sys.executable, __file__, *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=env).returncode)

    base = os.path.join(art, "base.png")
    work = tempfile.mkdtemp()
    home = os.path.join(work, "home")
    os.makedirs(home)
    wm = subprocess.Popen(["matchbox-window-manager", "-use_titlebar", "no"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    apps = []

    def start_host(plugin_format):
        apps.append(subprocess.Popen([host, plugin_format], env=dict(os.environ, HOME=home),
                                     stdout=subprocess.DEVNULL))
        return apps[-1]

    try:
        wait_for_window_manager()
        app = start_host("VST3")
        _, window = find_window()
        shot = os.path.join(out, "window_1x.png")
        base_pixels = Pixels(base)
        fx, fy = wait_for_screen(shot, lambda pixels: locate_face(pixels, base_pixels), "the face")
        print(f"face at ({fx}, {fy}) in a window of {window['Width']} x {window['Height']}")

        # A bare stretch of the face below the screen, at 1x.
        assert Pixels(shot).same(base_pixels, fx + 130, fy + 182, 130, 182, 330, 24), \
            "the face differs from the background image"

        # Right click on the face's own area (below the screen, no control
        # there): the size menu; its second item is "2x size".
        mx, my = fx + 270, fy + 190
        run("xdotool", "mousemove", str(mx), str(my))
        run("xdotool", "click", "3")
        wait_for_screen(os.path.join(out, "window_size_menu.png"),
                        lambda pixels: menu_at(pixels, mx, my, MENU_BACKGROUND),
                        "the size menu's background near the mouse")
        # The first item highlighted.
        run("xdotool", "key", "Down")
        wait_for_screen(os.path.join(out, "window_size_menu_highlight.png"),
                        lambda pixels: menu_at(pixels, mx, my, MENU_HIGHLIGHT, tolerance=2),
                        "the highlighted item near the mouse")
        run("xdotool", "key", "Down", "Return")
        # The window manager keeps the window the size of the screen, so the
        # face itself is looked for, doubled pixel for pixel.
        shot2 = os.path.join(out, "window_2x.png")
        fx2, fy2 = wait_for_screen(shot2, lambda pixels: locate_face(pixels, base_pixels, 2), "the face doubled")
        doubled = Pixels(shot2)
        assert doubled.same(base_pixels, fx2 + 260, fy2 + 364, 130, 182, 660, 48, 2), \
            "the face at 2x differs from the background image doubled"
        print(f"face doubled at ({fx2}, {fy2})")

        close_with_menu_open(app, fx2 + 540, fy2 + 380, "VST3")
        end_host(app)

        app = start_host("LV2")
        find_window()
        fx, fy = wait_for_screen(os.path.join(out, "window_lv2.png"),
                                 lambda pixels: locate_face(pixels, base_pixels), "the LV2's face")
        close_with_menu_open(app, fx + 270, fy + 190, "LV2")
        end_host(app)
    finally:
        for app in apps:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        wm.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""Not a test: a picture of every page of the installer and the uninstaller at 96 and at
144 DPI, for a person to look at. Run by hand, in a Wine prefix of its own:

    xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/windows/installer_pages.py \\
        build/windows/solvaray-host-<version>-win64.exe <folder for the pictures>

Each page is passed with Return (its default button), so the install runs with every box
as it comes ticked and the host it starts is asked to quit by the uninstaller."""
import glob
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("SOLVARAY_WINEPREFIX", os.path.join(tempfile.mkdtemp(prefix="solvaray-pages-"), "wine"))
sys.path.insert(0, os.path.dirname(__file__))
import xwin  # noqa: E402
from wine_prefix import prefix  # noqa: E402

installer = os.path.abspath(sys.argv[1])
out = os.path.abspath(sys.argv[2])
os.makedirs(out, exist_ok=True)
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
wine = [os.path.join(root, "scripts/wine-run.sh")]


def find(title):
    """The installer's window: its title goes on with the page's name (": Installation Folder")."""
    ids = []
    xwin.wait_for(lambda: ids.extend(subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^" + title], capture_output=True, text=True).stdout.split())
        or ids, 30)
    return [int(i) for i in ids]


def pages(program, title, kind, dpi):
    """Starts the program and saves a picture of each page in turn, until its window goes."""
    proc = subprocess.Popen(wine + [program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    page = 0
    while page < 8:
        ids = find(title)
        if not ids:
            break
        page += 1
        g = xwin.settle(ids[0])
        path = os.path.join(out, "%s-%ddpi-page%d.png" % (kind, dpi, page))
        xwin.capture(ids[0]).save_png(path)
        name = subprocess.run(["xdotool", "getwindowname", str(ids[0])], capture_output=True, text=True).stdout.strip()
        print("%s page %d (%s), %dx%d: %s" % (kind, page, name, g[2], g[3], path), flush=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(ids[0]), "key", "Return"])
        # Not a test: the next page is given time to replace this one.
        time.sleep(3)
    proc.wait(timeout=120)


subprocess.run(wine + ["wineboot", "-i"], capture_output=True)
for dpi in (96, 144):
    subprocess.run(wine + ["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                           "/d", str(dpi), "/f"], capture_output=True)
    pages(installer, "Solvaray Host Setup", "setup", dpi)
    found = glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local/Programs/Solvaray Host/uninstall.exe"))
    # The uninstaller runs a copy of itself from the temporary folder.
    pages(found[0], "Solvaray Host Uninstall", "uninstall", dpi)
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix))
subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix))

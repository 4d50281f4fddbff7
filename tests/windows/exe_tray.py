"""The real Windows host under Wine lives in the tray: on a first start the setup wizard
opens; a second start for the same user ends at once; the tray icon's menu opens the
pairing window and the About window, shows and hides the activity console (whose window
cannot take the host down), and Quit ends the process with status 0.

With no tray manager, Wine keeps tray icons in its own "Wine System Tray" window. The
popup menu is driven with the keyboard: each Down moves one item (greyed ones count,
separators do not)."""
import glob
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks  # noqa: E402
import xwin  # noqa: E402
from wine_prefix import first_start, log_text, prefix, start_host  # noqa: E402

exe = sys.argv[1]
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
wine = [os.path.join(root, "scripts/wine-run.sh")]
checks = Checks("exe_tray", "exe tray")
work = tempfile.mkdtemp(prefix="solvaray-tray-")

# Positions in the menu as it shows with no legacy phone and no cast.
MENU = {"pair": 2, "firewall": 6, "activity": 7, "about": 8, "quit": 9}
BACKGROUND = (0x0B, 0x0E, 0x1A)
TEXT = (0xEE, 0xF1, 0xFB)


check = checks.check


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b'{"t":"ping"}\n')
            return s.makefile("rb").readline().strip() == b'{"t":"pong"}'
    except OSError:
        return False


def choose(tray, item):
    """Opens the tray icon's menu and picks the item."""
    xwin.choose_tray_item(tray, MENU[item])


first_start()
host = start_host(exe)
proc, start = host.proc, host.start
try:
    check(host.port == 50808, "the exe starts on port 50808")

    ids = xwin.find("Set up Solvaray Host")
    check(len(ids) == 1, "a first start opens the setup wizard")
    if ids:
        g = xwin.settle(ids[0])
        # 720 x 740, less what the screen cannot hold.
        check(g[2] == 720 and g[3] <= 740, "its client area is 720 wide, at most 740 high (%r)" % (g,))
        pic = xwin.capture(ids[0])
        shot = os.path.join(work, "setup-wizard.png")
        pic.save_png(shot)
        print("screenshot: " + shot)
        check(pic.pixel(2, 2) == BACKGROUND, "the wizard paints its background")
        check(xwin.count(pic, TEXT, 36, 30, 684, 68) > 30, "and its heading")

    trays = xwin.find("Wine System Tray")
    check(len(trays) == 1, "the icon is in the tray")
    tray = trays[0] if trays else None
    if tray:
        xwin.settle(tray)
        check(xwin.tray_icon_drawn(tray), "with our icon drawn in its cell")

    # One host per user: a second start ends at once, the first keeps serving.
    second = subprocess.run(wine + [exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    check(second.returncode == 0, "a second start ends with status 0")
    check("Solvaray Host is already running for this user \u2014 this start ends" in log_text(start),
          "and logs why")
    check(log_text(start).count("Listening on port") == 1, "without listening or advertising")
    check(answers(50808), "the first host still answers")

    if tray:
        choose(tray, "pair")
        check(len(xwin.find("Pair a phone")) == 1, "Pair a phone\u2026 opens the pairing window")
        choose(tray, "about")
        check(len(xwin.find("About Solvaray Host")) == 1, "About Solvaray Host opens the About window")

        title = "Solvaray \u2014 by Kelderan \u00B7 activity"
        choose(tray, "activity")
        consoles = xwin.find(title)
        check(len(consoles) == 1, "Show activity opens the console titled " + title)
        if consoles:
            time.sleep(1.0)
            # What the window's close button sends: the console goes, the host stays.
            xwin.request_close(consoles[0])
            check(xwin.wait_for(lambda: not xwin.find(title, timeout=0), 15), "the console's close button closes it")
            time.sleep(1.0)
            check(proc.poll() is None and answers(50808), "and leaves the host running")
            # The item still reads "Hide activity"; the console is gone, so it shows it again.
            choose(tray, "activity")
            check(len(xwin.find(title)) == 1, "the next click shows the console again")
            time.sleep(1.0)
            choose(tray, "activity")
            check(xwin.wait_for(lambda: not xwin.find(title, timeout=0), 15), "Hide activity removes it")
            time.sleep(1.0)

        # Firewall repair: the question, then the script and an elevated cmd.exe running it.
        def scripts():
            return [p for p in glob.glob(os.path.join(prefix, "drive_c/users/**/solvaray-fix-firewall.cmd"),
                                         recursive=True) if "/Public/" not in p]
        for old in scripts():
            os.remove(old)
        choose(tray, "firewall")
        boxes = xwin.find("Solvaray Host \u2014 repair firewall access")
        check(len(boxes) == 1, "Repair firewall access asks first")
        if boxes:
            xwin.settle(boxes[0])
            # Yes is the default button.
            subprocess.run(["xdotool", "key", "--window", str(boxes[0]), "Return"])
        check(xwin.wait_for(lambda: "firewall repair launched (UAC) for " in log_text(start), 30),
              "Yes launches the repair and logs it")
        written = scripts()
        golden = open(os.path.join(root, "tests/data/solvaray-fix-firewall.cmd"), "rb").read()
        check(len(written) == 1 and open(written[0], "rb").read() == golden,
              "the script on disk is the exact CR LF text")
        consoles = xwin.find("Solvaray Host - repair firewall access", timeout=30)
        check(len(consoles) == 1, "cmd.exe runs it in a window titled by the script")
        if consoles:
            # "Press any key to close this window."
            time.sleep(2.0)
            subprocess.run(["xdotool", "key", "--window", str(consoles[0]), "space"])
            xwin.wait_for(lambda: not xwin.find("Solvaray Host - repair firewall access", timeout=0), 15)

        choose(tray, "quit")
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "Quit ends the process with status 0 (%r)" % (code,))
        check(not answers(50808), "and the port is closed")
finally:
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()

checks.finish()

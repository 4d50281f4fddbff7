"""Time from choosing Quit in the tray menu to the Windows host's process end, under Wine.

Each run starts the exe in the shared prefix (a first start, so the setup wizard is open),
optionally connects a plain phone and sends a re-advertise first, then opens the tray
menu with the keyboard and picks Quit, and measures until the process is gone. Run it in
an X server of its own:

    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/wine_quit.py build/windows/solvaray-host.exe 4

Prints each run's seconds and the median, for three cases: the wizard open; the wizard
open with a phone connected; and after the pairing and About windows were opened and a
re-advertise was chosen just before Quit."""
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "windows"))
import xwin  # noqa: E402
from wine_prefix import first_start, start_host  # noqa: E402

exe = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
MENU = {"pair": 2, "readvertise": 5, "about": 8, "quit": 9}


def choose(tray, item):
    return xwin.choose_tray_item(tray, MENU[item])


def one(case):
    first_start()
    host = start_host(exe)
    proc = host.proc
    phone = None
    try:
        if host.port is None:
            raise SystemExit("the exe did not start")
        xwin.find("Set up Solvaray Host")
        tray = xwin.find("Wine System Tray")[0]
        xwin.settle(tray)
        if case in ("phone", "busy"):
            phone = socket.create_connection(("127.0.0.1", 50808), timeout=10)
            phone.sendall(b'{"t":"ping"}\n')
            phone.makefile("rb").readline()
        if case == "busy":
            choose(tray, "pair")
            xwin.find("Pair a phone")
            choose(tray, "about")
            xwin.find("About Solvaray Host")
            choose(tray, "readvertise")
        t0 = choose(tray, "quit")
        proc.wait(timeout=60)
        if os.environ.get("QUIT_DEBUG"):
            print("quit chosen %d, ended %d" % (t0 * 1000, time.time() * 1000), flush=True)
        return time.time() - t0
    finally:
        if phone:
            phone.close()
        if proc.poll() is None:
            proc.kill()


for case in ("wizard", "phone", "busy"):
    times = [one(case) for _ in range(runs)]
    print("%-7s %s  median %.2f s" % (case, " ".join("%.2f" % t for t in times), statistics.median(times)), flush=True)

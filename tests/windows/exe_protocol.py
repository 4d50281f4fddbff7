"""Runs the real Windows host under Wine and talks to it as a phone over loopback."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, pair_phone  # noqa: E402
from wine_prefix import log_text, start_host  # noqa: E402

exe = sys.argv[1]
phone = sys.argv[2]

work = tempfile.mkdtemp(prefix="solvaray-exe-")
code_file = os.path.join(work, "code.txt")
env = dict(os.environ)
# Wine maps the Unix root to drive Z:.
env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")
checks = Checks("exe_protocol", "exe protocol")
check = checks.check


host = start_host(exe, env=env)
start, port = host.start, host.port
try:
    check(port is not None, "the exe logs its listening line")
    if port is None:
        raise SystemExit(1)

    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    f = s.makefile("rb")

    def send(obj):
        s.sendall((json.dumps(obj) + "\n").encode())

    send({"t": "hello", "v": 2, "name": "Wine Phone"})
    raw = f.readline()
    check(raw.endswith(b"\n") and not raw.endswith(b"\r\n"), "reply ends with a bare line feed")
    hi = json.loads(raw)
    check(hi.get("t") == "hi" and hi.get("v") == 2 and hi.get("os") == "windows"
          and hi.get("cast") == 1 and hi.get("tv") == 1 and hi.get("sv") == 1, "hello gets hi")
    check(isinstance(hi.get("name"), str) and hi["name"] != "", "hi carries the host name")
    check(re.fullmatch(r"[0-9a-f]{32}", hi.get("hid", "")) is not None, "hi carries the host id")
    check(list(json.loads(raw).keys()) == sorted(hi.keys()), "keys in ascending order")

    send({"t": "text", "s": "should not type"})
    send({"t": "ping"})
    check(json.loads(f.readline()) == {"t": "pong"}, "ping gets pong")
    f.close()
    s.shutdown(socket.SHUT_RDWR)
    s.close()

    deadline = time.time() + 10
    text = ""
    while time.time() < deadline:
        text = log_text(start)
        if "Phone disconnected." in text:
            break
        time.sleep(0.1)
    check("Hello from Wine Phone" in text, "hello is logged")
    check("SV1: dropped a message from an unauthenticated connection" in text, "gate drop logged")
    check("Phone disconnected." in text, "disconnect logged")
    check(re.search(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Phone connected: 127\.0\.0\.1:\d+$",
                    text, re.M) is not None, "log line format")
    if check(os.access(phone, os.X_OK), "the native phone is there to pair with the exe (%s)" % phone):
        # Pair the exe with the command-line phone and drive it through an open session:
        # the whole crypto path on Windows. A first pair.begin makes the exe issue a code.
        ident = os.path.join(work, "phone.json")
        addr = f"127.0.0.1:{port}"
        first, code, r = pair_phone(phone, port, code_file, ident, "Wine Test Phone")
        check(first == {"t": "pair.no", "why": "mac"}, "pair.begin without keys is refused")
        check(re.fullmatch(r"[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}", code) is not None,
              "the exe writes its pairing code to the test file")
        check(r.returncode == 0 and "paired with" in r.stdout, "the phone pairs with the exe")
        r = subprocess.run([phone, "send", addr, "--id", ident, '{"t":"ping"}'],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and '{"t":"pong"}' in r.stdout,
              "a sealed ping in an open session gets a sealed pong")
        # The X pointer follows: a normalised placement, then a relative move truncated
        # toward zero (the Xvfb screen is 1280x800).
        r = subprocess.run([phone, "send", addr, "--id", ident,
                            '{"t":"ovl.cursor","x":0.25,"y":0.5}',
                            '{"t":"mm","dx":10.9,"dy":-5.2}', '{"t":"ping"}'],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and '{"t":"pong"}' in r.stdout, "pointer messages are handled")
        loc = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                             text=True, timeout=20).stdout
        check("X=330\n" in loc and "Y=395\n" in loc,
              "ovl.cursor and mm place the X pointer exactly (" + loc.replace("\n", " ") + ")")
        r = subprocess.run([phone, "send", addr, "--id", ident, "--wait", "2.5",
                            '{"t":"vitals.sub"}', '{"t":"open","app":" solvaray-no-such-app "}'],
                           capture_output=True, text=True, timeout=60)
        check('{"app":"solvaray-no-such-app","ok":false,"t":"openresult"}' in r.stdout,
              "an app the shell cannot open gets openresult")
        vit = [json.loads(l) for l in r.stdout.splitlines() if '"t":"vitals"' in l]
        check(len(vit) >= 1 and all(0 <= v["cpu"] <= 100 and 0 < v["ram"] <= 100
                                    and -1 <= v["vol"] <= 100 for v in vit),
              "vitals arrive with figures in range (" + r.stdout.strip().replace("\n", " ") + ")")
        # Casting: the receiver list, a refused Chromecast start, the Miracast start as this
        # system's netsh allows it, and a reachability dial of the exe's own port.
        r = subprocess.run([phone, "send", addr, "--id", ident, "--wait", "2",
                            '{"t":"cast.scan.sub"}',
                            '{"t":"cast.start","rid":"c1","target":{"id":"cast:x","type":"cast"}}',
                            '{"t":"cast.start","rid":"c2","target":{"id":"miracast:wink","type":"miracast"}}',
                            '{"t":"cast.reach","rid":"c3","addr":"127.0.0.1","port":%d}' % port,
                            '{"t":"cast.stop"}', '{"t":"cast.scan.unsub"}'],
                           capture_output=True, text=True, timeout=60)
        got = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{")]
        check(any(m.get("t") == "cast.targets" and isinstance(m.get("items"), list) for m in got),
              "cast.scan.sub gets a target list")
        check(any(m.get("t") == "cast.err" and m.get("rid") == "c1" and m.get("code") == "unsupported"
                  for m in got), "a Chromecast start is refused")
        cap = re.search(r"cast miracast capability: (true|false) \((\w+)\)", log_text(start))
        print("     netsh under Wine: " + (cap.group(0) if cap else "no verdict logged"))
        if cap and cap.group(1) == "true":
            check(any(m.get("t") == "cast.status" and m.get("rid") == "c2" for m in got),
                  "a Miracast start is acknowledged where netsh says yes")
        else:
            check(any(m.get("t") == "cast.err" and m.get("rid") == "c2" and "Miracast" in m.get("msg", "")
                      for m in got), "a Miracast start is refused where netsh says no (never a false start)")
        check({"t": "cast.reach.res", "rid": "c3", "ok": True} in got, "cast.reach of a listening port is ok")
        text = log_text(start)
        check("vitals subscribed" in text and "open app" in text, "vitals and open are logged")
        # The move's injection time may fall into the next second's line, which then is
        # not written: only the gap is certain.
        check(re.search(r" JITTER n=1/s gap avg=[0-9.]+ms max=[0-9.]+ms inject", text) is not None,
              "input timing is logged")
        check("SV1: paired with Wine Test Phone (cli)" in text, "pairing is logged")
        check("SV1: session open with Wine Test Phone" in text, "the session is logged")
        check("SV1 self-test passed" in text, "the self-test passes on Windows")
finally:
    host.stop(timeout=10)

checks.finish()

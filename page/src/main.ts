// The page: which view shows, pairing, the session and its reconnection, the tabs and the
// settings. The link itself (socket, keys, frames) runs in worker.js.
import { checkCode, groupCode } from "./code";
import {
  Keeper, cleanName, defaultName, deviceWord, loadSettings, newIdentity, saveSettings, type KeyValueStore,
} from "./identity";
import { ModifierLatch } from "./keyboard";
import type { LinkCommand, LinkEvent, PairedHost, PhoneIdentity } from "./linkproto";
import { str, type Msg } from "./wire";
import { castScreen } from "./ui/castScreen";
import { clipboardScreen } from "./ui/clipboardScreen";
import { byId, setStatus } from "./ui/dom";
import { keyboardScreen, showLatches } from "./ui/keyboardScreen";
import { mediaScreen } from "./ui/mediaScreen";
import { presenterScreen } from "./ui/presenterScreen";
import type { Remote, Screen } from "./ui/remote";
import { screenScreen } from "./ui/screenScreen";
import { touchpadScreen } from "./ui/touchpadScreen";

const CODE_LIFETIME_S = 600;
const MAX_CODE_FAILURES = 3;
const BACKOFF_MS = [1000, 2000, 4000, 8000, 10000];

type View = "welcome" | "code" | "connecting" | "remote";

function storage(): KeyValueStore {
  try {
    const s = window.localStorage;
    s.setItem("solvaray.probe", "1");
    s.removeItem("solvaray.probe");
    return s;
  } catch {
    // Private modes without storage: the phone is remembered until the page closes.
    const m = new Map<string, string>();
    return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
  }
}

class App {
  private readonly store = storage();
  private readonly keeper = new Keeper(this.store);
  private readonly settings = loadSettings(this.store);
  private readonly latch = new ModifierLatch();
  private identity: PhoneIdentity | null = this.keeper.identity();
  private host: PairedHost | null = this.keeper.host();
  private worker: Worker | null = null;
  private view: View = "welcome";
  private linkUp = false;       // socket connected
  private open = false;         // session open
  private connecting = false;
  private pairWhenUp = false;
  private attempt = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryAt = 0;
  private countdown: ReturnType<typeof setInterval> | null = null;
  private codeFailures = 0;
  private codeExpiresAt = 0;
  private rearming = false;
  private screens: Screen[] = [];
  private current: Screen | null = null;
  private readonly url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws";

  start(): void {
    byId("welcome-address").textContent = location.host;
    byId("settings-address").textContent = location.host;
    const word = deviceWord(navigator.userAgent, navigator.maxTouchPoints || 0);
    for (const e of Array.from(document.querySelectorAll(".device-word"))) e.textContent = word;
    const nameField = byId<HTMLInputElement>("phone-name");
    nameField.value = this.identity?.name || defaultName(navigator.userAgent, navigator.maxTouchPoints || 0);

    try {
      this.worker = new Worker("worker.js");
    } catch {
      this.worker = null;
    }
    if (!this.worker) {
      setStatus(byId("welcome-status"), "This browser cannot run the remote (no workers).", "error");
      return;
    }
    this.worker.onmessage = (e: MessageEvent<LinkEvent>) => this.onEvent(e.data);

    this.wirePairing();
    this.wireSettings();
    this.buildScreens();
    byId("banner-retry").addEventListener("click", () => this.reconnectNow());
    byId("connect-retry").addEventListener("click", () => this.reconnectNow());
    byId("pair-again").addEventListener("click", () => this.pairAgain());
    window.addEventListener("online", () => this.reconnectNow());
    document.addEventListener("visibilitychange", () => this.onVisibility());

    if (this.identity && this.host) this.showConnecting(`Connecting to ${this.host.name || "the PC"}…`);
    else this.showView("welcome");
    this.connect();
  }

  // --- Link.

  private post(cmd: LinkCommand): void {
    this.worker?.postMessage(cmd);
  }

  private connect(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.connecting = true;
    this.setDot("connecting");
    this.post({ op: "connect", url: this.url, identity: this.identity, host: this.identity ? this.host : null });
  }

  private reconnectNow(): void {
    if (this.linkUp || this.connecting) return;
    this.attempt = 0;
    this.connect();
  }

  private scheduleReconnect(): void {
    if (this.retryTimer) return;
    const delay = BACKOFF_MS[Math.min(this.attempt, BACKOFF_MS.length - 1)];
    this.attempt++;
    this.retryAt = Date.now() + delay;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
    this.tickRetry();
  }

  private tickRetry(): void {
    const secs = Math.max(Math.ceil((this.retryAt - Date.now()) / 1000), 0);
    const when = secs > 0 ? `Trying again in ${secs} s.` : "Trying again…";
    const name = this.host?.name || "the PC";
    if (this.view === "remote") {
      byId("banner-text").textContent = `Connection to ${name} lost. ${when}`;
      byId("banner").hidden = false;
    } else if (this.view === "connecting") {
      setStatus(byId("connecting-status"), `Can't reach ${name}. ${when}`, "error");
      byId("connect-retry").hidden = false;
    } else if (this.view === "welcome" && !this.linkUp) {
      setStatus(byId("welcome-status"), `Can't reach the PC at ${location.host}. ${when}`, "error");
    }
    if (this.retryTimer && secs > 0) setTimeout(() => this.tickRetry(), 1000);
  }

  private onEvent(e: LinkEvent): void {
    switch (e.ev) {
      case "connected":
        this.linkUp = true;
        this.connecting = false;
        this.attempt = 0;
        this.setDot(this.host ? "connecting" : "up");
        if (this.view === "welcome") setStatus(byId("welcome-status"), "The PC is there. Pair to start.", "ok");
        if (this.view === "connecting") setStatus(byId("connecting-status"), "Opening a sealed session…");
        if (this.pairWhenUp) {
          this.pairWhenUp = false;
          this.beginPairing();
        }
        break;
      case "pairHi":
        this.onPairHi(e.hostName);
        break;
      case "pairNo":
        this.onPairNo(e.step, e.why);
        break;
      case "paired":
        this.host = e.host;
        this.keeper.saveHost(e.host);
        this.stopCountdown();
        this.showConnecting(`Paired with ${e.host.name || "the PC"}. Opening a session…`);
        break;
      case "sessionNo":
        this.onSessionNo(e.why);
        break;
      case "open":
        this.onOpen(e.hi);
        break;
      case "msg":
        this.onMessage(e.msg);
        break;
      case "frame":
        this.screenView?.frame(e);
        break;
      case "closed":
        this.onClosed(e.reason);
        break;
    }
  }

  // --- Pairing.

  private wirePairing(): void {
    const word = deviceWord(navigator.userAgent, navigator.maxTouchPoints || 0);
    for (const e of Array.from(document.querySelectorAll(".device-word"))) e.textContent = word;
    const nameField = byId<HTMLInputElement>("phone-name");
    byId("pair-start").addEventListener("click", () => this.startPairing());
    nameField.addEventListener("keydown", (e) => {
      if (e.key === "Enter") this.startPairing();
    });

    const code = byId<HTMLInputElement>("pair-code");
    const confirm = byId<HTMLButtonElement>("pair-confirm");
    code.addEventListener("input", () => {
      // Shown in the PC's grouping as it is typed; case, spaces and hyphens forgiven.
      const grouped = groupCode(code.value);
      if (code.value !== grouped) {
        code.value = grouped;
        code.setSelectionRange(grouped.length, grouped.length);
      }
      const c = checkCode(code.value);
      confirm.disabled = !c.ok;
      if (!c.ok && c.why === "symbol") setStatus(byId("code-status"), "Codes have no letter U: check that symbol.", "error");
      else if (byId("code-status").dataset.tone === "error" && !this.codeExpired()) setStatus(byId("code-status"), "");
    });
    code.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !confirm.disabled) this.confirmCode();
    });
    confirm.addEventListener("click", () => this.confirmCode());
    byId("pair-new-code").addEventListener("click", () => {
      this.codeFailures = 0;
      this.beginPairing();
    });
    byId("pair-cancel").addEventListener("click", () => {
      this.post({ op: "pairCancel" });
      this.stopCountdown();
      this.showView("welcome");
      setStatus(byId("welcome-status"), "Pairing cancelled.");
    });
  }

  private startPairing(): void {
    const name = cleanName(byId<HTMLInputElement>("phone-name").value) ||
      defaultName(navigator.userAgent, navigator.maxTouchPoints || 0);
    byId<HTMLInputElement>("phone-name").value = name;
    if (!this.identity) {
      this.identity = newIdentity(name);
      this.keeper.saveIdentity(this.identity);
    } else if (this.identity.name !== name) {
      this.identity = { ...this.identity, name };
      this.keeper.saveIdentity(this.identity);
    }
    if (!this.linkUp) {
      this.pairWhenUp = true;
      this.reconnectNow();
      setStatus(byId("welcome-status"), "Connecting…");
      return;
    }
    this.codeFailures = 0;
    this.beginPairing();
  }

  private beginPairing(): void {
    this.post({ op: "pairBegin", identity: this.identity! });
    if (this.view === "welcome") setStatus(byId("welcome-status"), "Asking the PC to show a code…");
  }

  private onPairHi(hostName: string): void {
    const code = byId<HTMLInputElement>("pair-code");
    byId("code-pc-name").textContent = hostName || "the PC";
    byId("pc-name").textContent = hostName || "Solvaray";
    if (this.rearming) {
      // After a wrong code the PC still shows the same one: the clock goes on.
      this.rearming = false;
    } else {
      this.codeExpiresAt = Date.now() + CODE_LIFETIME_S * 1000;
      code.value = "";
      setStatus(byId("code-status"), "");
      byId<HTMLButtonElement>("pair-confirm").disabled = true;
    }
    byId("pair-new-code").hidden = true;
    code.disabled = false;
    this.showView("code");
    this.startCountdown();
    code.focus();
  }

  private confirmCode(): void {
    const c = checkCode(byId<HTMLInputElement>("pair-code").value);
    if (!c.ok || this.codeExpired()) return;
    byId<HTMLButtonElement>("pair-confirm").disabled = true;
    setStatus(byId("code-status"), "Checking the code…");
    this.post({ op: "pairConf", code: c.code });
  }

  private onPairNo(step: "begin" | "conf", why: string): void {
    const name = byId("code-pc-name").textContent || "The PC";
    if (step === "conf" && why === "mac") {
      this.codeFailures++;
      const code = byId<HTMLInputElement>("pair-code");
      if (this.codeFailures >= MAX_CODE_FAILURES) {
        // The PC retires a code after three wrong tries.
        this.stopCountdown();
        setStatus(byId("code-status"), "Wrong code three times: the PC has stopped accepting it. Get a new code.", "error");
        code.disabled = true;
        byId("pair-new-code").hidden = false;
        return;
      }
      setStatus(byId("code-status"),
        `That is not the code on ${name}. Check it and try again (${MAX_CODE_FAILURES - this.codeFailures} tries left).`, "error");
      code.select();
      byId<HTMLButtonElement>("pair-confirm").disabled = !checkCode(code.value).ok;
      // The PC needs a fresh start for each try; it keeps showing the same code.
      this.rearming = true;
      this.post({ op: "pairBegin", identity: this.identity! });
      return;
    }
    if (step === "conf" && why === "code") {
      setStatus(byId("code-status"), "The code has twelve letters and digits.", "error");
      return;
    }
    this.rearming = false;
    this.stopCountdown();
    const text =
      why === "nocode" ? "The PC could not show a code. Try again." :
      why === "busy" ? "The PC refused: this connection is busy. Try again." :
      why === "hostproof" ? "The PC could not prove it knows the code. Pairing stopped: check you typed the code of this PC." :
      "The PC refused to pair. Try again.";
    this.showView("welcome");
    setStatus(byId("welcome-status"), text, "error");
  }

  private codeExpired(): boolean {
    return this.view === "code" && this.codeExpiresAt > 0 && Date.now() > this.codeExpiresAt;
  }

  private startCountdown(): void {
    this.stopCountdown();
    const tick = () => {
      const left = Math.ceil((this.codeExpiresAt - Date.now()) / 1000);
      const expiry = byId("code-expiry");
      if (left > 0) {
        expiry.textContent = `The code is valid for about ${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")} more.`;
        return;
      }
      this.stopCountdown();
      expiry.textContent = "";
      setStatus(byId("code-status"), "The code has expired. Get a new code.", "error");
      byId<HTMLInputElement>("pair-code").disabled = true;
      byId<HTMLButtonElement>("pair-confirm").disabled = true;
      byId("pair-new-code").hidden = false;
    };
    tick();
    this.countdown = setInterval(tick, 1000);
  }

  private stopCountdown(): void {
    if (this.countdown) clearInterval(this.countdown);
    this.countdown = null;
  }

  // --- Session.

  private onSessionNo(why: string): void {
    const name = this.host?.name || "The PC";
    if (why === "unknown" || why === "otherhost") {
      // The PC no longer lists this phone (or another PC answers here): pair again.
      this.host = null;
      this.keeper.dropHost();
      this.showView("welcome");
      setStatus(byId("welcome-status"), why === "unknown"
        ? `${name} refused: it no longer knows this phone. Pair again.`
        : "A different PC answers at this address. Pair with it to use it.", "error");
      this.setDot("up");
      return;
    }
    this.showConnecting(`${name} refused the session.`);
    setStatus(byId("connecting-status"), `${name} refused the session (${why}).`, "error");
    byId("connect-retry").hidden = true;
    byId("pair-again").hidden = false;
  }

  private pairAgain(): void {
    this.host = null;
    this.keeper.dropHost();
    this.post({ op: "close" });
    this.showView("welcome");
    this.connect();
  }

  private onOpen(hi: Msg): void {
    this.open = true;
    this.attempt = 0;
    if (this.host && str(hi, "name") && str(hi, "name") !== this.host.name) {
      this.host = { ...this.host, name: str(hi, "name") };
      this.keeper.saveHost(this.host);
    }
    byId("pc-name").textContent = this.host?.name || "Solvaray";
    this.setDot("up");
    byId("banner").hidden = true;
    byId("tab-screen").hidden = hi.tv !== 1;
    byId("tab-cast").hidden = hi.cast !== 1;
    this.showView("remote");
    // The PC let every latched key go when the last connection ended: put them back.
    this.remote.sendAll(this.latch.restore());
    for (const s of this.screens) s.opened?.();
    const want = this.screens.find((s) => s.name === this.settings.tab && !byId("tab-" + s.name).hidden) ?? this.screens[0];
    this.select(want, true);
  }

  private onClosed(reason: string): void {
    const wasOpen = this.open;
    this.open = false;
    this.linkUp = false;
    this.connecting = false;
    this.setDot("down");
    if (wasOpen) this.current?.hide();
    if (reason === "closed" || reason === "replaced") return;
    if (reason === "identity") {
      // A damaged stored identity: start over as a new phone.
      this.keeper.forget();
      this.identity = null;
      this.host = null;
      this.showView("welcome");
    }
    if (this.view === "code") {
      this.stopCountdown();
      this.showView("welcome");
      setStatus(byId("welcome-status"), "The connection was lost while pairing. Try again.", "error");
    }
    showLatches(this.remote);
    this.scheduleReconnect();
  }

  private onVisibility(): void {
    if (!this.open || !this.current) {
      if (document.visibilityState === "visible") this.reconnectNow();
      return;
    }
    // Hidden, the page shows nothing: the PC need not send it pictures or vitals.
    if (document.visibilityState === "hidden") this.current.hide();
    else this.current.show();
  }

  private onMessage(m: Msg): void {
    for (const s of this.screens) if (s.message?.(m)) return;
  }

  // --- Screens and tabs.

  private screenView: ReturnType<typeof screenScreen> | null = null;

  private readonly remote: Remote = {
    send: (m) => {
      if (this.open) this.post({ op: "send", msg: m });
    },
    sendAll: (ms) => {
      for (const m of ms) this.remote.send(m);
    },
    get isOpen() {
      return app.open;
    },
    settings: this.settings,
    saveSettings: () => saveSettings(this.store, this.settings),
    latch: this.latch,
    latchUsed: () => {
      this.remote.sendAll(this.latch.used());
      showLatches(this.remote);
    },
    latchChanged: () => showLatches(this.remote),
  };

  private buildScreens(): void {
    const r = this.remote;
    this.screenView = screenScreen(r);
    this.screens = [touchpadScreen(r), keyboardScreen(r), mediaScreen(r), presenterScreen(r), this.screenView,
      clipboardScreen(r), castScreen(r)];
    for (const s of this.screens) {
      const tab = byId("tab-" + s.name);
      tab.addEventListener("click", () => this.select(s, false));
      tab.addEventListener("keydown", (e) => this.tabKeys(e));
    }
    showLatches(r);
  }

  private tabKeys(e: KeyboardEvent): void {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft" && e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const visible = this.screens.filter((s) => !byId("tab-" + s.name).hidden);
    const i = visible.indexOf(this.current!);
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : -1;
    const next = visible[(i + step + visible.length) % visible.length];
    this.select(next, false);
    byId("tab-" + next.name).focus();
    e.preventDefault();
  }

  private select(s: Screen, reopened: boolean): void {
    if (this.current === s && !reopened) return;
    if (this.current && this.current !== s) this.current.hide();
    this.current = s;
    for (const o of this.screens) {
      const on = o === s;
      byId("screen-" + o.name).hidden = !on;
      const tab = byId("tab-" + o.name);
      tab.setAttribute("aria-selected", String(on));
      tab.tabIndex = on ? 0 : -1;
    }
    this.settings.tab = s.name;
    this.remote.saveSettings();
    if (this.open && document.visibilityState !== "hidden") s.show();
  }

  // --- Views, header, settings.

  private showView(v: View): void {
    this.view = v;
    byId("app").dataset.view = v;
    byId("view-welcome").hidden = v !== "welcome";
    byId("view-code").hidden = v !== "code";
    byId("view-connecting").hidden = v !== "connecting";
    byId("view-remote").hidden = v !== "remote";
    byId("tabs").hidden = v !== "remote";
    if (v !== "remote") byId("banner").hidden = true;
    if (v === "welcome") {
      byId("pc-name").textContent = "Solvaray";
      byId<HTMLInputElement>("phone-name").value = this.identity?.name || byId<HTMLInputElement>("phone-name").value;
    }
  }

  private showConnecting(title: string): void {
    byId("connecting-title").textContent = title;
    setStatus(byId("connecting-status"), "");
    byId("connect-retry").hidden = true;
    byId("pair-again").hidden = true;
    byId("pc-name").textContent = this.host?.name || "Solvaray";
    this.showView("connecting");
  }

  private setDot(state: "up" | "down" | "connecting"): void {
    const dot = byId("status-dot");
    dot.dataset.state = state;
    dot.setAttribute("aria-label", state === "up" ? "Connected" : state === "connecting" ? "Connecting" : "Not connected");
  }

  private wireSettings(): void {
    const sheet = byId("settings");
    const name = byId<HTMLInputElement>("settings-name");
    const speed = byId<HTMLInputElement>("settings-sensitivity");
    const speedValue = byId("settings-sensitivity-value");
    const natural = byId<HTMLInputElement>("settings-natural");
    const forget = byId("forget-pc");
    let forgetArmed = false;

    const close = () => {
      const n = cleanName(name.value);
      if (n && this.identity && n !== this.identity.name) {
        this.identity = { ...this.identity, name: n };
        this.keeper.saveIdentity(this.identity);
      }
      sheet.hidden = true;
      byId("menu-button").focus();
    };
    byId("menu-button").addEventListener("click", () => {
      name.value = this.identity?.name || byId<HTMLInputElement>("phone-name").value;
      speed.value = String(this.settings.sensitivity);
      speedValue.textContent = "×" + this.settings.sensitivity;
      natural.checked = this.settings.natural;
      forgetArmed = false;
      forget.textContent = "Forget this PC";
      forget.hidden = !this.identity;
      sheet.hidden = false;
      byId("settings-close").focus();
    });
    speed.addEventListener("input", () => {
      this.settings.sensitivity = Number(speed.value);
      speedValue.textContent = "×" + this.settings.sensitivity;
      this.remote.saveSettings();
    });
    natural.addEventListener("change", () => {
      this.settings.natural = natural.checked;
      this.remote.saveSettings();
    });
    byId("settings-close").addEventListener("click", close);
    sheet.addEventListener("keydown", (e) => {
      if (e.key === "Escape") close();
    });
    sheet.addEventListener("click", (e) => {
      if (e.target === sheet) close();
    });
    forget.addEventListener("click", () => {
      if (!forgetArmed) {
        forgetArmed = true;
        forget.textContent = "Tap again to forget this PC";
        return;
      }
      this.forgetPc();
      sheet.hidden = true;
    });
  }

  // Removes the phone's identity and pairing from this browser; the PC keeps its record
  // until someone removes it there.
  private forgetPc(): void {
    this.post({ op: "close" });
    this.current?.hide();
    this.open = false;
    this.linkUp = false;
    this.keeper.forget();
    this.identity = null;
    this.host = null;
    this.latch.forget();
    showLatches(this.remote);
    byId<HTMLInputElement>("phone-name").value = defaultName(navigator.userAgent, navigator.maxTouchPoints || 0);
    this.showView("welcome");
    setStatus(byId("welcome-status"), "This phone forgot the PC. Remove it from the PC's paired phones too.", "ok");
    this.attempt = 0;
    this.connect();
  }
}

const app = new App();
app.start();

// The clipboard, cast and vitals screens' state, as the host's replies change it.
import { castScanSub, castStart, castStop, clipGet, clipSet, CLIP_MAX_BYTES, type CastTarget } from "./messages";
import { num, str, type Msg } from "./wire";

// --- Clipboard.

export class ClipboardModel {
  private nextId = 1;
  private waiting = 0;

  // Texts over the host's limit would be dropped there without a word: refuse them here.
  send(s: string): { msg: Msg } | { error: "toolarge" } {
    if (new TextEncoder().encode(s).length > CLIP_MAX_BYTES) return { error: "toolarge" };
    return { msg: clipSet(s) };
  }

  fetch(): Msg {
    this.waiting = this.nextId++;
    return clipGet(this.waiting);
  }

  // A "clip" reply: the text, or why there is none; null when it answers an older request.
  reply(m: Msg): { text: string } | { error: string } | null {
    if (m.t !== "clip" || m.id !== this.waiting) return null;
    this.waiting = 0;
    if (typeof m.s === "string") return { text: m.s };
    return { error: str(m, "err") || "empty" };
  }
}

// --- Cast.

export interface CastSession {
  sid: string;
  state: string;   // "starting", "casting", "stopped"
  stage: string;
  target: string;  // display name
  reason: string;
}

export class CastModel {
  targets: CastTarget[] = [];
  session: CastSession | null = null;
  notice = "";     // the last refusal or guidance from the host
  private nextRid = 1;
  private pendingRid = "";
  private startedName = "";

  subscribe(): Msg {
    return castScanSub();
  }

  start(target: CastTarget): Msg {
    this.pendingRid = "r" + this.nextRid++;
    this.startedName = target.name;
    this.notice = "";
    return castStart(target, this.pendingRid);
  }

  stop(): Msg | null {
    if (!this.session || this.session.state === "stopped") return null;
    return castStop(this.session.sid);
  }

  // Applies a host message; true when it was about casting.
  apply(m: Msg): boolean {
    switch (m.t) {
      case "cast.targets": {
        const items = Array.isArray(m.items) ? m.items : [];
        this.targets = items
          .filter((i): i is Record<string, unknown> => !!i && typeof i === "object")
          .map((i) => {
            const t: CastTarget = { id: String(i.id ?? ""), name: String(i.name ?? ""), type: String(i.type ?? "") };
            if (typeof i.addr === "string") t.addr = i.addr;
            if (typeof i.port === "number") t.port = i.port;
            if (i.stale === true) t.stale = true;
            return t;
          })
          .filter((t) => t.id);
        return true;
      }
      case "cast.status": {
        const sid = str(m, "sid");
        const prev = this.session && this.session.sid === sid ? this.session : null;
        const target = typeof m.target === "string" ? m.target : prev?.target ?? this.startedName;
        this.session = { sid, state: str(m, "state"), stage: str(m, "stage"), target, reason: str(m, "reason") };
        if (str(m, "rid") === this.pendingRid) this.pendingRid = "";
        return true;
      }
      case "cast.state": {
        const t = m.target && typeof m.target === "object" ? (m.target as Record<string, unknown>) : {};
        this.session = { sid: str(m, "sid"), state: str(m, "state"), stage: "",
          target: typeof t.name === "string" ? t.name : "", reason: "" };
        return true;
      }
      case "cast.err":
        this.notice = str(m, "msg");
        return true;
      default:
        return false;
    }
  }

  describe(): string {
    const s = this.session;
    if (!s) return "";
    if (s.state === "stopped") return "Casting stopped.";
    if (s.state === "casting") return `Casting to ${s.target || "the TV"}.`;
    if (s.stage === "guided") return "Pick your TV in the Connect panel on the PC.";
    return "Starting the cast…";
  }
}

// --- Vitals.

export interface Vitals {
  cpu: number;
  ram: number;
  vol: number; // -1 when the PC cannot read it
}

export function readVitals(m: Msg): Vitals | null {
  if (m.t !== "vitals") return null;
  return { cpu: num(m, "cpu"), ram: num(m, "ram"), vol: typeof m.vol === "number" ? m.vol : -1 };
}

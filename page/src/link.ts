// The phone's end of one connection: the socket, the two SV1 handshakes and the sealed lines.
// It runs in the page's worker (or anywhere a WebSocket-like object can be made) and talks to
// the page only through commands and events, so the keys never reach the page's main thread.
//
//   pairing:  pair.begin {dev, spk, epk, name, plat}  ->  pair.hi {sv, hid, spk, epk, name, os}
//             pair.conf {mac = mac_p}                  ->  pair.ok {mac = mac_h}    (or pair.no {why})
//   session:  hello {v, name, sv, tag, n, epk}         ->  hi {..., sv, hid, n, epk} (or sv.no {why})
//             sv.conf {mac = mac_p}                    ->  sv.ok {mac = mac_h}, never sealed
//             then every line both ways is sealed, both counters starting at 0.
import { b64decode, b64encode, fromUtf8, utf8, wipe } from "./bytes";
import type { LinkCommand, LinkEvent, PairedHost, PhoneIdentity } from "./linkproto";
import {
  COUNTER_LIMIT, PREFIX_C2H, PREFIX_H2C, Sv1Error, sv1CodeBytes, sv1ConstantTimeEqual,
  sv1DeviceTag, sv1ECDH, sv1GenerateKey, sv1IsValidScalar, sv1Open, sv1Pairing, sv1ParsePublic,
  sv1RandomBytes, sv1Seal, sv1Session, sv1SpkiOf,
} from "./sv1";
import { decodeMsg, encodeMsg, str, type Msg } from "./wire";

export const PROTOCOL_VERSION = 2;
const NONCE_BYTES = 16;

export interface SocketLike {
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface LinkOptions {
  socket: (url: string) => SocketLike;
  emit: (e: LinkEvent) => void;
  // Screen frames go here instead of to emit, so the caller can decode them its own way.
  onFrame?: (m: Msg) => void;
  // While a session is open: a ping this often, and the socket given up when nothing at all
  // arrived for two and a half periods. 0 turns both off.
  keepaliveMs?: number;
  // Fresh ephemeral scalars and session nonces; the tests replay the vector document's.
  ephemeral?: () => Uint8Array;
  nonce?: () => Uint8Array;
}

type Phase =
  | "closed" | "connecting" | "idle"
  | "pairBegun" | "pairHi" | "pairConf"
  | "helloSent" | "svConf" | "open";

interface PairingState {
  eph: Uint8Array;
  epk: Uint8Array;
  name: string;
  hid: string;
  hostName: string;
  hostSpk: Uint8Array;
  hostEpk: Uint8Array;
}

interface SessionState {
  eph: Uint8Array;
  epk: Uint8Array;
  nonce: Uint8Array;
  keys?: { macP: Uint8Array; macH: Uint8Array; out: Uint8Array; in: Uint8Array };
  hi?: Msg;
}

export class Link {
  private phase: Phase = "closed";
  private sock: SocketLike | null = null;
  private identity: PhoneIdentity | null = null;
  private scalar: Uint8Array | null = null;
  private spk: Uint8Array | null = null;
  private host: PairedHost | null = null;
  private pairing: PairingState | null = null;
  private session: SessionState | null = null;
  private keyOut: Uint8Array | null = null;
  private keyIn: Uint8Array | null = null;
  private counterOut = 0;
  private counterIn = 0;
  private wasOpen = false;
  private keepalive: ReturnType<typeof setInterval> | null = null;
  private lastHeard = 0;
  private expectedHostMac: Uint8Array | null = null;

  constructor(private readonly opts: LinkOptions) {}

  get state(): string {
    return this.phase;
  }

  handle(cmd: LinkCommand): void {
    switch (cmd.op) {
      case "connect":
        this.connect(cmd.url, cmd.identity, cmd.host);
        break;
      case "pairBegin":
        this.pairBegin(cmd.identity);
        break;
      case "pairConf":
        this.pairConf(cmd.code);
        break;
      case "pairCancel":
        if (this.phase === "pairBegun" || this.phase === "pairHi") {
          this.sendPlain({ t: "pair.cancel" });
          this.dropPairing();
          this.phase = "idle";
        }
        break;
      case "send":
        this.send(cmd.msg);
        break;
      case "close":
        this.shutDown("closed", false);
        break;
    }
  }

  // --- Connection.

  // Takes the phone's identity; false when its key is unusable.
  private adopt(identity: PhoneIdentity): boolean {
    const scalar = b64decode(identity.key);
    if (!scalar || !sv1IsValidScalar(scalar)) return false;
    wipe(this.scalar);
    this.identity = identity;
    this.scalar = scalar;
    this.spk = sv1SpkiOf(scalar);
    return true;
  }

  private connect(url: string, identity: PhoneIdentity | null, host: PairedHost | null): void {
    this.shutDown("replaced", false);
    this.identity = null;
    if (identity && !this.adopt(identity)) {
      this.opts.emit({ ev: "closed", wasOpen: false, reason: "identity" });
      return;
    }
    this.host = identity ? host : null;
    this.wasOpen = false;
    this.phase = "connecting";
    let sock: SocketLike;
    try {
      sock = this.opts.socket(url);
    } catch {
      this.phase = "closed";
      this.opts.emit({ ev: "closed", wasOpen: false, reason: "unreachable" });
      return;
    }
    this.sock = sock;
    sock.onopen = () => {
      if (this.sock !== sock) return;
      this.phase = "idle";
      this.opts.emit({ ev: "connected" });
      if (this.host) this.beginSession();
    };
    sock.onmessage = (e) => {
      if (this.sock !== sock) return;
      if (typeof e.data === "string") this.receive(e.data);
    };
    sock.onclose = () => {
      if (this.sock !== sock) return;
      this.shutDown(this.wasOpen ? "lost" : "unreachable", true);
    };
    sock.onerror = () => {};
  }

  private shutDown(reason: string, announce: boolean): void {
    const wasLive = this.phase !== "closed";
    const sock = this.sock;
    this.sock = null;
    this.phase = "closed";
    this.stopKeepalive();
    this.dropPairing();
    this.dropSession();
    wipe(this.keyOut);
    wipe(this.keyIn);
    this.keyOut = this.keyIn = null;
    if (sock) {
      sock.onopen = sock.onmessage = sock.onclose = sock.onerror = null;
      try {
        sock.close(1000);
      } catch {
        // already closing
      }
    }
    if (wasLive && (announce || reason === "closed"))
      this.opts.emit({ ev: "closed", wasOpen: this.wasOpen, reason });
  }

  private sendPlain(m: Msg): void {
    this.sock?.send(encodeMsg(m));
  }

  private send(m: Msg): void {
    if (this.phase !== "open" || !this.keyOut || !this.sock) return;
    if (this.counterOut >= COUNTER_LIMIT) {
      // A fresh session gives fresh counters; the page reconnects on its own.
      this.shutDown("exhausted", true);
      return;
    }
    const sealed = sv1Seal(utf8(encodeMsg(m)), this.keyOut, PREFIX_C2H, this.counterOut);
    this.counterOut++;
    this.sock.send(b64encode(sealed));
  }

  private receive(line: string): void {
    this.lastHeard = Date.now();
    if (this.phase === "open") {
      const sealed = b64decode(line);
      let text: string;
      try {
        if (!sealed || this.counterIn >= COUNTER_LIMIT || !this.keyIn) throw new Sv1Error("sv1: decrypt failed");
        text = fromUtf8(sv1Open(sealed, this.keyIn, PREFIX_H2C, this.counterIn));
      } catch {
        // Nothing after a line that does not open can be trusted or even counted.
        this.shutDown("decrypt", true);
        return;
      }
      this.counterIn++;
      const m = decodeMsg(text);
      if (!m || m.t === "pong") return;
      if (m.t === "tv.frame" && this.opts.onFrame) this.opts.onFrame(m);
      else this.opts.emit({ ev: "msg", msg: m });
      return;
    }
    const m = decodeMsg(line);
    if (!m) return;
    switch (this.phase) {
      case "pairBegun":
        if (m.t === "pair.hi") this.onPairHi(m);
        else if (m.t === "pair.no") this.onPairNo("begin", str(m, "why"));
        break;
      case "pairConf":
        if (m.t === "pair.ok") this.onPairOk(m);
        else if (m.t === "pair.no") this.onPairNo("conf", str(m, "why"));
        break;
      case "helloSent":
        if (m.t === "hi") this.onHi(m);
        else if (m.t === "sv.no") this.onSessionNo(str(m, "why"));
        break;
      case "svConf":
        if (m.t === "sv.ok") this.onSvOk(m);
        else if (m.t === "sv.no") this.onSessionNo(str(m, "why"));
        break;
      default:
        break;
    }
  }

  // --- Pairing.

  private pairBegin(identity: PhoneIdentity): void {
    if (this.phase !== "idle" && this.phase !== "pairHi") return;
    if (!this.adopt(identity)) {
      this.opts.emit({ ev: "pairNo", step: "begin", why: "identity" });
      return;
    }
    const id = identity;
    const name = id.name;
    this.dropPairing();
    // pair.begin: who the phone is, its static key and a fresh ephemeral key.
    const eph = this.newEphemeral();
    const epk = sv1SpkiOf(eph);
    this.pairing = { eph, epk, name, hid: "", hostName: "", hostSpk: new Uint8Array(0),
      hostEpk: new Uint8Array(0) };
    this.phase = "pairBegun";
    this.sendPlain({ t: "pair.begin", dev: id.dev, spk: b64encode(this.spk!), epk: b64encode(epk),
      name, plat: id.plat });
  }

  private onPairHi(m: Msg): void {
    const p = this.pairing!;
    // pair.hi: the host's id, static key, ephemeral key and name enter the transcript.
    const hid = str(m, "hid");
    const hostSpk = b64decode(str(m, "spk"));
    const hostEpk = b64decode(str(m, "epk"));
    try {
      if (!hid || !hostSpk || !hostEpk) throw new Sv1Error("badreply");
      sv1ParsePublic(hostSpk);
      sv1ParsePublic(hostEpk);
    } catch {
      this.dropPairing();
      this.phase = "idle";
      this.opts.emit({ ev: "pairNo", step: "begin", why: "badreply" });
      return;
    }
    p.hid = hid;
    p.hostName = str(m, "name");
    p.hostSpk = hostSpk;
    p.hostEpk = hostEpk;
    this.phase = "pairHi";
    this.opts.emit({ ev: "pairHi", hostName: p.hostName, hid });
  }

  private pairConf(code: string): void {
    if (this.phase !== "pairHi" || !this.pairing) return;
    const p = this.pairing;
    let proofs;
    try {
      const code8 = sv1CodeBytes(code);
      // Z = ECDH(phone ephemeral, host ephemeral); the typed code enters the extraction.
      const z = sv1ECDH(p.eph, sv1ParsePublic(p.hostEpk));
      proofs = sv1Pairing(this.identity!.dev, p.hid, this.spk!, p.hostSpk, p.epk, p.hostEpk, p.name,
        p.hostName, z, code8);
      wipe(z);
    } catch (e) {
      const why = e instanceof Sv1Error && e.message === "sv1: bad pairing code" ? "code" : "badreply";
      this.opts.emit({ ev: "pairNo", step: "conf", why });
      return;
    }
    this.expectedHostMac = proofs.macH;
    this.phase = "pairConf";
    this.sendPlain({ t: "pair.conf", mac: b64encode(proofs.macP) });
  }

  private onPairOk(m: Msg): void {
    const p = this.pairing!;
    const mac = b64decode(str(m, "mac"));
    const expected = this.expectedHostMac;
    this.expectedHostMac = null;
    this.phase = "idle";
    if (!mac || !expected || !sv1ConstantTimeEqual(mac, expected)) {
      // A host that cannot prove the same code is not the PC the person is looking at.
      this.dropPairing();
      this.opts.emit({ ev: "pairNo", step: "conf", why: "hostproof" });
      this.shutDown("hostproof", true);
      return;
    }
    const host: PairedHost = { hid: p.hid, hspk: b64encode(p.hostSpk), name: p.hostName };
    this.dropPairing();
    this.host = host;
    this.opts.emit({ ev: "paired", host });
    this.beginSession();
  }

  private onPairNo(step: "begin" | "conf", why: string): void {
    this.dropPairing();
    this.expectedHostMac = null;
    this.phase = "idle";
    this.opts.emit({ ev: "pairNo", step, why });
  }

  private dropPairing(): void {
    if (this.pairing) wipe(this.pairing.eph);
    this.pairing = null;
  }

  // --- Session.

  private beginSession(): void {
    const id = this.identity!;
    const eph = this.newEphemeral();
    const epk = sv1SpkiOf(eph);
    const nonce = this.opts.nonce ? this.opts.nonce() : sv1RandomBytes(NONCE_BYTES);
    // The tag names the phone without sending its identity in the clear.
    const tag = sv1DeviceTag(nonce, this.spk!);
    this.dropSession();
    this.session = { eph, epk, nonce };
    this.phase = "helloSent";
    this.sendPlain({ t: "hello", v: PROTOCOL_VERSION, name: id.name, sv: 1, tag: b64encode(tag),
      n: b64encode(nonce), epk: b64encode(epk) });
  }

  private onHi(m: Msg): void {
    const s = this.session!;
    const host = this.host!;
    if (str(m, "hid") !== host.hid) {
      this.onSessionNo("otherhost");
      return;
    }
    try {
      const hostEpk = b64decode(str(m, "epk"));
      const hostNonce = b64decode(str(m, "n"));
      const hostSpk = b64decode(host.hspk);
      if (!hostEpk || !hostNonce || hostNonce.length === 0 || !hostSpk) throw new Sv1Error("badreply");
      const hostEph = sv1ParsePublic(hostEpk);
      const hostStatic = sv1ParsePublic(hostSpk);
      // The phone's mirror of the host's three secrets.
      const zee = sv1ECDH(s.eph, hostEph);
      const zes = sv1ECDH(s.eph, hostStatic);
      const zse = sv1ECDH(this.scalar!, hostEph);
      const k = sv1Session(this.identity!.dev, host.hid, this.spk!, hostSpk, s.epk, hostEpk, s.nonce,
        hostNonce, zee, zes, zse);
      wipe(zee);
      wipe(zes);
      wipe(zse);
      s.keys = { macP: k.macP, macH: k.macH, out: k.kPhoneToHost, in: k.kHostToPhone };
      s.hi = m;
    } catch {
      this.onSessionNo("badreply");
      return;
    }
    this.phase = "svConf";
    this.sendPlain({ t: "sv.conf", mac: b64encode(s.keys.macP) });
  }

  private onSvOk(m: Msg): void {
    const s = this.session!;
    const mac = b64decode(str(m, "mac"));
    if (!mac || !s.keys || !sv1ConstantTimeEqual(mac, s.keys.macH)) {
      this.onSessionNo("hostproof");
      this.shutDown("hostproof", true);
      return;
    }
    // Open: phone-to-host is this side's outbound direction.
    this.keyOut = s.keys.out;
    this.keyIn = s.keys.in;
    this.counterOut = 0;
    this.counterIn = 0;
    const hi = s.hi!;
    wipe(s.eph);
    this.session = null;
    this.phase = "open";
    this.wasOpen = true;
    if (this.host && str(hi, "name")) this.host = { ...this.host, name: str(hi, "name") };
    this.startKeepalive();
    this.opts.emit({ ev: "open", hi });
  }

  private onSessionNo(why: string): void {
    this.dropSession();
    this.phase = "idle";
    this.opts.emit({ ev: "sessionNo", why });
  }

  private dropSession(): void {
    if (this.session) {
      wipe(this.session.eph);
      if (this.session.keys) {
        wipe(this.session.keys.out);
        wipe(this.session.keys.in);
      }
    }
    this.session = null;
  }

  private newEphemeral(): Uint8Array {
    return this.opts.ephemeral ? this.opts.ephemeral() : sv1GenerateKey();
  }

  // --- Keepalive.

  private startKeepalive(): void {
    const every = this.opts.keepaliveMs ?? 0;
    if (every <= 0) return;
    this.lastHeard = Date.now();
    this.keepalive = setInterval(() => {
      if (Date.now() - this.lastHeard > every * 2.5) {
        this.shutDown("timeout", true);
        return;
      }
      this.send({ t: "ping" });
    }, every);
  }

  private stopKeepalive(): void {
    if (this.keepalive) clearInterval(this.keepalive);
    this.keepalive = null;
  }
}



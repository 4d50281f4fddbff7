// The host's side of pairing, sessions and sealed lines, built from the same primitives, for
// driving the page's link without a real host. Each step computes the host's values exactly as
// the protocol gives them, so a phone that pairs and opens a session here agrees with a real PC.
import { b64decode, b64encode, fromUtf8, utf8 } from "../src/bytes";
import type { SocketLike } from "../src/link";
import {
  PREFIX_C2H, PREFIX_H2C, sv1CodeBytes, sv1ConstantTimeEqual, sv1DeviceTag, sv1ECDH, sv1GenerateKey,
  sv1Open, sv1Pairing, sv1ParsePublic, sv1RandomBytes, sv1Seal, sv1Session, sv1SpkiOf,
} from "../src/sv1";
import { decodeMsg, encodeMsg, str, type Msg } from "../src/wire";

export interface FakeHostOptions {
  key: Uint8Array;        // static scalar
  hid: string;
  name: string;
  code: string;           // display form
  ephemeral?: () => Uint8Array;
  nonce?: () => Uint8Array;
  // Ways to misbehave, one per test.
  wrongPairProof?: boolean;
  wrongSessionProof?: boolean;
  otherHid?: string;
  refuseBegin?: string;   // answer pair.begin with pair.no and this reason
}

interface Device {
  dev: string;
  spk: Uint8Array;
  name: string;
}

export class FakeHost {
  readonly spk: Uint8Array;
  readonly devices: Device[] = [];
  readonly inbox: Msg[] = [];     // what the phone sent over the open session
  readonly rawIn: string[] = [];  // every line as it arrived
  failures = 0;
  private phase: "idle" | "pairing" | "pending" | "open" = "idle";
  private expected: Uint8Array | null = null;
  private reply: Uint8Array | null = null;
  private pendingDevice: Device | null = null;
  private sessionDevice: Device | null = null;
  private keyIn: Uint8Array | null = null;
  private keyOut: Uint8Array | null = null;
  counterIn = 0;
  counterOut = 0;

  constructor(readonly o: FakeHostOptions) {
    this.spk = sv1SpkiOf(o.key);
  }

  // A new connection: the channel starts idle; paired devices stay.
  reset(): void {
    this.phase = "idle";
    this.expected = this.reply = this.keyIn = this.keyOut = null;
    this.pendingDevice = null;
    this.counterIn = this.counterOut = 0;
  }

  get isOpen(): boolean {
    return this.phase === "open";
  }

  private eph(): Uint8Array {
    return this.o.ephemeral ? this.o.ephemeral() : sv1GenerateKey();
  }

  // One line from the phone; the lines the host answers with.
  line(text: string): string[] {
    this.rawIn.push(text);
    let json = text;
    if (this.phase === "open") {
      const sealed = b64decode(text);
      if (!sealed) throw new Error("unsealed line in an open session");
      json = fromUtf8(sv1Open(sealed, this.keyIn!, PREFIX_C2H, this.counterIn));
      this.counterIn++;
    }
    const m = decodeMsg(json);
    if (!m) return [];
    switch (m.t) {
      case "pair.begin":
        return [this.out(this.pairBegin(m))];
      case "pair.conf":
        return [this.out(this.pairConf(m))];
      case "hello":
        return [this.out(this.hello(m))];
      case "sv.conf":
        return [encodeMsg(this.svConf(m))]; // never sealed
      case "ping":
        return [this.out({ t: "pong" })];
      default:
        if (this.phase === "open") this.inbox.push(m);
        return [];
    }
  }

  // A message from the host: sealed once the session is open.
  out(m: Msg): string {
    const text = encodeMsg(m);
    if (this.phase !== "open") return text;
    const line = b64encode(sv1Seal(utf8(text), this.keyOut!, PREFIX_H2C, this.counterOut));
    this.counterOut++;
    return line;
  }

  private pairBegin(m: Msg): Msg {
    if (this.o.refuseBegin) return { t: "pair.no", why: this.o.refuseBegin };
    if (this.phase !== "idle" && this.phase !== "pairing") return { t: "pair.no", why: "busy" };
    const spk = b64decode(str(m, "spk"))!;
    const epk = b64decode(str(m, "epk"))!;
    const eph = this.eph();
    const hostEpk = sv1SpkiOf(eph);
    const z = sv1ECDH(eph, sv1ParsePublic(epk));
    const p = sv1Pairing(str(m, "dev"), this.o.hid, spk, this.spk, epk, hostEpk, str(m, "name"), this.o.name, z,
      sv1CodeBytes(this.o.code));
    this.expected = p.macP;
    this.reply = p.macH;
    this.pendingDevice = { dev: str(m, "dev"), spk, name: str(m, "name") };
    this.phase = "pairing";
    return { t: "pair.hi", sv: 1, hid: this.o.hid, spk: b64encode(this.spk), epk: b64encode(hostEpk),
      name: this.o.name, os: "windows" };
  }

  private pairConf(m: Msg): Msg {
    const mac = b64decode(str(m, "mac"));
    if (this.phase !== "pairing" || !mac || !this.pendingDevice) {
      this.failures++;
      return { t: "pair.no", why: "mac" };
    }
    this.phase = "idle";
    if (!sv1ConstantTimeEqual(mac, this.expected!)) {
      this.failures++;
      this.pendingDevice = null;
      return { t: "pair.no", why: "mac" };
    }
    this.devices.push(this.pendingDevice);
    this.pendingDevice = null;
    const proof = this.o.wrongPairProof ? new Uint8Array(32) : this.reply!;
    return { t: "pair.ok", mac: b64encode(proof) };
  }

  private hello(m: Msg): Msg {
    const hi: Msg = { t: "hi", v: 2, name: this.o.name, os: "windows", cast: 1, tv: 1 };
    const tag = b64decode(str(m, "tag"))!;
    const n = b64decode(str(m, "n"))!;
    const epk = b64decode(str(m, "epk"))!;
    const dev = this.devices.find((d) => sv1ConstantTimeEqual(sv1DeviceTag(n, d.spk), tag));
    if (!dev) return { t: "sv.no", why: "unknown" };
    const eph = this.eph();
    const hostEpk = sv1SpkiOf(eph);
    const nHost = this.o.nonce ? this.o.nonce() : sv1RandomBytes(16);
    const phoneEph = sv1ParsePublic(epk);
    const k = sv1Session(dev.dev, this.o.hid, dev.spk, this.spk, epk, hostEpk, n, nHost, sv1ECDH(eph, phoneEph),
      sv1ECDH(this.o.key, phoneEph), sv1ECDH(eph, sv1ParsePublic(dev.spk)));
    this.expected = k.macP;
    this.reply = k.macH;
    this.keyIn = k.kPhoneToHost;
    this.keyOut = k.kHostToPhone;
    this.counterIn = this.counterOut = 0;
    this.sessionDevice = dev;
    this.phase = "pending";
    return { ...hi, sv: 1, hid: this.o.otherHid ?? this.o.hid, n: b64encode(nHost), epk: b64encode(hostEpk) };
  }

  private svConf(m: Msg): Msg {
    const mac = b64decode(str(m, "mac"));
    if (this.phase !== "pending" || !mac || !sv1ConstantTimeEqual(mac, this.expected!)) {
      this.phase = "idle";
      return { t: "sv.no", why: "mac" };
    }
    this.phase = "open";
    const proof = this.o.wrongSessionProof ? new Uint8Array(32) : this.reply!;
    return { t: "sv.ok", mac: b64encode(proof) };
  }

  get pairedName(): string {
    return this.sessionDevice?.name ?? "";
  }
}

// A socket that talks to a FakeHost, answering after the current task like a real one.
export class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  readonly sent: string[] = [];
  closed = false;

  constructor(readonly host: FakeHost) {
    host.reset();
    setTimeout(() => this.onopen?.({}), 0);
  }

  send(data: string): void {
    if (this.closed) return;
    this.sent.push(data);
    for (const line of this.host.line(data)) this.deliver(line);
  }

  deliver(line: string): void {
    setTimeout(() => {
      if (!this.closed) this.onmessage?.({ data: line });
    }, 0);
  }

  // The host goes away.
  drop(): void {
    this.closed = true;
    setTimeout(() => this.onclose?.({}), 0);
  }

  close(): void {
    this.closed = true;
  }
}

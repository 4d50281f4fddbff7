import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { b64encode, hexDecode } from "../src/bytes";
import { Link } from "../src/link";
import type { LinkEvent, PairedHost, PhoneIdentity } from "../src/linkproto";
import { decodeMsg, type Msg } from "../src/wire";
import { FakeHost, FakeSocket, type FakeHostOptions } from "./fakehost";
import { vectors } from "./setup";

const V = vectors();
const K = V.fixed_private_keys_hex;
const P = V.pairing;
const S = V.session;

// The vector document's phone and host: fixed keys, names, code and nonces.
const phone: PhoneIdentity = { dev: P.dev, name: P.name_phone, plat: "browser", key: b64encode(hexDecode(K.s_phone)) };
const hostOptions = (more: Partial<FakeHostOptions> = {}): FakeHostOptions => ({
  key: hexDecode(K.s_host), hid: P.hid, name: P.name_host, code: P.code_text,
  ephemeral: () => hexDecode(K.e_host), nonce: () => Uint8Array.from(Buffer.from(S.n_host_b64, "base64")), ...more,
});

class Harness {
  readonly events: LinkEvent[] = [];
  readonly frames: Msg[] = [];
  socket: FakeSocket | null = null;
  private waiters: { pred: (e: LinkEvent) => boolean; resolve: (e: LinkEvent) => void }[] = [];
  readonly link: Link;

  constructor(readonly host: FakeHost) {
    this.link = new Link({
      socket: () => (this.socket = new FakeSocket(host)),
      emit: (e) => {
        this.events.push(e);
        this.waiters = this.waiters.filter((w) => (w.pred(e) ? (w.resolve(e), false) : true));
      },
      onFrame: (m) => this.frames.push(m),
      ephemeral: () => hexDecode(K.e_phone),
      nonce: () => Uint8Array.from(Buffer.from(S.n_phone_b64, "base64")),
    });
  }

  // The next event of this kind, or one already seen since `from`.
  next<E extends LinkEvent["ev"]>(ev: E, from = 0): Promise<Extract<LinkEvent, { ev: E }>> {
    const seen = this.events.slice(from).find((e) => e.ev === ev);
    if (seen) return Promise.resolve(seen as Extract<LinkEvent, { ev: E }>);
    return new Promise((resolve) => this.waiters.push({ pred: (e) => e.ev === ev, resolve: resolve as (e: LinkEvent) => void }));
  }

  sentMessages(): Msg[] {
    return this.socket!.sent.map((l) => decodeMsg(l)).filter((m): m is Msg => !!m);
  }

  async pairAndOpen(code = P.code_text): Promise<PairedHost> {
    this.link.handle({ op: "connect", url: "ws://pc/ws", identity: phone, host: null });
    await this.next("connected");
    this.link.handle({ op: "pairBegin", identity: phone });
    await this.next("pairHi");
    this.link.handle({ op: "pairConf", code });
    const paired = await this.next("paired");
    await this.next("open");
    return paired.host;
  }
}

describe("link against the vector document", () => {
  it("sends exactly the document's keys, proofs and sealed lines", async () => {
    const h = new Harness(new FakeHost(hostOptions()));
    const host = await h.pairAndOpen("7k3m q9tx 4hrd");
    assert.deepEqual(host, { hid: P.hid, hspk: P.spk_host_b64, name: P.name_host });
    const [begin, conf, hello, svConf] = h.sentMessages();
    assert.deepEqual(begin, { t: "pair.begin", dev: P.dev, spk: P.spk_phone_b64, epk: P.epk_phone_b64,
      name: P.name_phone, plat: "browser" });
    assert.deepEqual(conf, { t: "pair.conf", mac: P.mac_phone_b64 });
    assert.deepEqual(hello, { t: "hello", v: 2, name: P.name_phone, sv: 1, tag: S.tag_b64, n: S.n_phone_b64,
      epk: P.epk_phone_b64 });
    assert.deepEqual(svConf, { t: "sv.conf", mac: S.mac_phone_b64 });
    // The first two sealed lines, byte for byte.
    h.link.handle({ op: "send", msg: { t: "ping" } });
    h.link.handle({ op: "send", msg: { t: "key", k: "enter", mods: 0 } });
    assert.deepEqual(h.socket!.sent.slice(-2), V.sealed_lines.map((l: { line_b64: string }) => l.line_b64));
  });

  it("a paired phone opens its session at once on a new connection", async () => {
    const fake = new FakeHost(hostOptions());
    const first = new Harness(fake);
    const host = await first.pairAndOpen();
    const again = new Harness(fake);
    again.link.handle({ op: "connect", url: "ws://pc/ws", identity: phone, host });
    const open = await again.next("open");
    assert.equal(open.hi.name, P.name_host);
    assert.deepEqual(again.sentMessages().map((m) => m.t), ["hello", "sv.conf"]);
  });
});

describe("link over an open session", () => {
  it("seals what it sends, opens what comes, keeps frames apart and swallows pongs", async () => {
    const fake = new FakeHost(hostOptions({ ephemeral: undefined, nonce: undefined }));
    const h = new Harness(fake);
    await h.pairAndOpen();
    const from = h.events.length;
    h.link.handle({ op: "send", msg: { t: "text", s: "héllo" } });
    h.link.handle({ op: "send", msg: { t: "ping" } });
    assert.deepEqual(fake.inbox, [{ t: "text", s: "héllo" }]);
    h.socket!.deliver(fake.out({ t: "vitals", cpu: 5, ram: 40, vol: 30 }));
    h.socket!.deliver(fake.out({ t: "tv.frame", w: 64, h: 64, sq: 1, d: "" }));
    h.socket!.deliver(fake.out({ t: "clip", id: 1, s: "x" }));
    await h.next("msg", from);
    await new Promise((r) => setTimeout(r, 5));
    const msgs = h.events.slice(from).filter((e) => e.ev === "msg").map((e) => (e as { msg: Msg }).msg.t);
    assert.deepEqual(msgs, ["vitals", "clip"]);
    assert.deepEqual(h.frames.map((m) => m.t), ["tv.frame"]);
  });

  const breaks: [string, (h: Harness, fake: FakeHost) => void][] = [
    ["an unsealed line", (h) => h.socket!.deliver('{"t":"vitals"}')],
    ["a line sealed for the other direction", (h) => h.socket!.deliver(h.socket!.sent[h.socket!.sent.length - 1])],
    ["a replayed line", (h, fake) => {
      const line = fake.out({ t: "pong" });
      h.socket!.deliver(line);
      h.socket!.deliver(line);
    }],
    ["a skipped counter", (h, fake) => {
      fake.out({ t: "pong" });
      h.socket!.deliver(fake.out({ t: "pong" }));
    }],
  ];
  for (const [name, act] of breaks) {
    it(`closes on ${name}`, async () => {
      const fake = new FakeHost(hostOptions({ ephemeral: undefined, nonce: undefined }));
      const h = new Harness(fake);
      await h.pairAndOpen();
      h.link.handle({ op: "send", msg: { t: "ping" } });
      act(h, fake);
      const closed = await h.next("closed");
      assert.deepEqual(closed, { ev: "closed", wasOpen: true, reason: "decrypt" });
      assert.equal(h.socket!.closed, true);
      // Nothing more leaves after the break.
      const sent = h.socket!.sent.length;
      h.link.handle({ op: "send", msg: { t: "ping" } });
      assert.equal(h.socket!.sent.length, sent);
    });
  }

  it("reports a lost connection once, as lost", async () => {
    const h = new Harness(new FakeHost(hostOptions()));
    await h.pairAndOpen();
    h.socket!.drop();
    assert.deepEqual(await h.next("closed"), { ev: "closed", wasOpen: true, reason: "lost" });
  });
});

describe("link refusals", () => {
  it("a wrong code is refused at confirmation and pairing can begin again", async () => {
    const fake = new FakeHost(hostOptions());
    const h = new Harness(fake);
    h.link.handle({ op: "connect", url: "ws://pc/ws", identity: phone, host: null });
    await h.next("connected");
    h.link.handle({ op: "pairBegin", identity: phone });
    await h.next("pairHi");
    h.link.handle({ op: "pairConf", code: "7K3M-Q9TX-4HRC" });
    assert.deepEqual(await h.next("pairNo"), { ev: "pairNo", step: "conf", why: "mac" });
    const from = h.events.length;
    h.link.handle({ op: "pairBegin", identity: phone });
    await h.next("pairHi", from);
    h.link.handle({ op: "pairConf", code: P.code_text });
    await h.next("open", from);
    assert.equal(fake.failures, 1);
  });

  const cases: [string, Partial<FakeHostOptions>, LinkEvent["ev"], Record<string, unknown>, boolean][] = [
    ["the PC has no code", { refuseBegin: "nocode" }, "pairNo", { step: "begin", why: "nocode" }, false],
    ["the PC cannot prove the code", { wrongPairProof: true }, "pairNo", { step: "conf", why: "hostproof" }, true],
    ["another PC answers the session", { otherHid: "00000000000000000000000000000000" }, "sessionNo", { why: "otherhost" }, false],
    ["the PC cannot prove the session", { wrongSessionProof: true }, "sessionNo", { why: "hostproof" }, true],
  ];
  for (const [name, more, ev, fields, closes] of cases) {
    it(`${name}: ${ev} ${JSON.stringify(fields)}`, async () => {
      const h = new Harness(new FakeHost(hostOptions(more)));
      h.link.handle({ op: "connect", url: "ws://pc/ws", identity: phone, host: null });
      await h.next("connected");
      h.link.handle({ op: "pairBegin", identity: phone });
      if (ev === "sessionNo") {
        await h.next("pairHi");
        h.link.handle({ op: "pairConf", code: P.code_text });
      } else if (fields.step === "conf") {
        await h.next("pairHi");
        h.link.handle({ op: "pairConf", code: P.code_text });
      }
      const e = await h.next(ev);
      for (const [k, v] of Object.entries(fields)) assert.equal((e as Record<string, unknown>)[k], v, k);
      if (closes) assert.equal((await h.next("closed")).reason, "hostproof");
      assert.equal(h.events.some((x) => x.ev === "open"), false);
    });
  }

  it("a PC that forgot the phone refuses the session as unknown", async () => {
    const h = new Harness(new FakeHost(hostOptions()));
    h.link.handle({ op: "connect", url: "ws://pc/ws", identity: phone,
      host: { hid: P.hid, hspk: P.spk_host_b64, name: P.name_host } });
    assert.deepEqual(await h.next("sessionNo"), { ev: "sessionNo", why: "unknown" });
  });

  it("a stored identity with an unusable key does not connect", async () => {
    const h = new Harness(new FakeHost(hostOptions()));
    h.link.handle({ op: "connect", url: "ws://pc/ws", identity: { ...phone, key: b64encode(new Uint8Array(32)) }, host: null });
    assert.deepEqual(await h.next("closed"), { ev: "closed", wasOpen: false, reason: "identity" });
    assert.equal(h.socket, null);
  });
});

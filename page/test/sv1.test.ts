import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { b64decode, b64encode, concat, hexDecode, hexEncode, utf8 } from "../src/bytes";
import {
  PREFIX_C2H, PREFIX_H2C, hkdfExpand, hkdfExtract, sv1CodeBytes, sv1ConstantTimeEqual, sv1DeviceTag,
  sv1ECDH, sv1NormalizeCode, sv1Nonce, sv1Open, sv1Pairing, sv1ParsePublic, sv1Seal, sv1Session, sv1SpkiOf,
} from "../src/sv1";
import { vectors } from "./setup";

const V = vectors();
const hex = hexDecode;
const b64 = (s: string) => b64decode(s)!;
const keys = V.fixed_private_keys_hex;
const P = V.pairing;
const S = V.session;

describe("sv1 vectors", () => {
  it("hkdf reproduces RFC 5869 A.1 and A.3", () => {
    for (const c of V.hkdf_rfc5869) {
      const prk = hkdfExtract(hex(c.salt_hex), hex(c.ikm_hex));
      assert.equal(hexEncode(prk), c.prk_hex, c.name);
      assert.equal(hexEncode(hkdfExpand(prk, hex(c.info_hex), c.L)), c.okm_hex, c.name);
    }
  });

  it("fixed private keys give the document's public keys", () => {
    assert.equal(b64encode(sv1SpkiOf(hex(keys.s_phone))), P.spk_phone_b64);
    assert.equal(b64encode(sv1SpkiOf(hex(keys.s_host))), P.spk_host_b64);
    assert.equal(b64encode(sv1SpkiOf(hex(keys.e_phone))), P.epk_phone_b64);
    assert.equal(b64encode(sv1SpkiOf(hex(keys.e_host))), P.epk_host_b64);
  });

  it("pairing code forms and CODE8", () => {
    assert.equal(sv1NormalizeCode(P.code_text), P.code_normalized);
    assert.equal(hexEncode(sv1CodeBytes(P.code_text)), P.code8_hex);
  });

  it("pairing: Z from both sides, TH, PRK, Kp, Kh and both MACs", () => {
    const z = sv1ECDH(hex(keys.e_phone), sv1ParsePublic(b64(P.epk_host_b64)));
    assert.equal(hexEncode(z), P.Z_hex);
    assert.equal(hexEncode(sv1ECDH(hex(keys.e_host), sv1ParsePublic(b64(P.epk_phone_b64)))), P.Z_hex);
    const code8 = sv1CodeBytes(P.code_text);
    const r = sv1Pairing(P.dev, P.hid, b64(P.spk_phone_b64), b64(P.spk_host_b64), b64(P.epk_phone_b64),
      b64(P.epk_host_b64), P.name_phone, P.name_host, z, code8);
    assert.equal(hexEncode(r.th), P.TH_hex);
    const prk = hkdfExtract(r.th, concat(z, code8));
    assert.equal(hexEncode(prk), P.PRK_hex);
    assert.equal(hexEncode(hkdfExpand(prk, utf8("sv1 pair phone"), 32)), P.Kp_hex);
    assert.equal(hexEncode(hkdfExpand(prk, utf8("sv1 pair host"), 32)), P.Kh_hex);
    assert.equal(b64encode(r.macP), P.mac_phone_b64);
    assert.equal(b64encode(r.macH), P.mac_host_b64);
  });

  it("session: tag, the three secrets from both sides, TH, PRK, keys and MACs", () => {
    const nPhone = b64(S.n_phone_b64);
    const spkPhone = b64(P.spk_phone_b64);
    const spkHost = b64(P.spk_host_b64);
    const epkPhone = b64(P.epk_phone_b64);
    const epkHost = b64(P.epk_host_b64);
    assert.equal(b64encode(sv1DeviceTag(nPhone, spkPhone)), S.tag_b64);
    // Phone side: its ephemeral and static keys against the host's.
    const zee = sv1ECDH(hex(keys.e_phone), sv1ParsePublic(epkHost));
    const zes = sv1ECDH(hex(keys.e_phone), sv1ParsePublic(spkHost));
    const zse = sv1ECDH(hex(keys.s_phone), sv1ParsePublic(epkHost));
    assert.deepEqual([hexEncode(zee), hexEncode(zes), hexEncode(zse)], [S.Zee_hex, S.Zes_hex, S.Zse_hex]);
    // Host side, mirrored.
    assert.equal(hexEncode(sv1ECDH(hex(keys.s_host), sv1ParsePublic(epkPhone))), S.Zes_hex);
    assert.equal(hexEncode(sv1ECDH(hex(keys.e_host), sv1ParsePublic(spkPhone))), S.Zse_hex);
    const k = sv1Session(P.dev, P.hid, spkPhone, spkHost, epkPhone, epkHost, nPhone, b64(S.n_host_b64), zee, zes, zse);
    assert.equal(hexEncode(k.th), S.TH_hex);
    assert.equal(hexEncode(hkdfExtract(k.th, concat(zee, zes, zse))), S.PRK_hex);
    assert.equal(hexEncode(k.kPhoneToHost), S.k_phone_to_host_hex);
    assert.equal(hexEncode(k.kHostToPhone), S.k_host_to_phone_hex);
    assert.equal(b64encode(k.macP), S.mac_phone_b64);
    assert.equal(b64encode(k.macH), S.mac_host_b64);
  });

  it("sealed lines: nonce, padded length and the exact line, and back", () => {
    const key = hex(S.k_phone_to_host_hex);
    for (const l of V.sealed_lines) {
      assert.equal(l.direction, "phone_to_host");
      assert.equal(hexEncode(sv1Nonce(PREFIX_C2H, l.counter)), l.nonce_hex);
      const sealed = sv1Seal(utf8(l.json), key, PREFIX_C2H, l.counter);
      assert.equal(sealed.length - 16, l.plaintext_len);
      assert.equal(b64encode(sealed), l.line_b64);
      assert.equal(new TextDecoder().decode(sv1Open(b64(l.line_b64), key, PREFIX_C2H, l.counter)), l.json);
    }
  });

  it("refuses what the document says must be refused", () => {
    assert.throws(() => sv1ParsePublic(b64(V.must_reject.invalid_point_spki_b64)), /sv1: bad public key/);
    // A code differing in its last symbol gives another phone MAC.
    const z = hex(P.Z_hex);
    const mac = (code: string) => b64encode(sv1Pairing(P.dev, P.hid, b64(P.spk_phone_b64), b64(P.spk_host_b64),
      b64(P.epk_phone_b64), b64(P.epk_host_b64), P.name_phone, P.name_host, z, sv1CodeBytes(code)).macP);
    assert.equal(mac(P.code_text), P.mac_phone_b64);
    assert.notEqual(mac(P.code_text.slice(0, -1) + "C"), P.mac_phone_b64);
    // The wrong direction or counter never opens.
    const line = V.sealed_lines[0];
    const key = hex(S.k_phone_to_host_hex);
    const cases: [string, () => unknown][] = [
      ["other prefix", () => sv1Open(b64(line.line_b64), key, PREFIX_H2C, 0)],
      ["counter + 1", () => sv1Open(b64(line.line_b64), key, PREFIX_C2H, 1)],
      ["other key", () => sv1Open(b64(line.line_b64), hex(S.k_host_to_phone_hex), PREFIX_C2H, 0)],
    ];
    for (const [name, f] of cases) assert.throws(f, /sv1: decrypt failed/, name);
  });
});

describe("sv1 primitives", () => {
  it("code normalization forgives case, separators and look-alikes; refuses the rest", () => {
    const want = hexEncode(sv1CodeBytes("7K3M-Q9TX-4HRD"));
    const same = ["7k3m-q9tx-4hrd", "7K3M Q9TX 4HRD", "7K3MQ9TX4HRD", "7-K-3-M--Q9TX4HRD ", " 7k3mq9tx4hrd\n"];
    for (const t of same) assert.equal(hexEncode(sv1CodeBytes(t)), want, t);
    assert.equal(sv1NormalizeCode("iLoO"), "1100");
    assert.equal(sv1NormalizeCode("ı"), "1"); // dotless i upper-cases to I
    assert.equal(sv1NormalizeCode("ßé٣"), ""); // no simple upper case to ASCII; non-ASCII digits
    const bad = ["", "7K3M-Q9TX-4HR", "7K3M-Q9TX-4HRDD", "7K3M-Q9TX-4HRU"];
    for (const t of bad) assert.throws(() => sv1CodeBytes(t), /sv1: bad pairing code/, JSON.stringify(t));
    assert.equal(hexEncode(sv1CodeBytes("000000000000")), "0000000000000000");
    assert.equal(hexEncode(sv1CodeBytes("ZZZZZZZZZZZZ")), "0fffffffffffffff");
  });

  it("public keys: only 91-byte P-256 SPKIs with a point on the curve", () => {
    const good = b64(V.pairing.spk_phone_b64);
    const flip = (i: number) => {
      const b = good.slice();
      b[i] ^= 1;
      return b;
    };
    const cases: [string, Uint8Array][] = [
      ["empty", new Uint8Array(0)],
      ["short", good.subarray(0, 90)],
      ["long", concat(good, Uint8Array.of(0))],
      ["other curve OID", flip(24 - 4)],
      ["compressed marker", (() => { const b = good.slice(); b[26] = 2; return b; })()],
      ["point off the curve", flip(90)],
    ];
    for (const [name, der] of cases) assert.throws(() => sv1ParsePublic(der), /sv1: bad public key/, name);
    assert.equal(sv1ParsePublic(good).length, 65);
  });

  it("sealing pads to 64-byte blocks", () => {
    const key = new Uint8Array(32).fill(7);
    const table: [number, number][] = [[0, 64], [60, 64], [61, 128], [124, 128], [125, 192]];
    for (const [len, padded] of table) {
      const sealed = sv1Seal(new Uint8Array(len), key, PREFIX_C2H, 0);
      assert.equal(sealed.length, padded + 16, `${len} bytes`);
      assert.equal(sv1Open(sealed, key, PREFIX_C2H, 0).length, len);
    }
  });

  it("constant-time equality", () => {
    assert.equal(sv1ConstantTimeEqual(new Uint8Array(0), new Uint8Array(0)), true);
    assert.equal(sv1ConstantTimeEqual(Uint8Array.of(1), Uint8Array.of(1, 2)), false);
    assert.equal(sv1ConstantTimeEqual(Uint8Array.of(1, 2), Uint8Array.of(1, 3)), false);
  });

  it("base64 is strict", () => {
    const ok: [string, string][] = [["", ""], ["AA==", "00"], ["AAE=", "0001"], ["AAEC", "000102"], ["/+8=", "ffef"]];
    for (const [t, h] of ok) assert.equal(hexEncode(b64decode(t)!), h, t);
    for (const t of ["A", "AA=", "AA=A", "A===", "AB==", "AAF=", "AA==AAAA", "AA A", "AA\nA", "ÿÿÿÿ", "AA-_"])
      assert.equal(b64decode(t), null, JSON.stringify(t));
    const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff);
    assert.deepEqual(b64decode(b64encode(bytes)), bytes);
    assert.equal(b64encode(bytes), Buffer.from(bytes).toString("base64"));
  });
});

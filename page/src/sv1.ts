// SV1 as the phone speaks it: P-256 ECDH, HKDF-SHA-256 (ours, on HMAC), the pairing code,
// the three transcripts and the sealed lines. Byte for byte what the host computes; the
// vector document in the repository checks every value.
import { gcm } from "@noble/ciphers/aes";
import { p256 } from "@noble/curves/nist";
import { hmac } from "@noble/hashes/hmac";
import { sha256 } from "@noble/hashes/sha2";
import { concat, utf8 } from "./bytes";
import { CODE_ALPHABET, normalizeCode } from "./code";

export const PREFIX_C2H = utf8("SVCH"); // lines from phone to host
export const PREFIX_H2C = utf8("SVHC"); // lines from host to phone
export const COUNTER_LIMIT = 2 ** 32;

const LABEL_PAIR = "SV1-PAIR";
const LABEL_SESS = "SV1-SESS";
const LABEL_TAG = "SV1-TAG";
const INFO_PAIR_PHONE = utf8("sv1 pair phone");
const INFO_PAIR_HOST = utf8("sv1 pair host");
const INFO_C2H_KEY = utf8("sv1 c2h key");
const INFO_H2C_KEY = utf8("sv1 h2c key");
const INFO_C2H_MAC = utf8("sv1 c2h mac");
const INFO_H2C_MAC = utf8("sv1 h2c mac");
const FIELD_MAX = 65535;
const PAD_BLOCK = 64;

// SubjectPublicKeyInfo of an uncompressed P-256 point: DER is canonical, so every such key
// starts with exactly these 26 bytes (id-ecPublicKey, prime256v1, a 66-byte BIT STRING).
const SPKI_PREFIX = Uint8Array.from([
  0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
  0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
]);
export const SPKI_LENGTH = SPKI_PREFIX.length + 65;

export class Sv1Error extends Error {}

export function sv1RandomBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  globalThis.crypto.getRandomValues(out);
  return out;
}

// --- HKDF and HMAC (RFC 5869, RFC 2104).

export const sv1HMAC = (key: Uint8Array, data: Uint8Array): Uint8Array => hmac(sha256, key, data);

export const hkdfExtract = (salt: Uint8Array, ikm: Uint8Array): Uint8Array => sv1HMAC(salt, ikm);

export function hkdfExpand(prk: Uint8Array, info: Uint8Array, length: number): Uint8Array {
  if (length > 255 * 32) throw new Sv1Error("sv1: hkdf length too large");
  const out = new Uint8Array(length);
  let t: Uint8Array = new Uint8Array(0);
  for (let i = 1, o = 0; o < length; i++) {
    t = sv1HMAC(prk, concat(t, info, Uint8Array.of(i)));
    out.set(t.subarray(0, Math.min(t.length, length - o)), o);
    o += t.length;
  }
  return out;
}

// --- Keys.

export function sv1PublicPoint(priv: Uint8Array): Uint8Array {
  return p256.getPublicKey(priv, false);
}

export function sv1MarshalPublic(point: Uint8Array): Uint8Array {
  return concat(SPKI_PREFIX, point);
}

export function sv1SpkiOf(priv: Uint8Array): Uint8Array {
  return sv1MarshalPublic(sv1PublicPoint(priv));
}

// The uncompressed point of a P-256 SPKI, checked to lie on the curve.
export function sv1ParsePublic(der: Uint8Array): Uint8Array {
  if (der.length !== SPKI_LENGTH) throw new Sv1Error("sv1: bad public key");
  for (let i = 0; i < SPKI_PREFIX.length; i++)
    if (der[i] !== SPKI_PREFIX[i]) throw new Sv1Error("sv1: bad public key");
  const point = der.slice(SPKI_PREFIX.length);
  if (point[0] !== 0x04) throw new Sv1Error("sv1: bad public key");
  try {
    p256.ProjectivePoint.fromHex(point).assertValidity();
  } catch {
    throw new Sv1Error("sv1: bad public key");
  }
  return point;
}

export function sv1IsValidScalar(priv: Uint8Array): boolean {
  return priv.length === 32 && p256.utils.isValidPrivateKey(priv);
}

// A random scalar in 1..n-1, drawn again in the rare case it falls outside.
export function sv1GenerateKey(): Uint8Array {
  for (;;) {
    const k = sv1RandomBytes(32);
    if (sv1IsValidScalar(k)) return k;
  }
}

export function sv1ECDH(priv: Uint8Array, peerPoint: Uint8Array): Uint8Array {
  let shared: Uint8Array;
  try {
    shared = p256.getSharedSecret(priv, peerPoint, true).slice(1);
  } catch {
    throw new Sv1Error("sv1: bad public key");
  }
  let acc = 0;
  for (const b of shared) acc |= b;
  if (acc === 0) throw new Sv1Error("sv1: degenerate ECDH output");
  return shared;
}

export function sv1ConstantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let acc = 0;
  for (let i = 0; i < a.length; i++) acc |= a[i] ^ b[i];
  return acc === 0;
}

// --- Pairing code.

export const sv1NormalizeCode = normalizeCode;

export function sv1CodeBytes(typed: string): Uint8Array {
  const norm = sv1NormalizeCode(typed);
  if (norm.length !== 12) throw new Sv1Error("sv1: bad pairing code");
  let v = 0n;
  for (const ch of norm) {
    const p = CODE_ALPHABET.indexOf(ch);
    if (p < 0) throw new Sv1Error("sv1: bad pairing code");
    v = v * 32n + BigInt(p);
  }
  const out = new Uint8Array(8);
  for (let i = 7; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

// --- Transcripts.

class Transcript {
  private parts: Uint8Array[] = [];
  constructor(label: string) {
    this.lps(label);
  }
  lp(b: Uint8Array): this {
    if (b.length > FIELD_MAX) throw new Sv1Error("sv1: transcript field too long");
    this.parts.push(Uint8Array.of(b.length >> 8, b.length & 0xff), b);
    return this;
  }
  lps(s: string): this {
    return this.lp(utf8(s));
  }
  hash(): Uint8Array {
    return sha256(concat(...this.parts));
  }
}

export interface PairingProofs {
  th: Uint8Array;
  macP: Uint8Array;
  macH: Uint8Array;
}

export function sv1Pairing(dev: string, hid: string, spkPhone: Uint8Array, spkHost: Uint8Array,
                           epkPhone: Uint8Array, epkHost: Uint8Array, namePhone: string,
                           nameHost: string, z: Uint8Array, code8: Uint8Array): PairingProofs {
  const th = new Transcript(LABEL_PAIR).lps(dev).lps(hid).lp(spkPhone).lp(spkHost).lp(epkPhone)
    .lp(epkHost).lps(namePhone).lps(nameHost).hash();
  const prk = hkdfExtract(th, concat(z, code8));
  const kp = hkdfExpand(prk, INFO_PAIR_PHONE, 32);
  const kh = hkdfExpand(prk, INFO_PAIR_HOST, 32);
  return { th, macP: sv1HMAC(kp, Uint8Array.of(1)), macH: sv1HMAC(kh, Uint8Array.of(2)) };
}

export function sv1DeviceTag(nPhone: Uint8Array, spkPhone: Uint8Array): Uint8Array {
  return new Transcript(LABEL_TAG).lp(nPhone).lp(spkPhone).hash();
}

export interface SessionKeys {
  th: Uint8Array;
  kPhoneToHost: Uint8Array;
  kHostToPhone: Uint8Array;
  macP: Uint8Array;
  macH: Uint8Array;
}

export function sv1Session(dev: string, hid: string, spkPhone: Uint8Array, spkHost: Uint8Array,
                           epkPhone: Uint8Array, epkHost: Uint8Array, nPhone: Uint8Array,
                           nHost: Uint8Array, zee: Uint8Array, zes: Uint8Array,
                           zse: Uint8Array): SessionKeys {
  const th = new Transcript(LABEL_SESS).lps(dev).lps(hid).lp(spkPhone).lp(spkHost).lp(epkPhone)
    .lp(epkHost).lp(nPhone).lp(nHost).hash();
  const prk = hkdfExtract(th, concat(zee, zes, zse));
  return {
    th,
    kPhoneToHost: hkdfExpand(prk, INFO_C2H_KEY, 32),
    kHostToPhone: hkdfExpand(prk, INFO_H2C_KEY, 32),
    macP: sv1HMAC(hkdfExpand(prk, INFO_C2H_MAC, 32), Uint8Array.of(1)),
    macH: sv1HMAC(hkdfExpand(prk, INFO_H2C_MAC, 32), Uint8Array.of(2)),
  };
}

// --- Sealed lines.

export function sv1Nonce(prefix: Uint8Array, counter: number): Uint8Array {
  const n = new Uint8Array(12);
  n.set(prefix, 0);
  // Counters stay below 2^32 (COUNTER_LIMIT), so the high word is always zero.
  new DataView(n.buffer).setUint32(8, counter >>> 0);
  return n;
}

export function sv1Seal(message: Uint8Array, key: Uint8Array, prefix: Uint8Array,
                        counter: number): Uint8Array {
  const total = Math.ceil((4 + message.length) / PAD_BLOCK) * PAD_BLOCK;
  const plain = new Uint8Array(total);
  new DataView(plain.buffer).setUint32(0, message.length);
  plain.set(message, 4);
  return gcm(key, sv1Nonce(prefix, counter)).encrypt(plain);
}

export function sv1Open(sealed: Uint8Array, key: Uint8Array, prefix: Uint8Array,
                        counter: number): Uint8Array {
  let plain: Uint8Array;
  try {
    plain = gcm(key, sv1Nonce(prefix, counter)).decrypt(sealed);
  } catch {
    throw new Sv1Error("sv1: decrypt failed");
  }
  if (plain.length < 4) throw new Sv1Error("sv1: decrypt failed");
  const len = new DataView(plain.buffer, plain.byteOffset).getUint32(0);
  if (4 + len > plain.length) throw new Sv1Error("sv1: decrypt failed");
  return plain.subarray(4, 4 + len);
}

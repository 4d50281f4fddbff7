// The phone's identity and its pairing with this PC, kept in the browser's storage for this
// page's address. "Forget this PC" removes both.
import { b64decode, b64encode, hexEncode } from "./bytes";
import type { PairedHost, PhoneIdentity } from "./linkproto";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const KEY_IDENTITY = "solvaray.phone";
const KEY_HOST = "solvaray.host";
export const PLATFORM = "browser";
export const NAME_MAX = 64;

// The P-256 group order: a private scalar is 1 .. n-1.
const ORDER = Uint8Array.from([
  0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
  0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51,
]);

export function isScalar(k: Uint8Array): boolean {
  if (k.length !== 32 || k.every((b) => b === 0)) return false;
  for (let i = 0; i < 32; i++) {
    if (k[i] !== ORDER[i]) return k[i] < ORDER[i];
  }
  return false;
}

function random(n: number): Uint8Array {
  const b = new Uint8Array(n);
  globalThis.crypto.getRandomValues(b);
  return b;
}

export function newIdentity(name: string): PhoneIdentity {
  let k = random(32);
  while (!isScalar(k)) k = random(32);
  const id = { dev: hexEncode(random(16)), name: cleanName(name), plat: PLATFORM, key: b64encode(k) };
  k.fill(0);
  return id;
}

export function cleanName(name: string): string {
  const n = name.replace(/\s+/g, " ").trim();
  return Array.from(n).slice(0, NAME_MAX).join("");
}

// The name offered the first time, from what the browser says it runs on. The PC adds
// "(browser)" itself wherever it tells the platform.
export function defaultName(userAgent: string, maxTouchPoints = 0): string {
  const ua = userAgent;
  if (/iPhone|iPod/.test(ua)) return "iPhone";
  if (/iPad/.test(ua) || (/Macintosh/.test(ua) && maxTouchPoints > 1)) return "iPad";
  if (/Android/.test(ua)) return /Mobile/.test(ua) ? "Android phone" : "Android tablet";
  if (/CrOS/.test(ua)) return "Chromebook";
  if (/Windows/.test(ua)) return "Windows PC";
  if (/Macintosh|Mac OS X/.test(ua)) return "Mac";
  if (/Linux/.test(ua)) return "Linux computer";
  return "Phone";
}

// What the page calls the device it runs on: a tablet is not told "this phone".
export function deviceWord(userAgent: string, maxTouchPoints = 0): "phone" | "tablet" {
  const ua = userAgent;
  if (/iPad/.test(ua) || (/Macintosh/.test(ua) && maxTouchPoints > 1)) return "tablet";
  if (/Android/.test(ua) && !/Mobile/.test(ua)) return "tablet";
  return "phone";
}

function readJSON(store: KeyValueStore, key: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(store.getItem(key) ?? "null");
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const text = (o: Record<string, unknown>, k: string): string => (typeof o[k] === "string" ? (o[k] as string) : "");

export class Keeper {
  constructor(private readonly store: KeyValueStore) {}

  // The stored identity, or null when there is none or it is damaged.
  identity(): PhoneIdentity | null {
    const o = readJSON(this.store, KEY_IDENTITY);
    if (!o) return null;
    const id = { dev: text(o, "dev"), name: text(o, "name"), plat: text(o, "plat") || PLATFORM, key: text(o, "key") };
    const k = b64decode(id.key);
    if (!/^[0-9a-f]{32}$/.test(id.dev) || !k || !isScalar(k)) return null;
    return id;
  }

  saveIdentity(id: PhoneIdentity): void {
    this.store.setItem(KEY_IDENTITY, JSON.stringify(id));
  }

  host(): PairedHost | null {
    const o = readJSON(this.store, KEY_HOST);
    if (!o) return null;
    const h = { hid: text(o, "hid"), hspk: text(o, "hspk"), name: text(o, "name") };
    if (!h.hid || !b64decode(h.hspk)) return null;
    return h;
  }

  saveHost(h: PairedHost): void {
    this.store.setItem(KEY_HOST, JSON.stringify(h));
  }

  // The PC no longer knows this phone: it pairs again with the same identity.
  dropHost(): void {
    this.store.removeItem(KEY_HOST);
  }

  forget(): void {
    this.store.removeItem(KEY_HOST);
    this.store.removeItem(KEY_IDENTITY);
  }
}

export interface Settings {
  sensitivity: number;
  natural: boolean;
  follow: "auto" | "full" | "off";
  timerMinutes: number;
  tab: string;
}

const KEY_SETTINGS = "solvaray.settings";
export const DEFAULT_SETTINGS: Settings = { sensitivity: 1.25, natural: true, follow: "auto", timerMinutes: 10, tab: "touchpad" };

export function loadSettings(store: KeyValueStore): Settings {
  const o = readJSON(store, KEY_SETTINGS) ?? {};
  const s = { ...DEFAULT_SETTINGS };
  if (typeof o.sensitivity === "number" && o.sensitivity >= 0.25 && o.sensitivity <= 3) s.sensitivity = o.sensitivity;
  if (typeof o.natural === "boolean") s.natural = o.natural;
  if (o.follow === "auto" || o.follow === "full" || o.follow === "off") s.follow = o.follow;
  if (typeof o.timerMinutes === "number" && o.timerMinutes >= 1 && o.timerMinutes <= 180) s.timerMinutes = o.timerMinutes;
  if (typeof o.tab === "string") s.tab = o.tab;
  return s;
}

export function saveSettings(store: KeyValueStore, s: Settings): void {
  store.setItem(KEY_SETTINGS, JSON.stringify(s));
}

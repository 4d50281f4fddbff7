// Node 18 keeps WebCrypto under node:crypto; the page finds it on globalThis.
import { webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";

if (!globalThis.crypto) (globalThis as { crypto?: unknown }).crypto = webcrypto;

// The repository's SV1 vector document, the same one the host's self-test reproduces.
export function vectors(): any {
  return JSON.parse(readFileSync(new URL("../../secure/sv1_vectors.json", import.meta.url), "utf8"));
}

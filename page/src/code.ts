// The pairing code as people type it: case, hyphens and spaces forgiven, I/L read as 1 and
// O as 0, shown back in the PC's grouping. Shared by the code field and the crypto.

export const CODE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const CODE_SYMBOLS = 12;

export function normalizeCode(typed: string): string {
  let out = "";
  for (const raw of typed) {
    // The simple (one-to-one) upper case, as the PC reads codes: "ß" stays itself instead
    // of becoming "SS".
    const up = raw.toUpperCase();
    const ch = [...up].length === 1 ? up : raw;
    const c = ch === "I" || ch === "L" ? "1" : ch === "O" ? "0" : ch;
    if (/^[0-9A-Z]$/.test(c)) out += c;
  }
  return out;
}

// What the field shows: the first twelve symbols in groups of four.
export function groupCode(typed: string): string {
  const n = normalizeCode(typed).slice(0, CODE_SYMBOLS);
  return [n.slice(0, 4), n.slice(4, 8), n.slice(8, 12)].filter((g) => g).join("-");
}

export type CodeCheck = { ok: true; code: string } | { ok: false; why: "short" | "long" | "symbol" };

export function checkCode(typed: string): CodeCheck {
  const n = normalizeCode(typed);
  for (const ch of n) if (!CODE_ALPHABET.includes(ch)) return { ok: false, why: "symbol" };
  if (n.length < CODE_SYMBOLS) return { ok: false, why: "short" };
  if (n.length > CODE_SYMBOLS) return { ok: false, why: "long" };
  return { ok: true, code: groupCode(n) };
}

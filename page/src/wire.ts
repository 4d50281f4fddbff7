// Messages as they travel: one JSON object per line, keys in ascending order like every
// other phone writes them.

export type Msg = { t: string; [key: string]: unknown };

function sortKeys(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === "object") {
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v as Record<string, unknown>).sort())
      out[k] = sortKeys((v as Record<string, unknown>)[k]);
    return out;
  }
  return v;
}

export function encodeMsg(m: Msg): string {
  return JSON.stringify(sortKeys(m));
}

// A line from the host as a message, or null when it is not a JSON object with a text "t".
export function decodeMsg(text: string): Msg | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  if (typeof (v as { t?: unknown }).t !== "string") return null;
  return v as Msg;
}

export const str = (m: Msg, k: string): string => (typeof m[k] === "string" ? (m[k] as string) : "");
export const num = (m: Msg, k: string): number =>
  typeof m[k] === "number" && Number.isFinite(m[k]) ? (m[k] as number) : 0;

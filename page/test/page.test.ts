import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { b64encode } from "../src/bytes";
import { checkCode, groupCode } from "../src/code";
import { LatestWins } from "../src/frames";
import {
  DEFAULT_SETTINGS, Keeper, cleanName, defaultName, deviceWord, isScalar, loadSettings, newIdentity, saveSettings,
} from "../src/identity";

class MemoryStore {
  readonly m = new Map<string, string>();
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
}

describe("pairing code field", () => {
  it("shows what is typed in the PC's grouping and says when it is complete", () => {
    const table: [string, string, string][] = [
      ["7k3m", "7K3M", "short"],
      ["7k3mq", "7K3M-Q", "short"],
      ["7K3M-Q9TX-4HRD", "7K3M-Q9TX-4HRD", "ok"],
      ["7k3m q9tx 4hrd", "7K3M-Q9TX-4HRD", "ok"],
      ["7K3MQ9TX4HRDX", "7K3M-Q9TX-4HRD", "long"],
      ["iLo0-0000-0000", "1100-0000-0000", "ok"],
      ["7K3M-Q9TX-4HRU", "7K3M-Q9TX-4HRU", "symbol"],
      ["", "", "short"],
    ];
    for (const [typed, shown, verdict] of table) {
      assert.equal(groupCode(typed), shown, typed);
      const c = checkCode(typed);
      assert.equal(c.ok ? "ok" : c.why, verdict, typed);
    }
  });
});

describe("identity and storage", () => {
  it("default names and what the device is called, from the browser's platform", () => {
    const table: [string, number, string, string][] = [
      ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36", 5, "Android phone", "phone"],
      ["Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 Chrome/126.0 Safari/537.36", 5, "Android tablet", "tablet"],
      ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148", 5, "iPhone", "phone"],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.5 Safari/605.1.15", 5, "iPad", "tablet"],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.5 Safari/605.1.15", 0, "Mac", "phone"],
      ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36", 0, "Windows PC", "phone"],
      ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36", 0, "Linux computer", "phone"],
      ["", 0, "Phone", "phone"],
    ];
    // No "(browser)" in a name: the PC adds the platform to it in its log.
    for (const [ua, touch, name, word] of table)
      assert.deepEqual([defaultName(ua, touch), deviceWord(ua, touch)], [name, word], ua);
    assert.equal(cleanName("  Ana’s   Pixel \n"), "Ana’s Pixel");
    assert.equal([...cleanName("😀".repeat(100))].length, 64);
  });

  it("a new identity is a random device id and a valid scalar, kept until forgotten", () => {
    const store = new MemoryStore();
    const keeper = new Keeper(store);
    assert.equal(keeper.identity(), null);
    const a = newIdentity("Phone");
    const b = newIdentity("Phone");
    assert.match(a.dev, /^[0-9a-f]{32}$/);
    assert.notEqual(a.dev, b.dev);
    assert.notEqual(a.key, b.key);
    assert.equal(a.plat, "browser");
    keeper.saveIdentity(a);
    keeper.saveHost({ hid: "ab".repeat(16), hspk: b64encode(new Uint8Array(91)), name: "DESK" });
    assert.deepEqual(new Keeper(store).identity(), a);
    assert.equal(new Keeper(store).host()?.name, "DESK");
    keeper.dropHost();
    assert.equal(keeper.host(), null);
    assert.deepEqual(keeper.identity(), a);
    keeper.forget();
    assert.equal(keeper.identity(), null);
    assert.equal(store.m.size, 0);
  });

  it("damaged storage reads as nothing stored", () => {
    const store = new MemoryStore();
    const keeper = new Keeper(store);
    const good = newIdentity("P");
    const damaged = ["{", "null", "[]", JSON.stringify({ ...good, dev: "xyz" }),
      JSON.stringify({ ...good, key: b64encode(new Uint8Array(32)) }), JSON.stringify({ ...good, key: "not base64" })];
    for (const text of damaged) {
      store.setItem("solvaray.phone", text);
      assert.equal(keeper.identity(), null, text);
    }
    store.setItem("solvaray.host", JSON.stringify({ hid: "", hspk: "AA==" }));
    assert.equal(keeper.host(), null);
  });

  it("scalars stay below the group order", () => {
    const order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
    const bytes = (h: string) => Uint8Array.from(Buffer.from(h, "hex"));
    assert.equal(isScalar(bytes(order)), false);
    assert.equal(isScalar(bytes(order.slice(0, -1) + "0")), true);
    assert.equal(isScalar(new Uint8Array(32)), false);
    assert.equal(isScalar(bytes("00".repeat(31) + "01")), true);
    assert.equal(isScalar(new Uint8Array(31).fill(1)), false);
  });

  it("settings fall back to defaults for anything out of range", () => {
    const store = new MemoryStore();
    assert.deepEqual(loadSettings(store), DEFAULT_SETTINGS);
    store.setItem("solvaray.settings", JSON.stringify({ sensitivity: 9, natural: false, follow: "sideways", timerMinutes: 20 }));
    assert.deepEqual(loadSettings(store), { ...DEFAULT_SETTINGS, natural: false, timerMinutes: 20 });
    const s = { ...DEFAULT_SETTINGS, sensitivity: 2, tab: "keyboard" };
    saveSettings(store, s);
    assert.deepEqual(loadSettings(store), s);
  });
});

describe("frames", () => {
  it("latest wins: one decoding, one waiting, the rest dropped", async () => {
    const done: [number, number][] = [];
    const gates: (() => void)[] = [];
    const q = new LatestWins<number>((n, dropped) => new Promise((resolve) => {
      gates.push(() => {
        done.push([n, dropped]);
        resolve();
      });
    }));
    for (let i = 1; i <= 5; i++) q.offer(i); // 1 decodes; 2, 3, 4 are replaced; 5 waits
    gates.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    gates.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    assert.deepEqual(done, [[1, 0], [5, 3]]);
    assert.equal(gates.length, 0);
  });
});

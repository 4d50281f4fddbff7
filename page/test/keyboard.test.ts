import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  FIELD_LIMIT, ModifierLatch, SENTINEL, SHORTCUTS, TypingField, diffInput, shortcutMessages, startMenuMessages,
} from "../src/keyboard";
import { MOD_ALT, MOD_CTRL, MOD_SHIFT, MOD_WIN } from "../src/messages";
import type { Msg } from "../src/wire";

const S = SENTINEL;

describe("keyboard field", () => {
  it("turns each change of the field into Backspaces and text", () => {
    const table: [string, string, string, number][] = [
      ["typing", "", "a", 0],
      ["a word at once (swipe, suggestion)", "hel", "hello ", 0],
      ["autocorrect replacing a word", "teh", "the", 2],
      ["a composition growing", "ni", "nih", 0],
      ["a deletion", "abc", "ab", 1],
      ["an emoji counts as one Backspace", "a😀", "a", 1],
      ["replacing an emoji", "x😀", "x😂", 1],
      ["no change", "same", "same", 0],
    ];
    for (const [name, before, after, del] of table) {
      const d = diffInput(before, after);
      assert.equal(d.del, del, name);
      const kept = [...before];
      assert.equal(kept.slice(0, kept.length - del).join("") + d.s, after, name);
    }
  });

  type Case = [string, string[], Msg[][], boolean[]?];
  const table: Case[] = [
    ["letters as typed", [S + "h", S + "hi"], [[{ t: "text", s: "h" }], [{ t: "text", s: "i" }]]],
    ["autocorrect sends Backspaces and the new word", [S + "teh", S + "the "],
      [[{ t: "text", s: "teh" }], [{ t: "text", del: 2, s: "he " }]]],
    ["Backspace on the empty field still reaches the PC", [""], [[{ t: "text", del: 1, s: "" }]], [true]],
    ["Enter ends the field's text and starts over", [S + "ok\n"], [[{ t: "text", s: "ok\n" }]], [true]],
    ["the marker never travels, wherever it lands", ["x" + S], [[{ t: "text", del: 1, s: "x" }]], [true]],
    ["no message when nothing changed", [S], [[]], [false]],
  ];
  for (const [name, values, want, resets] of table) {
    it(name, () => {
      const f = new TypingField(new ModifierLatch());
      values.forEach((v, i) => {
        const c = f.change(v);
        assert.deepEqual(c.messages, want[i], `${name} #${i}`);
        if (resets) assert.equal(c.reset, resets[i], `${name} reset #${i}`);
      });
    });
  }

  it("starts over past its limit, the PC keeping the text", () => {
    const f = new TypingField(new ModifierLatch());
    const long = S + "a".repeat(FIELD_LIMIT);
    assert.equal(f.change(long).reset, true);
    assert.equal(f.expected, S);
  });

  it("with Ctrl latched a typed letter is a shortcut, then Ctrl lets go", () => {
    const latch = new ModifierLatch();
    const f = new TypingField(latch);
    assert.deepEqual(latch.tap(MOD_CTRL), [{ t: "mod", b: 1, down: true }]);
    const c = f.change(S + "c");
    assert.deepEqual(c.messages, [{ t: "key", c: "c" }, { t: "mod", b: 1, down: false }]);
    assert.equal(c.reset, true);
    assert.equal(latch.mask, 0);
  });

  it("with Shift alone latched letters stay text; the key buttons use the latch", () => {
    const latch = new ModifierLatch();
    const f = new TypingField(latch);
    latch.tap(MOD_SHIFT);
    assert.deepEqual(f.change(S + "A").messages, [{ t: "text", s: "A" }, { t: "mod", b: 2, down: false }]);
    latch.tap(MOD_SHIFT);
    latch.tap(MOD_SHIFT); // locked
    assert.deepEqual(f.press("right"), [{ t: "key", k: "right" }]);
    assert.deepEqual(f.press("right"), [{ t: "key", k: "right" }]);
    assert.equal(latch.state(MOD_SHIFT), "locked");
  });
});

describe("modifier latch", () => {
  it("tap latches, a second tap locks, a third lets go", () => {
    const l = new ModifierLatch();
    const steps: [() => Msg[], Msg[], string][] = [
      [() => l.tap(MOD_ALT), [{ t: "mod", b: 4, down: true }], "latched"],
      [() => l.tap(MOD_ALT), [], "locked"],
      [() => l.used(), [], "locked"],
      [() => l.tap(MOD_ALT), [{ t: "mod", b: 4, down: false }], "off"],
    ];
    for (const [act, msgs, state] of steps) {
      assert.deepEqual(act(), msgs);
      assert.equal(l.state(MOD_ALT), state);
    }
  });

  it("a key lets go of latched modifiers in Ctrl, Shift, Alt, Win order but keeps locked ones", () => {
    const l = new ModifierLatch();
    l.tap(MOD_WIN);
    l.tap(MOD_CTRL);
    l.tap(MOD_SHIFT);
    l.tap(MOD_SHIFT);
    assert.deepEqual(l.used(), [{ t: "mod", b: 1, down: false }, { t: "mod", b: 8, down: false }]);
    assert.equal(l.mask, MOD_SHIFT);
    assert.deepEqual(l.restore(), [{ t: "mod", b: 2, down: true }]);
  });

  it("shortcut buttons and the Start menu", () => {
    const want: Record<string, Msg> = {
      copy: { t: "key", c: "c", mods: 1 },
      paste: { t: "key", c: "v", mods: 1 },
      switch: { t: "key", k: "tab", mods: 4 },
      closewin: { t: "key", k: "f4", mods: 4 },
      desktop: { t: "key", c: "d", mods: 8 },
      taskmgr: { t: "key", k: "esc", mods: 3 },
    };
    for (const s of SHORTCUTS) if (want[s.id]) assert.deepEqual(shortcutMessages(s), [want[s.id]], s.id);
    for (const s of SHORTCUTS) assert.ok(s.c || s.k, s.id);
    const l = new ModifierLatch();
    assert.deepEqual(startMenuMessages(l), [{ t: "mod", b: 8, down: true }, { t: "mod", b: 8, down: false }]);
    l.tap(MOD_WIN);
    assert.deepEqual(startMenuMessages(l), [{ t: "mod", b: 8, down: false }]);
    assert.equal(l.state(MOD_WIN), "off");
  });
});

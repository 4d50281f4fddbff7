// The command-line phone as the tests' second phone: it reads back on the host what the page
// did. Its screen view of the whole screen reports where the host's pointer is ("tv.state"
// carries the cursor's place in the lens), and "clip.get" answers the host's clipboard.
import { type ChildProcess, execFile, spawn } from "node:child_process";
import { join } from "node:path";
import { readCode } from "../../page/tools/drive";
import { eventually, root } from "./hosts";

const PHONE = join(root, "build/native/solvaray-phone");

export interface CliPhone {
  address: string;
  idFile: string;
  send(...messages: object[]): Promise<object[]>;
}

// Pairs a new command-line phone, typing the code the host shows when asked for it.
export async function pairCliPhone(address: string, codeFile: string, idFile: string): Promise<CliPhone> {
  const proc = spawn(PHONE, ["pair", address, "--id", idFile, "--name", "Watcher"], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  proc.stdout!.on("data", (b: Buffer) => (out += b.toString()));
  proc.stderr!.on("data", (b: Buffer) => (out += b.toString()));
  const ended = new Promise<number>((r) => proc.on("exit", (c) => r(c ?? -1)));
  await eventually("the phone's prompt for the code", () => out.includes("Pairing code:"), 15000);
  // The prompt comes once the host answered, and so once it wrote the code it shows.
  const code = await readCode(codeFile);
  proc.stdin!.end(code + "\n");
  if ((await ended) !== 0 || !out.includes("paired with")) throw new Error(`the command-line phone did not pair: ${out}`);
  return {
    address, idFile,
    send: (...messages) => sendMessages(address, idFile, messages),
  };
}

// The messages in one sealed session; the replies that came within a second.
function sendMessages(address: string, idFile: string, messages: object[]): Promise<object[]> {
  return new Promise((resolve, reject) => {
    execFile(PHONE, ["send", address, "--id", idFile, ...messages.map((m) => JSON.stringify(m))], { timeout: 30000 },
      (err, stdout, stderr) => {
        if (err) return reject(new Error(`solvaray-phone send: ${err.message} ${stderr}`));
        resolve(stdout.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l)));
      });
  });
}

export interface Pointer {
  x: number;
  y: number;
}

// A screen view of the whole screen, kept open: each "tv.state" says where the pointer is
// (its place in the lens, as fractions, times the screen's size).
export class PointerWatch {
  private proc: ChildProcess;
  private states: { cx: number; cy: number }[] = [];
  private buffered = "";

  constructor(phone: CliPhone, private readonly screen: { w: number; h: number }) {
    this.proc = spawn(PHONE, ["view", phone.address, "--id", phone.idFile, "--size", "160x90", "--follow", "full",
      "--wait", "600"], { stdio: ["ignore", "pipe", "ignore"] });
    this.proc.stdout!.on("data", (b: Buffer) => {
      this.buffered += b.toString();
      const lines = this.buffered.split("\n");
      this.buffered = lines.pop() ?? "";
      for (const l of lines) {
        if (!l.startsWith("{")) continue;
        const m = JSON.parse(l);
        if (m.t === "tv.state" && typeof m.cx === "number" && typeof m.cy === "number") this.states.push({ cx: m.cx, cy: m.cy });
      }
    });
  }

  // The pointer as last reported.
  last(): Pointer | undefined {
    const s = this.states[this.states.length - 1];
    return s && { x: Math.round(s.cx * this.screen.w), y: Math.round(s.cy * this.screen.h) };
  }

  // Waits for a report that matches.
  until(what: string, ok: (p: Pointer) => boolean, timeoutMs = 10000): Promise<Pointer> {
    return eventually(what, () => {
      const p = this.last();
      return p && ok(p) ? p : undefined;
    }, timeoutMs).catch((e) => {
      throw new Error(`${e.message}; the host said ${JSON.stringify(this.last())}`);
    });
  }

  stop(): void {
    this.proc.kill();
  }
}

// Hosts for the browser tests: the native program on its virtual desktop and the Windows exe
// under Wine, each with folders of its own, writing its pairing codes to a file in them.
// What the tests can see of a host from outside: its log, what it prints (the native one)
// and what its tray terminal answers.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The checkout: scripts/test-browser.sh says where it is.
export const root = process.env.SOLVARAY_ROOT || process.cwd();

export async function eventually<T>(what: string, probe: () => T | undefined | null | false,
  timeoutMs = 10000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export interface Host {
  port: number;
  dir: string;        // its own folder: code file, home, prefix
  codeFile: string;   // where it writes each new pairing code
  log(): string;      // host.log since this host started
  printed(): string;  // what it printed (native only)
  // Waits until the log since `from` (a length of log()) has a line matching.
  waitLog(re: RegExp, from?: number, timeoutMs?: number): Promise<RegExpMatchArray>;
  command(line: string): void; // a tray command typed at its terminal (native only)
  stop(): Promise<void>;
}

function readOr(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

function hostOf(proc: ChildProcess, dir: string, codeFile: string, logPath: () => string | null,
  logFrom: number, printed: () => string, quit: NodeJS.Signals): Omit<Host, "port"> & { exited: () => boolean } {
  let exited = false;
  proc.on("exit", () => (exited = true));
  const log = () => {
    const p = logPath();
    return p ? readOr(p).slice(logFrom) : "";
  };
  return {
    dir, codeFile, log, printed, exited: () => exited,
    waitLog: (re, from = 0, timeoutMs = 10000) =>
      eventually(`${re} in the host's log`, () => log().slice(from).match(re), timeoutMs),
    command: (line) => proc.stdin?.write(line + "\n"),
    stop: async () => {
      if (exited) return;
      const gone = new Promise((r) => proc.once("exit", r));
      proc.kill(quit);
      const t = setTimeout(() => proc.kill("SIGKILL"), 10000);
      await gone;
      clearTimeout(t);
    },
  };
}

async function listening(h: { log(): string; exited(): boolean }, what: string, timeoutMs: number): Promise<number> {
  const m = await eventually(`${what} to listen`, () => {
    if (h.exited()) throw new Error(`${what} ended before it listened:\n${h.log()}`);
    return h.log().match(/Listening on port (\d+)/);
  }, timeoutMs);
  return Number(m[1]);
}

// build/native/solvaray-host with a home, configuration and cache folder of its own; its tray
// reads commands from standard input. extraEnv sets up its virtual desktop (SOLVARAY_MONITORS);
// a host started again in an earlier one's folder knows the phones that paired with it.
export async function startNativeHost(exe = join(root, "build/native/solvaray-host"),
  extraEnv: Record<string, string> = {}, again?: string): Promise<Host> {
  const dir = again ?? mkdtempSync(join(tmpdir(), "solvaray-browser-"));
  for (const d of ["home", "config", "cache"]) mkdirSync(join(dir, d), { recursive: true });
  const codeFile = join(dir, "code.txt");
  let out = "";
  // The virtual desktop even where the browser has an X server: the tests read it back.
  const proc = spawn(exe, ["--headless"], {
    env: {
      ...process.env, HOME: join(dir, "home"), XDG_CONFIG_HOME: join(dir, "config"),
      XDG_CACHE_HOME: join(dir, "cache"), SOLVARAY_SV1_TEST_CODE_FILE: codeFile, ...extraEnv,
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  proc.stdout!.on("data", (b: Buffer) => (out += b.toString()));
  proc.stderr!.on("data", (b: Buffer) => (out += b.toString()));
  const h = hostOf(proc, dir, codeFile, () => join(dir, "config/SolvarayHost/host.log"), 0, () => out, "SIGINT");
  try {
    return { ...h, port: await listening(h, "the native host", 20000) };
  } catch (e) {
    await h.stop();
    throw e;
  }
}

// A Wine prefix of its own unless one is given, made ready once.
export function winePrefix(): string {
  const given = process.env.SOLVARAY_WINEPREFIX;
  const prefix = given || join(mkdtempSync(join(tmpdir(), "solvaray-browser-wine-")), "wine");
  const r = spawnSync(join(root, "scripts/wine-run.sh"), ["wineboot", "-i"], {
    env: { ...process.env, SOLVARAY_WINEPREFIX: prefix }, stdio: "ignore", timeout: 120000,
  });
  if (r.error) throw r.error;
  spawnSync("wineserver", ["-w"], { env: { ...process.env, WINEPREFIX: prefix }, timeout: 60000 });
  return prefix;
}

// The user's folders inside a prefix (not Public's).
function wineUserDirs(prefix: string): string[] {
  const users = join(prefix, "drive_c/users");
  return existsSync(users) ? readdirSync(users).filter((u) => u !== "Public").map((u) => join(users, u)) : [];
}

// The Windows exe under Wine, in the X display this process has; started as a usual start
// (no setup wizard over the screen).
export async function startWineHost(exe: string, prefix: string): Promise<Host> {
  const users = wineUserDirs(prefix);
  if (!users.length) throw new Error(`no user folder in ${prefix}`);
  const local = join(users[0], "AppData/Local/Solvaray Host");
  mkdirSync(local, { recursive: true });
  writeFileSync(join(local, "setup-done"), "1");
  const logPath = join(users[0], "AppData/Roaming/SolvarayHost/host.log");
  const from = readOr(logPath).length;
  const dir = mkdtempSync(join(tmpdir(), "solvaray-browser-exe-"));
  const codeFile = join(dir, "code.txt");
  let out = "";
  const proc = spawn(join(root, "scripts/wine-run.sh"), [exe], {
    // Wine sees this machine's root as drive Z:.
    env: { ...process.env, SOLVARAY_WINEPREFIX: prefix, SOLVARAY_SV1_TEST_CODE_FILE: "Z:" + codeFile.replace(/\//g, "\\") },
    stdio: ["pipe", "pipe", "pipe"],
  });
  proc.stdout!.on("data", (b: Buffer) => (out += b.toString()));
  proc.stderr!.on("data", (b: Buffer) => (out += b.toString()));
  const h = hostOf(proc, dir, codeFile, () => logPath, from, () => out, "SIGTERM");
  try {
    return { ...h, port: await listening(h, "the exe", 90000) };
  } catch (e) {
    await h.stop();
    throw e;
  }
}

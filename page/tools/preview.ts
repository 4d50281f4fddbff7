// A stand-in PC for looking at the page: serves a built page folder with the host's headers
// and answers its WebSocket with a host built from the same SV1 primitives (the test host),
// plus the services the screens show (vitals, screen frames, cast targets, clipboard).
import { readFileSync, existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join } from "node:path";
import { WebSocketServer } from "ws";
import { b64encode } from "../src/bytes";
import { sv1GenerateKey } from "../src/sv1";
import type { Msg } from "../src/wire";
import { FakeHost } from "../test/fakehost";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".png": "image/png", ".svg": "image/svg+xml", ".json": "application/json", ".webmanifest": "application/manifest+json",
  ".ico": "image/x-icon",
};

export const PREVIEW_CODE = "7K3M-Q9TX-4HRD";

export interface PreviewOptions {
  frameMs?: number;         // a subscribed page gets a frame this often (100 ms unless given)
}

export interface Preview {
  server: Server;
  port: number;
  host: FakeHost;
  received: Msg[];          // every message the page sent over its open sessions
  framesSent(): number;     // each frame carries its number as its "sq"
  // The picture every frame carries, and its size (what the page asked for unless given).
  setFrame(jpeg: Uint8Array, w?: number, h?: number): void;
  // The PC's monitors as its screen view lists them (one primary unless set).
  setMonitors(list: { x: number; y: number; w: number; h: number; primary: boolean }[]): void;
  // The network drops every connection; the PC forgets its paired phones.
  dropAll(): void;
  forgetPhones(): void;
  close(): Promise<void>;
}

export async function startPreview(dir: string, port = 0, opts: PreviewOptions = {}): Promise<Preview> {
  const host = new FakeHost({ key: sv1GenerateKey(), hid: "5a1f0e3c9b7d42e8a6c1f0b2d4e6a8c0", name: "DESKTOP-PREVIEW",
    code: PREVIEW_CODE });
  const received: Msg[] = [];
  let frame: Uint8Array | null = null;
  let frameSize: { w?: number; h?: number } = {};
  let sent = 0;
  let streams = 0;
  let monitors = [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }];

  const server = createServer((req, res) => {
    const name = (req.url ?? "/").split("?")[0] === "/" ? "index.html" : (req.url ?? "").split("?")[0].slice(1);
    const file = join(dir, name);
    const hostHeader = req.headers.host ?? "";
    res.setHeader("Content-Security-Policy", `default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; ` +
      `connect-src 'self' ws://${hostHeader}; worker-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'`);
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Referrer-Policy", "no-referrer");
    if (name.includes("/") || !existsSync(file) || !TYPES[extname(name)]) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(name)] }).end(readFileSync(file));
  });

  const wss = new WebSocketServer({ server, path: "/ws" });
  wss.on("connection", (ws) => {
    host.reset();
    const timers: ReturnType<typeof setInterval>[] = [];
    const send = (m: Msg) => ws.readyState === ws.OPEN && ws.send(host.out(m));
    let stream = 0; // the subscription whose frames go out; 0 for none
    // The screen view's lens as the PC would report it.
    const view = { f: "auto", mon: -1, asked: false };
    const sendState = () => {
      const full = view.f === "full";
      const st: Msg = { t: "tv.state", f: view.f, fr: full ? "full" : "cursor", z: 1, nat: false, m: 1, sq: 1 };
      if (view.asked) {
        st.mons = monitors;
        st.mon = view.mon;
      }
      send(st);
    };
    const known = (i: unknown) => typeof i === "number" && Number.isInteger(i) && i >= 0 && i < monitors.length;
    const stop = () => {
      timers.splice(0).forEach(clearInterval);
      stream = 0;
    };
    ws.on("close", stop);
    ws.on("message", (data) => {
      const lines = host.line(data.toString());
      for (const l of lines) ws.send(l);
      if (!host.isOpen) return;
      const m = host.inbox.shift();
      if (!m) return;
      received.push(m);
      switch (m.t) {
        case "vitals.sub":
          timers.push(setInterval(() => send({ t: "vitals", cpu: 23, ram: 61, vol: 40 }), 300));
          break;
        case "tv.sub": {
          view.f = String(m.f ?? "auto");
          view.asked = "mon" in m;
          view.mon = known(m.mon) ? (m.mon as number) : Math.max(monitors.findIndex((d) => d.primary), 0);
          sendState();
          // Frames on the beat however long each send took, as a host's capture loop sends them.
          const every = opts.frameMs ?? 100;
          const start = Date.now();
          let n = 0;
          const mine = ++streams;
          stream = mine;
          const beat = () => {
            if (stream !== mine) return;
            if (frame) {
              sent++;
              send({ t: "tv.frame", w: frameSize.w ?? m.w, h: frameSize.h ?? m.h, sq: sent, d: b64encode(frame) });
            }
            n++;
            setTimeout(beat, Math.max(start + n * every - Date.now(), 0));
          };
          setTimeout(beat, every);
          break;
        }
        case "tv.mon":
          view.asked = true;
          if (known(m.mon)) {
            view.mon = m.mon as number;
            if (view.f === "cursor-any") view.f = "auto";
          }
          sendState();
          break;
        case "tv.follow":
          view.f = String(m.f ?? "auto");
          sendState();
          break;
        case "tv.unsub":
        case "vitals.unsub":
          stop();
          break;
        case "cast.scan.sub":
          send({ t: "cast.targets", items: [
            { id: "cast:livingroom", name: "Living room TV", type: "cast", addr: "192.0.2.10", port: 8009, seenBy: "host" },
            { id: "miracast:wink", name: "Wireless display (Win+K)", type: "miracast", seenBy: "host" },
          ] });
          break;
        case "cast.start":
          send({ t: "cast.status", sid: "s1", rid: m.rid, state: "starting", stage: "launching" });
          send({ t: "cast.err", sid: "s1", code: "nomirror", relaunch: false, msg: "Pick your TV in the Connect panel — it's open on your computer." });
          break;
        case "clip.get":
          send({ t: "clip", id: m.id, s: "Text from the PC's clipboard" });
          break;
        default:
          break;
      }
    });
  });

  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  const addr = server.address();
  return {
    server, host, received,
    port: typeof addr === "object" && addr ? addr.port : port,
    framesSent: () => sent,
    setFrame: (jpeg, w, h) => {
      frame = jpeg;
      frameSize = { w, h };
    },
    setMonitors: (list) => {
      monitors = list;
    },
    dropAll: () => {
      for (const c of wss.clients) c.terminate();
    },
    forgetPhones: () => {
      host.devices.length = 0;
    },
    close: () => new Promise((resolve) => {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.close(() => resolve());
    }),
  };
}

// Run on its own: serve a built folder until stopped.
if (process.argv[1] && /preview\.m?js$/.test(process.argv[1])) {
  const [dir, port] = process.argv.slice(2);
  const p = await startPreview(dir ?? "dist", Number(port ?? 50809));
  console.log(`preview on http://127.0.0.1:${p.port}/  (pairing code ${PREVIEW_CODE})`);
}

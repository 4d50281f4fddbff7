// The bytes a phone's browser transfers to load the page from the native host, counted on the
// wire: Chromium (as a phone) reaches the host through a counting relay on loopback, so every
// byte of every request and answer is seen, headers included (the host closes each
// connection after one answer). A first load, then a load again (the host's ETags answer
// 304). The WebSocket the page opens afterwards is counted apart. The host listens on its
// usual port (50808, or its fallback): run it where nothing else does.
//   node bench/page_bytes.mjs             (after the native build)
import { createServer, connect } from "node:net";
import { importTs, root } from "./page_common.mjs";

process.env.SOLVARAY_ROOT = root;
const drive = await importTs("page/tools/drive.ts");
const { startNativeHost } = await importTs("tests/browser/hosts.ts");
const host = await startNativeHost();

let conns = [];
const relay = createServer((phone) => {
  const c = { request: "", sent: 0, received: 0 };
  conns.push(c);
  const pc = connect(host.port, "127.0.0.1");
  phone.on("data", (b) => {
    if (!c.request) c.request = b.toString("latin1").split("\r\n")[0];
    c.sent += b.length;
    pc.write(b);
  });
  pc.on("data", (b) => {
    c.received += b.length;
    phone.write(b);
  });
  phone.on("close", () => pc.destroy());
  pc.on("close", () => phone.destroy());
  phone.on("error", () => pc.destroy());
  pc.on("error", () => phone.destroy());
});
await new Promise((r) => relay.listen(0, "127.0.0.1", r));

const name = drive.ownLocalName();
const browser = await drive.launchChromium([name]);
try {
  const { page } = await drive.newPhone(browser, drive.PHONE);
  const load = async (what, go) => {
    conns = [];
    await go();
    // Whole once it has reached the PC over its WebSocket.
    await page.waitForSelector('#welcome-status[data-tone="ok"]', { timeout: 10000 });
    console.log(what);
    let sent = 0;
    let received = 0;
    for (const c of conns.filter((c) => !c.request.startsWith("GET /ws ")).sort((a, b) => b.received - a.received)) {
      sent += c.sent;
      received += c.received;
      console.log(`  ${c.request.padEnd(36)} ${String(c.received).padStart(7)} bytes in, ${String(c.sent).padStart(5)} out`);
    }
    console.log(`  the page in all: ${received} bytes (${(received / 1024).toFixed(1)} KB) to the phone, ${sent} from it`);
    const ws = conns.find((c) => c.request.startsWith("GET /ws "));
    if (ws) console.log(`  its WebSocket so far (upgrade and hello): ${ws.received} bytes in, ${ws.sent} out`);
  };
  await load("first load", () => page.goto(`http://${name}:${relay.address().port}/`));
  await load("loaded again", () => page.reload());
} finally {
  await browser.close();
  relay.close();
  await host.stop();
}

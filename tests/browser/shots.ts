// Every screen against the native host, for a person to look at: starts a host of its own and
// runs the page's tryhost tool against it.
//   node shots.mjs TRYHOST_MJS OUT_DIR
import { spawnSync } from "node:child_process";
import { ownLocalName } from "../../page/tools/drive";
import { startNativeHost } from "./hosts";

const [tool, out] = process.argv.slice(2);
if (!tool || !out) {
  console.error("usage: node shots.mjs TRYHOST_MJS OUT_DIR");
  process.exit(2);
}
// Two monitors, so the screen view shows its monitor picker.
const host = await startNativeHost(undefined, { SOLVARAY_MONITORS: "1920x1080+0+0,1280x1024+1920+0" });
let status = 1;
try {
  const r = spawnSync("node", [tool, `http://${ownLocalName()}:${host.port}/`, host.codeFile, out], { stdio: "inherit" });
  status = r.status ?? 1;
} finally {
  await host.stop();
}
console.log(`shots: ${out}`);
process.exit(status);

// What the page's figures share: the page's TypeScript bundled on the fly with its own
// esbuild (for node, or as a script for Chromium), so each figure runs the page's own code.
import { createRequire } from "node:module";
import { basename } from "node:path";

export const root = new URL("..", import.meta.url).pathname;
const pageDir = root + "page/";
const fromPage = createRequire(pageDir + "package.json");
const { build } = fromPage("esbuild");
// Inside page/node_modules, so the bundles find the page's packages.
const cache = pageDir + "node_modules/.cache/solvaray-bench/";

// A module of the repository (e.g. "page/tools/drive.ts"), loaded into this node.
export async function importTs(path) {
  const out = cache + basename(path).replace(/\.ts$/, ".mjs");
  await build({ entryPoints: [root + path], bundle: true, platform: "node", format: "esm", target: "node18",
    packages: "external", outfile: out, logLevel: "warning" });
  return import(out);
}

// A script for a browser page from TypeScript source that may import the page's modules
// (paths relative to page/src).
export async function browserScript(source) {
  const r = await build({ stdin: { contents: source, resolveDir: pageDir + "src", loader: "ts" }, bundle: true,
    format: "iife", platform: "browser", target: "es2020", write: false, logLevel: "warning" });
  return r.outputFiles[0].text;
}

export function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.floor(p * (v.length - 1))] : NaN;
}

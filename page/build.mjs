// Bundles the page into one flat folder the host embeds (`node build.mjs page OUTDIR`), or
// the tests into runnable modules (`node build.mjs tests OUTDIR`).
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const [what, outArg] = process.argv.slice(2);
if (!outArg || (what !== "page" && what !== "tests" && what !== "tools")) {
  console.error("usage: node build.mjs page|tests|tools OUTDIR");
  process.exit(2);
}
const out = resolve(outArg);
const here = new URL(".", import.meta.url).pathname;

// Browsers of the last few years: ES2020 with BigInt, which the curve arithmetic needs.
const browsers = ["es2020", "chrome80", "firefox78", "safari14", "edge88"];
const STATIC = ["index.html", "icon.svg", "manifest.webmanifest"];
const BUDGET = 300 * 1024;

if (what === "page") {
  mkdirSync(out, { recursive: true });
  // The folder is embedded whole: nothing stale may stay in it.
  for (const f of readdirSync(out)) rmSync(join(out, f), { recursive: true, force: true });
  await build({
    entryPoints: { app: join(here, "src/main.ts"), worker: join(here, "src/worker.ts") },
    outdir: out,
    bundle: true,
    minify: true,
    format: "iife",
    platform: "browser",
    target: browsers,
    logLevel: "warning",
  });
  await build({
    entryPoints: [join(here, "src/style.css")],
    outdir: out,
    bundle: true,
    minify: true,
    target: browsers,
    logLevel: "warning",
  });
  for (const f of STATIC) copyFileSync(join(here, "src", f), join(out, f));
  let total = 0;
  const sizes = readdirSync(out).sort().map((f) => {
    const n = statSync(join(out, f)).size;
    total += n;
    return `${f} ${n}`;
  });
  console.log(`page: ${sizes.join(", ")}; ${total} bytes in all`);
  if (total > BUDGET) {
    console.error(`page: ${total} bytes is over the ${BUDGET}-byte budget`);
    process.exit(1);
  }
} else {
  // Tests, or the tools that drive a browser: modules for node, packages left to node_modules.
  const folder = what === "tests" ? "test" : "tools";
  const suffix = what === "tests" ? ".test.ts" : ".ts";
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const entries = readdirSync(join(here, folder)).filter((f) => f.endsWith(suffix));
  await build({
    entryPoints: entries.map((f) => join(here, folder, f)),
    outdir: out,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node18",
    packages: "external",
    logLevel: "warning",
  });
}

// jsonc-parser's modify and applyEdits doing the patch path's job on the
// shapes write_shapes writes: replace timelines.hth_dead with the value the
// native patch writes, keeping the rest of the text.
//
//   node bench.mjs <folder> [runs]
//
// Prints "step shape microseconds MB/s" (median of runs; MB = 10^6 bytes of
// the input file), as patch_path_bench prints its first three fields.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import jsonc from "jsonc-parser";

const {
  applyEdits,
  findNodeAtLocation,
  modify,
  parse,
  parseTree,
  printParseErrorCode,
} = jsonc;

const [folder, runsArg] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node bench.mjs <folder> [runs]");
  process.exit(2);
}
const runs = Math.max(1, Number.parseInt(runsArg ?? "25", 10) || 25);
// Enough for V8 to have optimised the parser's hot loops before timing.
const warmups = 5;

function fail(what) {
  console.error(`jsonc-parser bench: ${what}`);
  process.exit(1);
}

function medianMicroseconds(work) {
  for (let i = 0; i < warmups; ++i) work();
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    work();
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// Keeps results alive so that no work can be skipped.
let sink = 0;

function report(step, shape, microseconds, bytes) {
  const time = microseconds.toFixed(1).padStart(10);
  const rate = (bytes / microseconds).toFixed(1).padStart(8);
  console.log(`${step.padEnd(27)} ${shape.padEnd(12)} ${time} ${rate}`);
}

function parseOrFail(text, what) {
  const errors = [];
  const value = parse(text, errors, { allowTrailingComma: true });
  if (errors.length > 0) {
    const first = errors[0];
    const code = printParseErrorCode(first.error);
    fail(`${what}: ${code} at offset ${first.offset}`);
  }
  return value;
}

// The edited text must carry the new value and keep every byte outside the
// old value, as the native patch does; otherwise the timings compare
// different jobs.
function checkEdit(shape, how, text, edited, newValue) {
  const old = findNodeAtLocation(parseTree(text), ["timelines", "hth_dead"]);
  if (!old) fail(`${shape}: no timelines.hth_dead`);
  const before = text.slice(0, old.offset);
  const after = text.slice(old.offset + old.length);
  if (!edited.startsWith(before) || !edited.endsWith(after)) {
    fail(`${shape}: the ${how} changed bytes outside hth_dead`);
  }
  const dead = parseOrFail(edited, `${shape} after the ${how}`)?.timelines
    ?.hth_dead;
  if (!isDeepStrictEqual(dead, newValue)) {
    fail(`${shape}: the ${how}'s hth_dead is not the new value`);
  }
}

const shapes = readdirSync(folder)
  .filter((name) => name.endsWith(".jsonc"))
  .map((name) => name.slice(0, -".jsonc".length))
  .sort();
if (shapes.length === 0) fail(`no .jsonc files in ${folder}`);

for (const shape of shapes) {
  const text = readFileSync(join(folder, `${shape}.jsonc`), "utf8");
  const newValue = JSON.parse(
    readFileSync(join(folder, `${shape}.hth_dead.json`), "utf8"),
  );
  const bytes = Buffer.byteLength(text, "utf8");
  // Formatted as the file is, as an editor keeping its layout would.
  const formattingOptions = {
    insertSpaces: !/\n\t/.test(text),
    tabSize: 4,
    eol: text.includes("\r\n") ? "\r\n" : "\n",
  };
  const path = ["timelines", "hth_dead"];
  const edit = () =>
    applyEdits(text, modify(text, path, newValue, { formattingOptions }));
  // Without formatting options the value goes in compact, as JSON.stringify
  // writes it and as the native patch writes it; most of the formatted
  // edit's time is the formatting.
  const editCompact = () => applyEdits(text, modify(text, path, newValue, {}));

  const edited = edit();
  checkEdit(shape, "edit", text, edited, newValue);
  checkEdit(shape, "compact edit", text, editCompact(), newValue);

  report("jsonc-parser-modify", shape, medianMicroseconds(() => {
    sink += edit().length;
  }), bytes);
  report("jsonc-parser-modify-compact", shape, medianMicroseconds(() => {
    sink += editCompact().length;
  }), bytes);
  report("jsonc-parser-modify+parse", shape, medianMicroseconds(() => {
    const result = edit();
    sink += result.length;
    parseOrFail(result, shape);
  }), bytes);
  // The edited text, as patch_path_bench validates the patched one.
  report("jsonc-parser-parse", shape, medianMicroseconds(() => {
    sink += parseOrFail(edited, shape) ? 1 : 0;
  }), bytes);
}
console.log(`(checksum ${sink})`);

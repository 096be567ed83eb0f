'use strict';
// wedge-parent beside child_process for the same program, with Node as the
// parent: the time from spawn() to the program's first byte, and 64 MiB
// read to its end. wedge-run started by child_process is the same chain
// over the C library, for what the chain itself costs. Prints figures;
// asserts nothing.
//   node spawn_ratio.js WEDGE BENCH_WRITER [rounds [bulk rounds]]
const childProcess = require('child_process');
const path = require('path');
const { spawn } = require(path.join(__dirname, '..', '..', 'bindings', 'node'));

const [wedge, writer, rounds = '15', bulkRounds = '3'] = process.argv.slice(2);
const BULK = 64 * 1024 * 1024;
// The wedge's opening comes before the program's bytes.
const OPENING = 4;

function viaChildProcess(args) {
  const child = childProcess.spawn(writer, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  return { stream: child.stdout, done: new Promise((resolve) => child.on('close', resolve)), skip: 0 };
}

function viaWedgeRun(args) {
  const wedgeRun = path.join(path.dirname(wedge), 'wedge-run.exe');
  const child = childProcess.spawn(wedgeRun, ['--hide', '--', path.dirname(writer), writer, ...args], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return { stream: child.stdout, done: new Promise((resolve) => child.on('close', resolve)), skip: OPENING };
}

function viaWedge(args) {
  const run = spawn(writer, args, { wedge, hideConsole: true, cwd: path.dirname(writer) });
  run.stdin.end();
  return { stream: run.stdout, done: run.exited, skip: OPENING };
}

// Milliseconds to the first byte of the program, and to the end of the run,
// with the bytes that came.
async function measure(start, args) {
  const began = process.hrtime.bigint();
  const { stream, done, skip } = start(args);
  let bytes = 0;
  let first = null;
  stream.on('data', (chunk) => {
    bytes += chunk.length;
    if (first === null && bytes > skip) first = process.hrtime.bigint();
  });
  await Promise.all([done, new Promise((resolve) => stream.on('end', resolve))]);
  const ended = process.hrtime.bigint();
  return { firstMs: Number(first - began) / 1e6, endMs: Number(ended - began) / 1e6, bytes: bytes - skip };
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { min: sorted[0], median, max: sorted[sorted.length - 1] };
}

const format = (s) => `min ${s.min.toFixed(1)}  median ${s.median.toFixed(1)}  max ${s.max.toFixed(1)}`;

(async () => {
  const ways = [
    ['child_process', viaChildProcess],
    ['wedge-parent', viaWedge],
    ['wedge-run', viaWedgeRun],
  ];
  const firsts = {};
  for (const [name] of ways) firsts[name] = [];
  await measure(viaWedge, ['bulk', '1']);
  for (let i = 0; i < Number(rounds); ++i)
    for (const [name, way] of ways) firsts[name].push((await measure(way, ['bulk', '1'])).firstMs);
  console.log(`time from spawn() to the program's first byte, ms (${rounds} rounds):`);
  for (const [name] of ways) console.log(`  ${name.padEnd(14)} ${format(summary(firsts[name]))}`);
  const ratio = summary(firsts['wedge-parent']).median / summary(firsts.child_process).median;
  console.log(`  ratio of medians ${ratio.toFixed(2)}`);

  console.log(`64 MiB in 64 KiB writes, read to the end, MiB/s (${bulkRounds} rounds; first byte to end):`);
  const rates = {};
  for (const [name] of ways) rates[name] = [];
  for (let i = 0; i < Number(bulkRounds); ++i) {
    for (const [name, way] of ways) {
      const result = await measure(way, ['bulk', String(BULK)]);
      if (result.bytes !== BULK) console.log(`  ${name}: ${result.bytes} bytes, not ${BULK}`);
      rates[name].push(BULK / (1024 * 1024) / ((result.endMs - result.firstMs) / 1000));
    }
  }
  for (const [name] of ways) console.log(`  ${name.padEnd(14)} ${format(summary(rates[name]))}`);
})();

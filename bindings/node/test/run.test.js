'use strict';
// The package's runs, with Node's Windows build as the parent of the real
// wedge and wedge2 of the build (WEDGE_TEST_DIST) and the test programs
// beside the end-to-end tests (WEDGE_TEST_PROGRAMS): echo_child, which
// reports what it received, pty_child, flaky_wedge.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn, STATUS } = require('..');

const PROGRAMS = process.env.WEDGE_TEST_PROGRAMS;
const DIST = process.env.WEDGE_TEST_DIST;
const skip =
  process.platform === 'win32' && PROGRAMS && DIST ? false : 'needs Windows Node, WEDGE_TEST_PROGRAMS and WEDGE_TEST_DIST';
const WEDGE = DIST && path.join(DIST, 'wedge.exe');

// A run of a test program with its stream collected as it comes.
function start(program, args, options = {}) {
  const run = spawn(program, args, { cwd: PROGRAMS, wedge: WEDGE, hideConsole: true, ...options });
  const chunks = [];
  const waiters = [];
  run.text = () => Buffer.concat(chunks).toString('utf8');
  run.stdout.on('data', (chunk) => {
    chunks.push(chunk);
    const text = run.text();
    for (const waiter of waiters.splice(0)) {
      if (text.includes(waiter.wanted)) waiter.resolve(text);
      else waiters.push(waiter);
    }
  });
  const streamEnded = new Promise((resolve) => run.stdout.on('end', resolve));
  const errorChunks = [];
  run.errors = () => Buffer.concat(errorChunks).toString('utf8');
  const errorsEnded = run.stderr ? new Promise((resolve) => run.stderr.on('end', resolve)) : null;
  if (run.stderr) run.stderr.on('data', (chunk) => errorChunks.push(chunk));
  // Resolves once the stream holds `wanted`; rejects when the run ends first.
  run.waitFor = (wanted) =>
    new Promise((resolve, reject) => {
      if (run.text().includes(wanted)) return resolve(run.text());
      waiters.push({ wanted, resolve });
      return run.exited.then(() => reject(new Error(`the run ended without ${JSON.stringify(wanted)}: ${JSON.stringify(run.text())}`)));
    });
  run.finished = async () => {
    const report = await run.exited;
    await streamEnded;
    await errorsEnded;
    return { report, stream: run.text(), errors: run.errors() };
  };
  return run;
}

// The echo child reads a line of its input first: it gets `input`, ended,
// unless that is null.
function echo(actions, args = [], options = {}, input = '') {
  const run = start('echo_child', args, { ...options, env: { ...process.env, ECHO_ACTIONS: actions, ...options.env } });
  if (input !== null) run.stdin.end(input);
  return run;
}

// The echo child's escape of a text (echo_report.h).
function escaped(text) {
  return Buffer.from(text, 'utf8')
    .toString('latin1')
    .replace(/[\x00-\x1f\\]/g, (unit) =>
      unit === '\\' ? '\\\\' : unit === '\r' ? '\\r' : unit === '\n' ? '\\n' : '\\x' + unit.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'),
    );
}

// The echo child's lines of one kind, as the bytes it wrote.
function echoed(stream, key) {
  const latin1 = Buffer.from(stream, 'utf8').toString('latin1');
  return [...latin1.matchAll(new RegExp(`^echo: ${key}=(.*)\r$`, 'gm'))].map((match) => match[1]);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

function scratch(name) {
  return path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'wedge-parent-')), name);
}

test('arguments that need quoting arrive as they were given', { skip, timeout: 60000 }, async () => {
  const args = ['two words', 'say "hi"', 'C:\\dir with space\\', 'trailing\\', 'a\\\\"b', 'caf\u00e9 \u20ac \u{1F600}', '', '%PATH%', 'tab\there', '\\\\server\\share'];
  const run = echo('', args);
  const { report, stream } = await run.finished();
  assert.strictEqual(report.status, 0, stream);
  assert.deepStrictEqual(echoed(stream, 'arg'), args.map(escaped));
});

test('input written and ended reaches the program', { skip, timeout: 60000 }, async () => {
  const run = echo('', [], {}, null);
  run.stdin.write('first ');
  run.stdin.end('line\nnot read');
  const { stream } = await run.finished();
  assert.deepStrictEqual(echoed(stream, 'stdin'), ['first line']);
});

test('the environment is the whole one given, and the directory is the one named', { skip, timeout: 60000 }, async () => {
  process.env.WEDGE_PARENT_TEST_INHERITED = 'yes';
  try {
    const names = 'GIVEN;WIDE;WEDGE_PARENT_TEST_INHERITED';
    const given = { SYSTEMROOT: process.env.SYSTEMROOT, ECHO_VARIABLES: names, GIVEN: 'x y', WIDE: 'gr\u00fc\u00dfe \u20ac', ECHO_ACTIONS: '' };
    const run = start('echo_child', [], { env: given });
    run.stdin.end();
    const whole = await run.finished();
    assert.deepStrictEqual(
      Buffer.from(whole.stream, 'utf8').toString('latin1').match(/^echo: (env|unset) .*$/gm),
      ['echo: env GIVEN=x y', `echo: env WIDE=${escaped(given.WIDE)}`, 'echo: unset WEDGE_PARENT_TEST_INHERITED'],
    );
    assert.deepStrictEqual(echoed(whole.stream, 'cwd'), [escaped(PROGRAMS)]);
    const inherited = await echo('', [], { env: { ECHO_VARIABLES: 'WEDGE_PARENT_TEST_INHERITED' } }).finished();
    assert.match(inherited.stream, /^echo: env WEDGE_PARENT_TEST_INHERITED=yes\r$/m);
  } finally {
    delete process.env.WEDGE_PARENT_TEST_INHERITED;
  }
});

test('a program that is not there ends as not-found with 127', { skip, timeout: 60000 }, async () => {
  const run = start('no_such_program', []);
  run.stdin.end();
  const exited = new Promise((resolve) => run.on('exit', (status, report) => resolve({ status, report })));
  const { report, stream } = await run.finished();
  assert.deepStrictEqual([report.outcome, report.value, report.status, report.pid], ['not-found', 2, STATUS.NOT_FOUND, null]);
  assert.match(stream, /wedge2: could not start "no_such_program\.exe"/);
  assert.deepStrictEqual(await exited, { status: STATUS.NOT_FOUND, report });
  assert.strictEqual(run.pid, undefined);
});

test('exit statuses arrive whole', { skip, timeout: 60000 }, async () => {
  for (const status of [0, 1, 3, 255, 256, 3221225477, 4294967295]) {
    // A line end ends the echo child's reading with the input still open.
    const run = echo(`exit:${status}`, [], {}, null);
    run.stdin.write('line\n');
    const { report } = await run.finished();
    assert.deepStrictEqual([report.outcome, report.value, report.status, report.ending], ['exit', status, status, 'exited']);
    // The program has gone: what is written now is dropped, not thrown.
    await new Promise((resolve, reject) => run.stdin.write('late', (error) => (error ? reject(error) : resolve())));
    await new Promise((resolve) => run.stdin.end(resolve));
  }
});

test("'started', run.pid and run.threadId are the program's own ids while it runs", { skip, timeout: 60000 }, async () => {
  const run = echo('thread,ready,sleep:30000');
  const events = [];
  run.on('started', (started) => events.push(['started', started, run.pid, run.threadId]));
  run.on('exit', () => events.push(['exit']));
  assert.deepStrictEqual([run.pid, run.threadId], [undefined, null]);
  const stream = await run.waitFor('echo: ready');
  const pid = Number(echoed(stream, 'pid')[0]);
  const threadId = Number(echoed(stream, 'thread')[0]);
  assert.ok(pid > 0 && threadId > 0, stream);
  assert.deepStrictEqual(events, [['started', { pid, threadId }, pid, threadId]]);
  assert.strictEqual(alive(pid), true);
  run.terminate();
  const { report } = await run.finished();
  assert.deepStrictEqual([report.pid, report.threadId, events.length], [pid, threadId, 2]);
});

test('a held start runs only once resume() is called', { skip, timeout: 60000 }, async () => {
  const run = echo('ready,exit:6', [], { suspended: true, timeout: 20000 });
  const started = await new Promise((resolve) => run.on('started', resolve));
  assert.ok(started.pid > 0 && started.threadId > 0);
  // The program exists but has not run: nothing of it arrives.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.doesNotMatch(run.text(), /echo: /);
  assert.strictEqual(run.resume(), true);
  const { report, stream } = await run.finished();
  assert.deepStrictEqual([report.status, report.pid, report.timedOut], [6, started.pid, false], stream);
  assert.deepStrictEqual(echoed(stream, 'pid'), [String(started.pid)]);
  assert.match(stream, /^echo: ready\r$/m);
  assert.strictEqual(run.resume(), false);
});

test('standard error arrives apart, and merged when asked', { skip, timeout: 60000 }, async () => {
  const apart = await echo('stderr:gr\u00fc\u00dfe,ready,exit:0').finished();
  assert.strictEqual(apart.errors, 'echo-error: gr\u00fc\u00dfe\r\n', apart.stream);
  assert.doesNotMatch(apart.stream, /echo-error|stderr-error/);
  assert.match(apart.stream, /^echo: ready\r$/m);
  const merged = echo('stderr:one,exit:0', [], { stderr: 'merge' });
  assert.strictEqual(merged.stderr, null);
  const { stream } = await merged.finished();
  assert.match(stream, /^echo-error: one\r$/m);
  assert.throws(() => spawn('echo_child', [], { pty: true, stderr: 'pipe' }), { name: 'TypeError', code: 'ERR_WEDGE_UNSUPPORTED' });
});

test('interrupt is Ctrl+C in the program console', { skip, timeout: 60000 }, async () => {
  const run = echo('ctrl:7,ready,sleep:30000');
  await run.waitFor('echo: ready');
  assert.strictEqual(run.interrupt(), true);
  const { report, stream } = await run.finished();
  assert.deepStrictEqual([report.outcome, report.status, report.ending, report.timedOut], ['exit', 7, 'interrupted', false], stream);
  assert.match(stream, /^echo: ctrl-c\r$/m);
  assert.strictEqual(run.interrupt(), false);
});

test('a time limit interrupts, and kill-after ends a program that ignores it: 124', { skip, timeout: 60000 }, async () => {
  const cases = [
    // [actions, options, ending, 124 and timedOut]
    ['ctrl:ignore,ready,sleep:30000', { timeout: 1500, killAfter: 500 }, 'terminated', true],
    ['ctrl:9,ready,sleep:30000', { timeout: 1000 }, 'interrupted', true],
    ['exit:3', { timeout: 20000, killAfter: 1000 }, 'exited', false],
  ];
  for (const [actions, options, ending, timedOut] of cases) {
    const { report, stream } = await echo(actions, [], options).finished();
    const status = timedOut ? STATUS.TIMED_OUT : 3;
    assert.deepStrictEqual([report.status, report.timedOut, report.ending, report.outcome], [status, timedOut, ending, 'exit'], stream);
  }
});

test("a held start's time limit counts from its resume", { skip, timeout: 60000 }, async () => {
  const run = echo('ctrl:ignore,ready,sleep:30000', [], { suspended: true, timeout: 1000, killAfter: 500 });
  await new Promise((resolve) => run.on('started', resolve));
  // Longer than the limit and its kill-after: a limit counted from the start would have ended it.
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.strictEqual(run.report, null);
  run.resume();
  await run.waitFor('echo: ready');
  const { report, stream } = await run.finished();
  assert.deepStrictEqual([report.status, report.timedOut, report.ending], [STATUS.TIMED_OUT, true, 'terminated'], stream);
});

test('terminate ends the program and everything it started', { skip, timeout: 60000 }, async () => {
  const chain = scratch('chain.txt');
  const run = echo(`spawn,chain:${chain},ready,sleep:30000`);
  await run.waitFor('echo: ready');
  assert.strictEqual(run.terminate(), true);
  const { report, stream } = await run.finished();
  assert.deepStrictEqual([report.outcome, report.status, report.ending], ['terminated', STATUS.CHAIN_FAILED, 'terminated']);
  // The program, wedge2 and the wedge, and the program's child.
  const pids = fs.readFileSync(chain, 'latin1').trim().split(' ').map(Number);
  pids.push(Number(echoed(stream, 'grandchild')[0]));
  assert.strictEqual(pids.length, 4, stream);
  assert.deepStrictEqual(pids.filter(alive), []);
});

test("a caller who stops reading ends the program's writing, as its reader would", { skip, timeout: 60000 }, async () => {
  const run = echo('flood');
  await run.waitFor('echo: cwd=');
  run.stdout.destroy();
  const report = await run.exited;
  // The program ends with the code of its failed write.
  assert.deepStrictEqual([report.outcome, report.ending], ['exit', 'exited']);
  assert.notStrictEqual(report.value, 0);
});

test('a prompt without a flush arrives before the input in a pseudo console', { skip, timeout: 60000 }, async () => {
  const run = start('pty_child', ['prompt'], { pty: { plain: true, cols: 100, rows: 30 } });
  assert.strictEqual(run.stderr, null);
  await run.waitFor('Your name? ');
  assert.strictEqual(run.resize(120, 40), true);
  assert.throws(() => run.resize(0, 40), TypeError);
  run.stdin.write('Ann\n');
  const { report, stream } = await run.finished();
  assert.strictEqual(report.status, 0, stream);
  assert.match(stream, /a terminal: yes/);
  assert.match(stream, /Hello, Ann!/);
});

test('resize needs a pseudo console', { skip, timeout: 60000 }, async () => {
  const run = echo('exit:0');
  assert.throws(() => run.resize(100, 30), { code: 'ERR_WEDGE_UNSUPPORTED' });
  // Only a held start can be resumed.
  assert.throws(() => run.resume(), { name: 'TypeError', code: 'ERR_WEDGE_UNSUPPORTED' });
  await run.finished();
});

test("the wedge's transient failure to start wedge2 is started again, and the input is carried", { skip, timeout: 60000 }, async () => {
  const count = scratch('starts.txt');
  const run = echo('exit:5', [], { wedge: path.join(PROGRAMS, 'flaky_wedge.exe'), env: { FLAKY_WEDGE_FAILS: '1', FLAKY_WEDGE_COUNT: count } }, 'carried line\n');
  const { report, stream } = await run.finished();
  assert.strictEqual(fs.readFileSync(count, 'latin1').trim(), '2');
  assert.doesNotMatch(stream, /1359/);
  assert.strictEqual(stream.indexOf('  \r\n', 1), -1, stream);
  assert.deepStrictEqual(echoed(stream, 'stdin'), ['carried line']);
  assert.deepStrictEqual([report.outcome, report.status], ['exit', 5]);
});

// A process that made the run's pipe name first (it would have to learn
// the name) is never taken for wedge2: it cannot write the key first, so
// none of what it says counts. On Windows wedge2 cannot make the pipe then,
// runs nothing and says why; Wine lets both make it, and the run goes on
// over wedge2's.
test('a pipe that another process made under the name first fools no run', { skip, timeout: 60000 }, async () => {
  const requestModule = require('../lib/request');
  const made = requestModule.newChannel;
  const channel = made();
  requestModule.newChannel = () => channel;
  const connected = [];
  const squatter = net.createServer((socket) => {
    connected.push(socket);
    socket.on('error', () => {});
    socket.write('started 4242\nexit 0 ended=exited elapsed-ms=1\n');
  });
  await new Promise((resolve) => squatter.listen(`\\\\.\\pipe\\${channel.name}`, resolve));
  try {
    const { report, stream } = await echo('exit:3').finished();
    assert.ok(connected.length > 0, 'the squatter was never reached');
    if (report.outcome === 'exit') {
      const pid = Number(echoed(stream, 'pid')[0]);
      assert.deepStrictEqual([report.value, report.status, report.pid], [3, 3, pid]);
    } else {
      assert.deepStrictEqual([report.outcome, report.status, report.pid], ['lost', STATUS.CHAIN_FAILED, null]);
      assert.match(stream, /wedge2: the channel pipe "\\\\\.\\pipe\\wedge-parent-[0-9a-f]{32}" cannot be made \(is the name in use\?\)/);
      assert.doesNotMatch(stream, /echo: /);
    }
  } finally {
    requestModule.newChannel = made;
    for (const socket of connected) socket.destroy();
    await new Promise((resolve) => squatter.close(resolve));
  }
});

test("a missing wedge is an 'error' with ENOENT, and exited rejects", { skip, timeout: 60000 }, async () => {
  const run = spawn('echo_child', [], { cwd: PROGRAMS, wedge: path.join(PROGRAMS, 'no-wedge.exe') });
  const error = await new Promise((resolve) => run.on('error', resolve));
  assert.strictEqual(error.code, 'ENOENT');
  assert.match(error.message, /cannot find the wedge/);
  await assert.rejects(run.exited, { code: 'ENOENT' });
});

// A script that only awaits its runs must end by itself: no handle of the
// package keeps its loop alive, and none of the chain's processes is left.
test('nothing outlives the run', { skip, timeout: 180000 }, () => {
  const chains = [scratch('plain.txt'), scratch('pty.txt')];
  const script = `
    const { spawn } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const options = (chain, pty) => ({ cwd: ${JSON.stringify(PROGRAMS)}, wedge: ${JSON.stringify(WEDGE)}, hideConsole: true, pty,
      env: { ...process.env, ECHO_ACTIONS: 'chain:' + chain + ',exit:4' } });
    (async () => {
      const plain = spawn('echo_child', [], options(${JSON.stringify(chains[0])}, false));
      plain.stdin.end();
      const pty = spawn('echo_child', [], options(${JSON.stringify(chains[1])}, { plain: true }));
      pty.stdout.resume();
      pty.stdin.end();
      const reports = await Promise.all([plain.exited, pty.exited]);
      console.log(reports.map((report) => report.status).join(' '));
    })();`;
  const result = childProcess.spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000 });
  assert.strictEqual(result.error, undefined, 'the script did not end by itself');
  assert.strictEqual(result.stdout.trim(), '4 4', result.stderr);
  for (const chain of chains) {
    const pids = fs.readFileSync(chain, 'latin1').trim().split(' ').map(Number);
    assert.strictEqual(pids.length, 3, chain);
    assert.deepStrictEqual(pids.filter(alive), []);
  }
});

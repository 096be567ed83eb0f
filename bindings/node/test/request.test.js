'use strict';
// The package's pure parts, on any system: spawn()'s checks, the request's
// encoding, the channel's records and the report, the stream's start.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, STATUS } = require('..');
const { checkSpawn, commandLineOf, newChannel, quoteArgument, quoteToken, percentEncode, LONGEST_COMMAND_LINE } = require('../lib/request');
const { readStatusReport, reportOf } = require('../lib/report');
const { classifyStreamStart, StreamStart, OTHER, UNDECIDED, TRANSIENT_FAILURE } = require('../lib/stream_start');

const DEFAULTS = { cwd: 'C:\\work', env: {}, wedge: 'C:\\app\\bin\\wedge.exe' };
const check = (program, args, options) => checkSpawn(program, args, options, DEFAULTS);

test('bad input throws a TypeError at once, and nothing starts', () => {
  const cases = [
    // [what, program, args, options, code]
    ['a NUL in the program', 'a\0b', [], {}, 'ERR_INVALID_ARG_VALUE'],
    ['a NUL in an argument', 'p', ['ok', 'x\0'], {}, 'ERR_INVALID_ARG_VALUE'],
    ['a NUL in the directory', 'p', [], { cwd: 'C:\\a\0' }, 'ERR_INVALID_ARG_VALUE'],
    ['a NUL in a variable', 'p', [], { env: { A: 'x\0y' } }, 'ERR_INVALID_ARG_VALUE'],
    ['a NUL in a variable name', 'p', [], { env: { 'A\0': 'x' } }, 'ERR_INVALID_ARG_VALUE'],
    ['a NUL in the wedge', 'p', [], { wedge: 'C:\\w\0.exe' }, 'ERR_INVALID_ARG_VALUE'],
    ['an empty program', '', [], {}, 'ERR_INVALID_ARG_VALUE'],
    ['a program that is no string', 42, [], {}, 'ERR_INVALID_ARG_TYPE'],
    ['an argument that is no string', 'p', [1], {}, 'ERR_INVALID_ARG_TYPE'],
    ['arguments that are no array', 'p', 'a b', {}, 'ERR_INVALID_ARG_TYPE'],
    ['an unknown option', 'p', [], { shell: true }, 'ERR_INVALID_ARG_VALUE'],
    ['an unknown pty option', 'p', [], { pty: { columns: 100 } }, 'ERR_INVALID_ARG_VALUE'],
    ['no columns', 'p', [], { pty: { cols: 0 } }, 'ERR_OUT_OF_RANGE'],
    ['too many rows', 'p', [], { pty: { rows: 32768 } }, 'ERR_OUT_OF_RANGE'],
    ['a fraction of a column', 'p', [], { pty: { cols: 80.5 } }, 'ERR_OUT_OF_RANGE'],
    ['a pty that is a string', 'p', [], { pty: 'plain' }, 'ERR_INVALID_ARG_TYPE'],
    ['a negative time limit', 'p', [], { timeout: -1 }, 'ERR_OUT_OF_RANGE'],
    ['a time limit that is no number', 'p', [], { timeout: '5s' }, 'ERR_OUT_OF_RANGE'],
    ['a time limit past 32 bits', 'p', [], { timeout: 2 ** 32 }, 'ERR_OUT_OF_RANGE'],
    ['a kill-after past 32 bits', 'p', [], { timeout: 1, killAfter: 2 ** 32 }, 'ERR_OUT_OF_RANGE'],
    ['a kill-after without a time limit', 'p', [], { killAfter: 100 }, 'ERR_INVALID_ARG_VALUE'],
    ['a pause of another name', 'p', [], { pause: 'on-failure' }, 'ERR_INVALID_ARG_VALUE'],
    ['a flag that is no boolean', 'p', [], { hideConsole: 'yes' }, 'ERR_INVALID_ARG_TYPE'],
    ['an env that is no object', 'p', [], { env: 'A=1' }, 'ERR_INVALID_ARG_TYPE'],
    ['a variable name with =', 'p', [], { env: { 'A=B': '1' } }, 'ERR_INVALID_ARG_VALUE'],
    ['half a surrogate pair in a variable', 'p', [], { env: { A: '\ud800' } }, 'ERR_INVALID_ARG_VALUE'],
    ['an empty directory', 'p', [], { cwd: '' }, 'ERR_INVALID_ARG_VALUE'],
    ['options that are an array', 'p', [], [], 'ERR_INVALID_ARG_TYPE'],
    ['a held start that is no boolean', 'p', [], { suspended: 1 }, 'ERR_INVALID_ARG_TYPE'],
    ['standard error of another kind', 'p', [], { stderr: 'inherit' }, 'ERR_INVALID_ARG_VALUE'],
    ['standard error apart in a pseudo console', 'p', [], { stderr: 'pipe', pty: true }, 'ERR_WEDGE_UNSUPPORTED'],
    ['a request too long for Windows', 'p', ['a'.repeat(LONGEST_COMMAND_LINE)], {}, 'ERR_WEDGE_TOO_LONG'],
  ];
  for (const [what, program, args, options, code] of cases) {
    assert.throws(
      () => spawn(program, args, Array.isArray(options) ? options : { wedge: DEFAULTS.wedge, ...options }),
      (error) => error instanceof TypeError && error.code === code,
      what,
    );
  }
});

test('a NUL is named in the message', () => {
  assert.throws(() => check('p', ['x\0y']), /argument 0 holds a NUL character.*"x\\u0000y"/);
});

test('suspended, stderr, pause and the flags are taken', () => {
  const checked = check('p', [], { suspended: false, pause: 'failure', hideConsole: true, utf8: true, pty: { plain: true } });
  assert.deepStrictEqual([checked.suspended, checked.errors, checked.pause, checked.hideConsole, checked.utf8], [false, 'merge', 'failure', true, true]);
  assert.deepStrictEqual(checked.pty, { columns: 80, rows: 25, plain: true });
  const cases = [
    // [options, held, standard error]
    [{}, false, 'pipe'],
    [{ suspended: true }, true, 'pipe'],
    [{ stderr: 'merge' }, false, 'merge'],
    [{ pty: true, stderr: 'merge', suspended: true }, true, 'merge'],
  ];
  for (const [options, held, errors] of cases) {
    const taken = check('p', [], options);
    assert.deepStrictEqual([taken.suspended, taken.errors], [held, errors], JSON.stringify(options));
  }
});

test('spawn(program, options) takes the options in place of the arguments', () => {
  assert.throws(() => spawn('p', { nonsense: 1 }), /no option "nonsense"/);
});

test('the environment is the whole one given, without the channel variables', () => {
  const checked = check('p', [], {
    env: {
      PATH: 'C:\\bin', COUNT: 3, GONE: undefined, wedge_channel_pipe: 'elsewhere', WEDGE_STATUS_HANDLE: '5', WEDGE_PSEUDO_CONSOLE: 'plain', '=C:': 'C:\\',
      WEDGE_SUSPENDED: '1', wedge_time_limit: '1', WEDGE_ERROR_PIPE: 'x', WEDGE_ERROR_HANDLE: '8', WEDGE_CHANNEL_KEY: 'k', WEDGE_CHANNEL_CLIENT: '4',
    },
  });
  assert.deepStrictEqual(checked.env, { PATH: 'C:\\bin', COUNT: '3', '=C:': 'C:\\' });
});

test('the directory and the wedge are made full paths', () => {
  const checked = check('p', [], { cwd: 'C:\\work\\..\\other', wedge: 'D:\\w\\.\\wedge.exe' });
  assert.strictEqual(checked.cwd, 'C:\\other');
  assert.strictEqual(checked.wedge, 'D:\\w\\wedge.exe');
});

test('arguments are quoted for CommandLineToArgvW', () => {
  const cases = [
    ['plain', 'plain'],
    ['', '""'],
    ['two words', '"two words"'],
    ['say "hi"', '"say \\"hi\\""'],
    ['C:\\dir\\', 'C:\\dir\\'],
    ['C:\\dir with space\\', '"C:\\dir with space\\\\"'],
    ['a\\\\"b', '"a\\\\\\\\\\"b"'],
    ['tab\there', '"tab\there"'],
    ['line\nend', '"line\nend"'],
    ['caf\u00e9', 'caf\u00e9'],
  ];
  for (const [argument, quoted] of cases) assert.strictEqual(quoteArgument(argument), quoted, argument);
});

test('tokens are quoted by the wedge rules', () => {
  const cases = [
    ['C:\\work', 'C:\\work'],
    ['', '""'],
    ['C:\\Program Files', '"C:\\Program Files"'],
    ['pro"g', '"pro""g"'],
    ['\u00e9t\u00e9', '"\u00e9t\u00e9"'],
    ['Zo\u00eb', 'Zo\u00eb'],
  ];
  for (const [token, quoted] of cases) assert.strictEqual(quoteToken(token), quoted, token);
});

test('percent escapes as the guide writes them', () => {
  const cases = [
    ['%', '%  E'],
    [' x', '%  @x'],
    ['x y', 'x y'],
    ['\t', '%  )'],
    ['\n', '%  *'],
    ['\u00e9', '% #I'],
    ['\u20ac', '%""L'],
    ['\uffff', '%/__'],
  ];
  for (const [text, encoded] of cases) assert.strictEqual(percentEncode(text), encoded, JSON.stringify(text));
});

test('the worked example of the guide, with the channel pipe', () => {
  const { commandLine } = commandLineOf(check('hello.exe', ['two words', '42']), { name: 'P', client: 4242, key: 'k'.repeat(32) });
  assert.strictEqual(
    commandLine,
    '"C:\\app\\bin\\wedge.exe" WEDGE_CHANNEL_PIPE\\rP\\nWEDGE_CHANNEL_CLIENT\\r4242\\nWEDGE_CHANNEL_KEY\\r' +
      'k'.repeat(32) +
      '\\n\\e33284 C:\\work hello.exe "two words" 42',
  );
});

test('each channel is new: its name and key from the system, the client this process', () => {
  const one = newChannel();
  const two = newChannel();
  assert.match(one.name, /^wedge-parent-[0-9a-f]{32}$/);
  assert.match(one.key, /^[0-9a-f]{32}$/);
  assert.strictEqual(one.client, process.pid);
  assert.notStrictEqual(one.name, two.name);
  assert.notStrictEqual(one.key, two.key);
  assert.notStrictEqual(one.key, one.name.slice('wedge-parent-'.length));
});

test('the time limit, a held start and the standard error pipe come before the channel pipe', () => {
  const cases = [
    // [options, the directives before the channel pipe's]
    [{ suspended: true }, 'WEDGE_SUSPENDED\\r1\\nWEDGE_ERROR_PIPE\\rE\\n'],
    [{ timeout: 1500.2, stderr: 'merge' }, 'WEDGE_TIME_LIMIT\\r1501\\n'],
    [{ timeout: 4294967295, killAfter: 500, suspended: true }, 'WEDGE_TIME_LIMIT\\r4294967295,500\\nWEDGE_SUSPENDED\\r1\\nWEDGE_ERROR_PIPE\\rE\\n'],
    [{ timeout: 0, killAfter: 0 }, 'WEDGE_ERROR_PIPE\\rE\\n'],
  ];
  for (const [options, directives] of cases) {
    const checked = check('p', [], options);
    const channel = { name: 'P', client: 7, key: 'k'.repeat(32) };
    const { commandLine } = commandLineOf(checked, channel, checked.errors === 'pipe' ? 'E' : null);
    assert.strictEqual(
      commandLine,
      `"C:\\app\\bin\\wedge.exe" ${directives}WEDGE_CHANNEL_PIPE\\rP\\nWEDGE_CHANNEL_CLIENT\\r7\\nWEDGE_CHANNEL_KEY\\r${channel.key}\\n\\e33284 C:\\work p`,
      JSON.stringify(options),
    );
  }
});

test('the longest request passes and one unit more is refused', () => {
  const pipe = { name: 'wedge-parent-' + '0'.repeat(32), client: 4294967295, key: '0'.repeat(32) };
  // The standard error's pipe has a name of the same length.
  const base = commandLineOf(check('p', ['']), pipe, pipe.name).length;
  const fits = 'a'.repeat(LONGEST_COMMAND_LINE - base + 2);
  assert.strictEqual(commandLineOf(check('p', [fits]), pipe, pipe.name).length, LONGEST_COMMAND_LINE);
  assert.throws(() => check('p', [fits + 'a']), /1 character too long: .* 32767 characters/);
  // Without that pipe the unit more has room.
  assert.ok(commandLineOf(check('p', [fits + 'a'], { stderr: 'merge' }), pipe).length < LONGEST_COMMAND_LINE);
});

test('the channel records make the report as the C library does', () => {
  const started = 'started 4120\n';
  const figures = ' elapsed-ms=1520 cpu-ms=15 peak-kib=2412 code-page=437 code-page-error=0 interrupt-error=0 break-error=0\n';
  const cases = [
    // [records, how the parent ended it, outcome, value, status, ending, pid]
    [started + 'exit 7 ended=interrupted' + figures, {}, 'exit', 7, 7, 'interrupted', 4120],
    [started + 'exit 3221225477 ended=exited' + figures, {}, 'exit', 3221225477, 3221225477, 'exited', 4120],
    ['not-found 2\n', {}, 'not-found', 2, STATUS.NOT_FOUND, 'none', null],
    ['cannot-start 193\n', {}, 'cannot-start', 193, STATUS.CANNOT_START, 'none', null],
    ['refused 3\n', {}, 'refused', 3, STATUS.CHAIN_FAILED, 'none', null],
    ['', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    [started, {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', 4120],
    ['', { terminated: true }, 'terminated', 0, STATUS.CHAIN_FAILED, 'none', null],
    [started + 'exit 1 ended=terminated' + figures, { terminated: true }, 'terminated', 1, STATUS.CHAIN_FAILED, 'terminated', 4120],
    // A later version's fields are skipped; a malformed line ends the reading.
    [started + 'exit 2 ended=exited future=yes' + figures, {}, 'exit', 2, 2, 'exited', 4120],
    [started + 'exit 2 ended=sideways' + figures, {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', 4120],
    [started + 'exit 2 elapsed-ms=01\n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', 4120],
    ['exit 4294967296\n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    ['exit 007\n', {}, 'exit', 7, 7, 'none', null],
    ['exit 1 \n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    ['exit 5', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    ['started 012\nexit 5\n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    // The named pipe's key line comes first, in its one form.
    ['key ' + 'a'.repeat(32) + '\n' + started + 'exit 3\n', {}, 'exit', 3, 3, 'none', 4120],
    ['key ' + 'A'.repeat(32) + '\n' + started + 'exit 3\n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', null],
    [started + 'key ' + 'a'.repeat(32) + '\nexit 3\n', {}, 'lost', 0, STATUS.CHAIN_FAILED, 'none', 4120],
  ];
  for (const [records, ended, outcome, value, status, ending, pid] of cases) {
    const report = reportOf(readStatusReport(records), ended);
    assert.deepStrictEqual(
      [report.outcome, report.value, report.status, report.ending, report.pid],
      [outcome, value, status, ending, pid],
      JSON.stringify(records) + ' ' + JSON.stringify(ended),
    );
  }
  const ids = [
    // [started line, pid, thread id]
    ['started 4120 thread-id=77\n', 4120, 77],
    ['started 4120\n', 4120, null],
    ['started 4120 later=x thread-id=9\n', 4120, 9],
    ['started 4120 thread-id=0\n', 4120, null],
    ['started 4120 thread-id=07\n', null, null],
    ['started 4120 thread-id=\n', null, null],
    ['started 4120 thread-id=4294967296\n', null, null],
  ];
  for (const [line, pid, threadId] of ids) {
    const read = reportOf(readStatusReport(line + 'exit 0 ended=exited' + figures));
    assert.deepStrictEqual([read.pid, read.threadId], [pid, threadId], line);
  }
  const limits = [
    // [timed-out field, status, timedOut]
    [' timed-out=1', STATUS.TIMED_OUT, true],
    [' timed-out=0', 3, false],
    [' timed-out=2', STATUS.CHAIN_FAILED, false],
  ];
  for (const [field, status, timedOut] of limits) {
    const read = reportOf(readStatusReport(started + 'exit 3 ended=interrupted' + figures.trimEnd() + field + '\n'));
    assert.deepStrictEqual([read.status, read.timedOut], [status, timedOut], field);
  }
  const report = reportOf(readStatusReport(started + 'exit 7 ended=interrupted' + figures));
  assert.deepStrictEqual(
    [report.elapsedMs, report.cpuMs, report.peakKib, report.codePage, report.timedOut],
    [1520, 15, 2412, 437, false],
  );
});

test("the stream's start is held while it may be the wedge's transient failure", () => {
  const frame = '\r\n ----Tolvek wedge error: could not run ("C:\\w\\wedge2.exe" 1 4 0 "" x).\r\n     error # 1359 "Internal error.\r\r\n".\r\n';
  const cases = [
    ['', UNDECIDED],
    [' ', UNDECIDED],
    ['  \r\n', UNDECIDED],
    ['  \r\nhello', OTHER],
    ['x', OTHER],
    ['  \r\n ----Tolvek wedge: pid for wedge is 12.\r\n', UNDECIDED],
    ['  \r\n ----Tolvek wedge: pid for wedge is 12.\r\n' + frame, TRANSIENT_FAILURE],
    ['  \r\n' + frame, TRANSIENT_FAILURE],
    ['  \r\n' + frame.replace('1359', '2'), UNDECIDED],
    ['  \r\n' + frame.slice(0, 30), UNDECIDED],
    ['  \r\nwedge2: could not start "x.exe"', OTHER],
  ];
  for (const [text, kind] of cases) assert.strictEqual(classifyStreamStart(text), kind, JSON.stringify(text));

  const start = new StreamStart();
  assert.deepStrictEqual(start.take(Buffer.from('  \r')), []);
  assert.strictEqual(Buffer.concat(start.take(Buffer.from('\nout'))).toString(), '  \r\nout');
  assert.strictEqual(start.take(Buffer.from('more'))[0].toString(), 'more');
  const failed = new StreamStart();
  failed.take(Buffer.from('  \r\n' + frame, 'latin1'));
  assert.strictEqual(failed.transientFailure(false), true);
  assert.strictEqual(failed.transientFailure(true), false);
});

'use strict';
// The golden table: each request encoded by the package and by the C++
// encoder under wedge-run's and the library's rules (the request oracle of
// tests/examples, named by WEDGE_REQUEST_ORACLE), compared byte for byte,
// with the longest line that the wedge may build from it for wedge2.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const { checkSpawn, commandLineOf, channelPipeName, newChannel } = require('../lib/request');

const ORACLE = process.env.WEDGE_REQUEST_ORACLE;
const skip = ORACLE ? false : 'WEDGE_REQUEST_ORACLE names no oracle';

function hex(text) {
  let out = '';
  for (let i = 0; i < text.length; ++i) out += text.charCodeAt(i).toString(16).padStart(4, '0');
  return out || '-';
}

function fromHex(field) {
  let text = '';
  for (let i = 0; i < field.length; i += 4) text += String.fromCharCode(parseInt(field.slice(i, i + 4), 16));
  return text;
}

// The oracle's line for a checked request: see request_oracle.cpp.
function oracleLine(checked, pipe, errorPipe) {
  const pty = checked.pty;
  return [
    'line',
    hex(checked.wedge),
    hex(pipe.name),
    pipe.client,
    hex(pipe.key),
    errorPipe === null ? 'none' : hex(errorPipe),
    checked.suspended ? 1 : 0,
    checked.hideConsole ? 1 : 0,
    checked.pause,
    checked.utf8 ? 1 : 0,
    pty === null ? 'none' : pty.plain ? 'plain' : 'terminal',
    pty === null ? 0 : pty.columns,
    pty === null ? 0 : pty.rows,
    hex(checked.cwd),
    hex(checked.program),
    ...checked.args.map(hex),
  ].join(' ');
}

function ask(lines) {
  const result = spawnSync(ORACLE, [], { input: lines.map((line) => line + '\n').join(''), encoding: 'latin1', maxBuffer: 1 << 26 });
  assert.strictEqual(result.status, 0, String(result.error || result.stderr));
  const answers = result.stdout.split(/\r?\n/).slice(0, lines.length);
  assert.strictEqual(answers.length, lines.length);
  return answers;
}

const AWKWARD = [
  'say "hi"', "it's", 'C:\\ends\\with\\', 'a\\\\"b', '100% %PATH%', '\\e4 \\n \\r \\i', 'tab\there', 'line\nend',
  'gr\u00fc\u00dfe \u043f\u0440\u0438\u0432\u0435\u0442 \u20ac', '\u{1F600}', '', ' leading', '\u00a0nbsp', '\x7f\x1f',
  '\ud800 lone', '"', '\\', '\\\\"',
];
const WEDGE = 'C:\\app\\bin\\wedge.exe';

// [program, args, options]
const CASES = [
  ['hello.exe', ['two words', '42'], { cwd: 'C:\\work' }],
  ['runner', ['input.txt'], { cwd: 'C:\\Users\\Zo\u00eb\\work' }],
  ['pro"g', AWKWARD, { cwd: 'C:\\dir with space' }],
  ['\u20ac.exe', ['%', '%%', '%  E'], { cwd: 'C:\\\u00e9t\u00e9' }],
  ['p', [], { hideConsole: true }],
  ['p', [], { pause: 'always' }],
  ['p', [], { pause: 'failure', utf8: true, hideConsole: true }],
  ['p', [], { pty: true }],
  ['p', [], { pty: { plain: true } }],
  ['p', [], { pty: { cols: 120, rows: 40 } }],
  ['p', [], { pty: { cols: 80, rows: 25, plain: false } }],
  ['p', [], { pty: { rows: 30, plain: true }, pause: 'always' }],
  ['p', [], { pty: { cols: 32767, rows: 1 } }],
  ['p', ['x'], { suspended: true }],
  ['p', ['x'], { suspended: true, stderr: 'merge', hideConsole: true }],
  ['p', ['x'], { suspended: true, pty: { cols: 90, rows: 20 } }],
  ['p', ['x'], { stderr: 'merge' }],
  ['p', ['x'], { wedge: 'C:\\my.tools\\wedge' }],
  ['p', ['x'], { wedge: '\\\\server\\share\\w\u00e9dge.exe' }],
  ['p', ['a'.repeat(32500)], { stderr: 'merge' }],
  ['p', ['a'.repeat(32440)], {}],
  ['p', ['a'.repeat(20000), 'b'.repeat(11900)], { wedge: 'C:\\a\\much\\longer\\folder\\for\\the\\wedge.exe', stderr: 'merge' }],
];

function randomCases(count) {
  const alphabet = ['a', ' ', '\t', '"', '\\', "'", '%', '=', 'e', 'n', '\u00e9', '\u0416', '\u{1F600}', '\n'];
  let state = 13;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const text = (most = 6) => Array.from({ length: next(most + 1) }, () => alphabet[next(alphabet.length)]).join('');
  const cases = [];
  for (let i = 0; i < count; ++i) {
    const options = { cwd: 'C:\\' + text() };
    if (next(2)) options.hideConsole = true;
    if (next(3) === 0) options.pause = next(2) ? 'always' : 'failure';
    if (next(3) === 0) options.pty = { cols: 1 + next(300), rows: 1 + next(100), plain: next(2) === 1 };
    else if (next(3) === 0) options.stderr = 'merge';
    if (next(3) === 0) options.suspended = true;
    cases.push([text() || 'p', Array.from({ length: next(4) }, () => text()), options]);
  }
  return cases;
}

test('the package writes the C++ encoder command line', { skip }, () => {
  const cases = [...CASES, ...randomCases(300)].map(([program, args, options]) => {
    const checked = checkSpawn(program, args, options, { cwd: 'C:\\work', env: {}, wedge: WEDGE });
    return { checked, pipe: newChannel(), errorPipe: checked.errors === 'pipe' ? channelPipeName() : null };
  });
  const answers = ask(cases.map(({ checked, pipe, errorPipe }) => oracleLine(checked, pipe, errorPipe)));
  cases.forEach(({ checked, pipe, errorPipe }, i) => {
    const [line, length] = answers[i].split(' ');
    const ours = commandLineOf(checked, pipe, errorPipe);
    assert.strictEqual(ours.commandLine, fromHex(line), JSON.stringify([checked.program, checked.args, checked.cwd]));
    assert.strictEqual(ours.length, Number(length), 'the longest line of ' + JSON.stringify(checked.args).slice(0, 80));
  });
});

test('a NUL is refused by both', { skip }, () => {
  const answers = ask([
    'line ' + [hex(WEDGE), hex('P'), 7, hex('k'.repeat(32)), 'none', 0, 0, 'never', 0, 'none', 0, 0, hex('C:\\a\0'), hex('p')].join(' '),
    'line ' + [hex(WEDGE), hex('P'), 7, hex('k'.repeat(32)), 'none', 0, 0, 'never', 0, 'none', 0, 0, hex('C:\\a'), hex('p'), hex('x\0')].join(' '),
  ]);
  assert.deepStrictEqual(answers, ['none', 'none']);
  assert.throws(() => checkSpawn('p', [], { cwd: 'C:\\a\0' }, { cwd: 'C:\\', env: {}, wedge: WEDGE }), TypeError);
  assert.throws(() => checkSpawn('p', ['x\0'], {}, { cwd: 'C:\\', env: {}, wedge: WEDGE }), TypeError);
});

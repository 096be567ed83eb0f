'use strict';
// The request for the wedge: spawn()'s input checked, then the directives,
// the flags and the command, encoded into the wedge's command line by the
// rules that the C library and wedge-run follow (the golden test holds them
// to the C++ encoder byte for byte).

const crypto = require('crypto');
const path = require('path');

const FLAGS = Object.freeze({
  DOS_SHELL: 0x04,
  HIDE_CONSOLE: 0x40,
  PAUSE: 0x100,
  CHANNELS: 0x200,
  PAUSE_ON_FAILURE: 0x800,
  UTF8_CONSOLE: 0x1000,
  PSEUDO_CONSOLE: 0x4000,
  CHANNEL_PIPE: 0x8000,
});

const SET = 'r';
const CHANNEL_PIPE_VARIABLE = 'WEDGE_CHANNEL_PIPE';
const CHANNEL_CLIENT_VARIABLE = 'WEDGE_CHANNEL_CLIENT';
const CHANNEL_KEY_VARIABLE = 'WEDGE_CHANNEL_KEY';
const PSEUDO_CONSOLE_VARIABLE = 'WEDGE_PSEUDO_CONSOLE';
const TIME_LIMIT_VARIABLE = 'WEDGE_TIME_LIMIT';
const SUSPENDED_VARIABLE = 'WEDGE_SUSPENDED';
const ERROR_PIPE_VARIABLE = 'WEDGE_ERROR_PIPE';
// wedge2 reads these from its environment (protocol/chain_variables.cpp);
// none of them may come from the caller's env, whatever its letter case.
const CHANNEL_VARIABLES = [
  'WEDGE_STATUS_HANDLE',
  'WEDGE_CONTROL_HANDLE',
  CHANNEL_PIPE_VARIABLE,
  CHANNEL_CLIENT_VARIABLE,
  CHANNEL_KEY_VARIABLE,
  PSEUDO_CONSOLE_VARIABLE,
  'WEDGE_PSEUDO_CONSOLE_HOST',
  TIME_LIMIT_VARIABLE,
  SUSPENDED_VARIABLE,
  'WEDGE_ERROR_HANDLE',
  ERROR_PIPE_VARIABLE,
];
// The widest process id, for the length of a channel that stands for any.
const WIDEST_CLIENT = 4294967295;

// CreateProcessW takes 32,767 units, the terminator included.
const LONGEST_COMMAND_LINE = 32766;
const LARGEST_SIDE = 32767;
const DEFAULT_COLUMNS = 80;
const DEFAULT_ROWS = 25;
// The largest time limit and kill-after that wedge2 takes.
const LONGEST_DELAY_MS = 4294967295;
// The widest wedge pid and classpath count that the wedge can write into
// wedge2's line, and the title it appends outside cygwin mode.
const WIDEST_PROCESS_ID = '-2147483648';
const LARGEST_CLASSPATH_ADDITIONS = 3;
const CONSOLE_TITLE = 'Tolvek: Console - closing this window will kill your program.';

const OPTION_NAMES = ['cwd', 'env', 'timeout', 'killAfter', 'pty', 'suspended', 'stderr', 'hideConsole', 'pause', 'utf8', 'wedge'];
const PTY_NAMES = ['cols', 'rows', 'plain'];

function invalid(message, code = 'ERR_INVALID_ARG_VALUE') {
  const error = new TypeError(message);
  error.code = code;
  return error;
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

function checkText(value, what, { empty = false, wellFormed = false } = {}) {
  if (typeof value !== 'string') throw invalid(`${what} must be a string, not ${describe(value)}`, 'ERR_INVALID_ARG_TYPE');
  if (!empty && value === '') throw invalid(`${what} must not be empty`);
  if (value.includes('\0')) throw invalid(`${what} holds a NUL character, which cannot be passed on: ${JSON.stringify(value)}`);
  // Node passes these texts to the system as UTF-8, where half a pair is lost.
  if (wellFormed && LONE_SURROGATE.test(value)) throw invalid(`${what} holds half of a surrogate pair: ${JSON.stringify(value)}`);
  return value;
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value === 'object' ? 'an object' : `${typeof value} ${String(value)}`;
}

function checkBoolean(value, what) {
  if (value === undefined) return false;
  if (typeof value !== 'boolean') throw invalid(`${what} must be true or false, not ${describe(value)}`, 'ERR_INVALID_ARG_TYPE');
  return value;
}

function checkDelay(value, what) {
  if (value === undefined) return 0;
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > LONGEST_DELAY_MS)
    throw invalid(`${what} must be a number of milliseconds from 0 to ${LONGEST_DELAY_MS}, not ${describe(value)}`, 'ERR_OUT_OF_RANGE');
  return Math.ceil(value);
}

function checkSide(value, what, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < 1 || value > LARGEST_SIDE)
    throw invalid(`${what} must be a whole number from 1 to ${LARGEST_SIDE}, not ${describe(value)}`, 'ERR_OUT_OF_RANGE');
  return value;
}

function checkKeys(object, names, what) {
  for (const key of Object.keys(object))
    if (!names.includes(key)) throw invalid(`${what} has no option ${JSON.stringify(key)}; it takes ${names.join(', ')}`);
}

function checkPty(value) {
  if (value === undefined || value === false) return null;
  if (value === true) return { columns: DEFAULT_COLUMNS, rows: DEFAULT_ROWS, plain: false };
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    throw invalid(`options.pty must be true or { cols, rows, plain }, not ${describe(value)}`, 'ERR_INVALID_ARG_TYPE');
  checkKeys(value, PTY_NAMES, 'options.pty');
  return {
    columns: checkSide(value.cols, 'options.pty.cols', DEFAULT_COLUMNS),
    rows: checkSide(value.rows, 'options.pty.rows', DEFAULT_ROWS),
    plain: checkBoolean(value.plain, 'options.pty.plain'),
  };
}

function checkPause(value) {
  if (value === undefined || value === false) return 'never';
  if (value === 'always' || value === 'failure') return value;
  throw invalid(`options.pause must be 'always' or 'failure', not ${describe(value)}`);
}

// Apart ('pipe') by default, as child_process gives it; a pseudo console
// has one output, so there it is merged and cannot be asked apart.
function checkErrors(value, pty) {
  if (value === undefined) return pty ? 'merge' : 'pipe';
  if (value !== 'pipe' && value !== 'merge') throw invalid(`options.stderr must be 'pipe' or 'merge', not ${describe(value)}`);
  if (value === 'pipe' && pty)
    throw invalid("options.stderr 'pipe' cannot go with options.pty: a pseudo console has one output", 'ERR_WEDGE_UNSUPPORTED');
  return value;
}

function isChannelVariable(name) {
  const upper = name.toUpperCase();
  return CHANNEL_VARIABLES.includes(upper);
}

// The wedge's environment, which wedge2 and the program inherit: undefined
// values are left out and others made strings, as child_process does.
function checkEnvironment(env) {
  if (env === null || typeof env !== 'object' || Array.isArray(env))
    throw invalid(`options.env must be an object of variables, not ${describe(env)}`, 'ERR_INVALID_ARG_TYPE');
  const result = {};
  for (const name of Object.keys(env)) {
    const value = env[name];
    if (value === undefined) continue;
    checkText(name, `the name of the variable ${JSON.stringify(name)} in options.env`, { wellFormed: true });
    // A leading '=' is Windows' own (the drives' folders, "=C:").
    if (name.indexOf('=', 1) !== -1) throw invalid(`the variable name ${JSON.stringify(name)} in options.env holds '='`);
    const text = checkText(String(value), `the variable ${name} in options.env`, { empty: true, wellFormed: true });
    if (!isChannelVariable(name)) result[name] = text;
  }
  return result;
}

// What spawn() was given, checked: a TypeError for anything that cannot run,
// before anything starts.
function checkSpawn(program, args, options, defaults) {
  checkText(program, 'the program');
  if (args === undefined || args === null) args = [];
  if (!Array.isArray(args)) throw invalid(`the arguments must be an array of strings, not ${describe(args)}`, 'ERR_INVALID_ARG_TYPE');
  args.forEach((argument, i) => checkText(argument, `argument ${i}`, { empty: true }));
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object' || Array.isArray(options))
    throw invalid(`the options must be an object, not ${describe(options)}`, 'ERR_INVALID_ARG_TYPE');
  checkKeys(options, OPTION_NAMES, 'spawn()');

  const cwd = options.cwd === undefined ? defaults.cwd : checkText(options.cwd, 'options.cwd');
  const wedge = options.wedge === undefined ? defaults.wedge : checkText(options.wedge, 'options.wedge', { wellFormed: true });
  const timeoutMs = checkDelay(options.timeout, 'options.timeout');
  const killAfterMs = checkDelay(options.killAfter, 'options.killAfter');
  if (killAfterMs > 0 && timeoutMs === 0) throw invalid('options.killAfter needs options.timeout: it counts from the interrupt that the time limit sends');
  const pty = checkPty(options.pty);
  const checked = {
    program,
    args: [...args],
    cwd: path.win32.resolve(cwd),
    env: checkEnvironment(options.env === undefined ? defaults.env : options.env),
    wedge: path.win32.resolve(wedge),
    timeoutMs,
    killAfterMs,
    pty,
    suspended: checkBoolean(options.suspended, 'options.suspended'),
    errors: checkErrors(options.stderr, pty),
    hideConsole: checkBoolean(options.hideConsole, 'options.hideConsole'),
    pause: checkPause(options.pause),
    utf8: checkBoolean(options.utf8, 'options.utf8'),
  };
  // Every pipe name has the same length: these stand for the real ones.
  commandLineOf(
    checked,
    newChannel(Buffer.alloc(32), WIDEST_CLIENT),
    checked.errors === 'pipe' ? channelPipeName(Buffer.alloc(16)) : null,
  );
  return checked;
}

// 128 bits from the system's random source: no other process can guess the
// pipe before wedge2 makes it.
function channelPipeName(random = crypto.randomBytes(16)) {
  return 'wedge-parent-' + random.toString('hex');
}

// The named channel of one start: its name and key, 128 bits each from the
// system's random source, and the process that opens it. No other process
// can guess the name before wedge2 makes it, wedge2 lets no other process
// than `client` in, and it writes the key first on the pipe, which a
// process that made the name before it cannot.
function newChannel(random = crypto.randomBytes(32), client = process.pid) {
  return {
    name: channelPipeName(random.subarray(0, 16)),
    key: random.subarray(16, 32).toString('hex'),
    client,
  };
}

// --- The encoding ---------------------------------------------------------

// NAME or VALUE inside a directive: a backslash doubled, a double quote as
// \d, an apostrophe as \q; nothing in it can then open or close a directive.
function escapeDirectiveText(text) {
  return text.replace(/[\\"']/g, (unit) => (unit === '\\' ? '\\\\' : unit === '"' ? '\\d' : '\\q'));
}

// The directory and program tokens: quoted when empty, when holding a blank
// or a quote, or when the first unit is not printable ASCII; "" inside.
function quoteToken(token) {
  const first = token.length > 0 ? token.charCodeAt(0) : 0;
  if (first > 0x20 && first < 0x7f && !/[ \t"]/.test(token)) return token;
  return '"' + token.replace(/"/g, '""') + '"';
}

// A program argument for CommandLineToArgvW and the C runtime: backslashes
// are escaped only where a quote follows them, the closing one included.
function quoteArgument(argument) {
  if (argument !== '' && !/[ \t\n\v"]/.test(argument)) return argument;
  const quoted = argument.replace(/(\\*)"/g, (_, run) => run + run + '\\"').replace(/(\\+)$/, (run) => run + run);
  return '"' + quoted + '"';
}

function buildCommand(directory, program, args) {
  return [quoteToken(directory), quoteToken(program), ...args.map(quoteArgument)].join(' ');
}

// '%', every unit outside printable ASCII and a space that begins the tail
// become %XYZ, X = 0x20 + (u >> 12), Y = 0x20 + ((u >> 6) & 63),
// Z = 0x20 + (u & 63): the result is printable ASCII.
function percentEncode(tail) {
  let out = '';
  for (let i = 0; i < tail.length; ++i) {
    const unit = tail.charCodeAt(i);
    if (unit === 0x25 || unit < 0x20 || unit > 0x7e || (i === 0 && unit === 0x20))
      out += '%' + String.fromCharCode(0x20 + (unit >> 12), 0x20 + ((unit >> 6) & 63), 0x20 + (unit & 63));
    else out += tail[i];
  }
  return out;
}

function writePseudoConsoleSettings(pty) {
  const items = [];
  if (pty.plain) items.push('plain');
  if (pty.columns !== DEFAULT_COLUMNS || pty.rows !== DEFAULT_ROWS) items.push(`${pty.columns}x${pty.rows}`);
  return items.join(',');
}

function flagsOf(checked) {
  let flags = FLAGS.DOS_SHELL | FLAGS.CHANNELS | FLAGS.CHANNEL_PIPE;
  if (checked.hideConsole) flags |= FLAGS.HIDE_CONSOLE;
  if (checked.pause === 'always') flags |= FLAGS.PAUSE;
  if (checked.pause === 'failure') flags |= FLAGS.PAUSE_ON_FAILURE;
  if (checked.utf8) flags |= FLAGS.UTF8_CONSOLE;
  if (checked.pty) flags |= FLAGS.PSEUDO_CONSOLE;
  return flags;
}

// The directives: the pseudo console's settings when they are not the
// defaults, the time limit, the held start, the standard error's pipe (in
// the C library's order of these), then the channel pipe, its client and its
// key, last, so that nothing before them can point them elsewhere.
function directivesOf(checked, channel, errorPipeName) {
  const directives = [];
  if (checked.pty) {
    const settings = writePseudoConsoleSettings(checked.pty);
    if (settings !== '') directives.push([SET, PSEUDO_CONSOLE_VARIABLE, settings]);
  }
  // wedge2 counts it from the program's start (its resume, when held).
  if (checked.timeoutMs > 0) {
    const limit = checked.killAfterMs > 0 ? `${checked.timeoutMs},${checked.killAfterMs}` : String(checked.timeoutMs);
    directives.push([SET, TIME_LIMIT_VARIABLE, limit]);
  }
  if (checked.suspended) directives.push([SET, SUSPENDED_VARIABLE, '1']);
  if (errorPipeName !== null) directives.push([SET, ERROR_PIPE_VARIABLE, errorPipeName]);
  directives.push([SET, CHANNEL_PIPE_VARIABLE, channel.name]);
  directives.push([SET, CHANNEL_CLIENT_VARIABLE, String(channel.client)]);
  directives.push([SET, CHANNEL_KEY_VARIABLE, channel.key]);
  return directives;
}

// The longest line that the wedge can build for wedge2 from this request:
// wedge2's path (the wedge's up to its last '.', then "2.exe"), the widest
// pid, the flags, the classpath count, the empty not-found message, the
// command and the console title.
function longestWedge2Line(wedgePath, flags, command) {
  const dot = wedgePath.lastIndexOf('.');
  const wedge2Path = (dot === -1 ? wedgePath.length : dot) + 5;
  const fields = `"${'x'.repeat(wedge2Path)}" ${WIDEST_PROCESS_ID} ${flags} ${LARGEST_CLASSPATH_ADDITIONS} "" `;
  const title = ` "${CONSOLE_TITLE} (${WIDEST_PROCESS_ID})"`;
  return fields.length + command.length + title.length;
}

// The wedge's command line for a checked request, its channel pipe and its
// standard error's pipe (null for none), or a TypeError when Windows could
// not pass it whole.
function commandLineOf(checked, channel, errorPipeName = null) {
  const flags = flagsOf(checked);
  const command = buildCommand(checked.cwd, checked.program, checked.args);
  const directives = directivesOf(checked, channel, errorPipeName)
    .map(([kind, name, value]) => escapeDirectiveText(name) + '\\' + kind + escapeDirectiveText(value) + '\\n')
    .join('');
  const tail = percentEncode(directives + '\\e' + flags + ' ' + command);
  const commandLine = `"${checked.wedge}" ${tail}`;
  const length = Math.max(commandLine.length, longestWedge2Line(checked.wedge, flags, command));
  if (length > LONGEST_COMMAND_LINE) {
    const over = length - LONGEST_COMMAND_LINE;
    throw invalid(
      `the request is ${over} character${over === 1 ? '' : 's'} too long: its command line would take ${length} characters, ` +
        `and Windows passes at most ${LONGEST_COMMAND_LINE}.`,
      'ERR_WEDGE_TOO_LONG',
    );
  }
  return { commandLine, tail, length };
}

module.exports = {
  FLAGS,
  channelPipeName,
  newChannel,
  LONGEST_COMMAND_LINE,
  checkSpawn,
  commandLineOf,
  buildCommand,
  percentEncode,
  quoteArgument,
  quoteToken,
  invalid,
  checkSide,
};

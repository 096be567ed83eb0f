'use strict';
// The channel's records as wedge2 writes them, and the run's report made of
// them by the rules of the C library: the outcome and ending names, and the
// status that wedge-run would end with.
//
//   key <key>\n                      first, on the named pipe, when the request gave one
//   started <pid> thread-id=<tid>\n
//   exit <status> ended=<how> elapsed-ms=<n> cpu-ms=<n> peak-kib=<n> ... timed-out=<0|1>\n
// or a start that failed: not-found <code>\n, cannot-start <code>\n,
// refused <status>\n.

const OUTCOMES = ['exit', 'not-found', 'cannot-start', 'refused'];
const ENDINGS = ['exited', 'interrupted', 'terminated', 'channel-ended', 'wedge-ended', 'console-closed'];
const LARGEST_32 = 0xffffffff;

const STATUS = Object.freeze({ TIMED_OUT: 124, CHAIN_FAILED: 125, CANNOT_START: 126, NOT_FOUND: 127 });

// Digits only, no leading zero: the figures and the pid.
function strictDecimal(text, largest) {
  if (!/^(0|[1-9][0-9]{0,19})$/.test(text)) return null;
  const value = Number(text);
  return value <= largest ? value : null;
}

// Digits only, leading zeros allowed: the status record's number.
function plainDecimal(text) {
  if (!/^[0-9]+$/.test(text)) return null;
  const digits = text.replace(/^0+/, '');
  if (digits.length > 10) return null;
  const value = Number(digits || '0');
  return value <= LARGEST_32 ? value : null;
}

const FIGURES = {
  'elapsed-ms': ['elapsedMs', Number.MAX_SAFE_INTEGER],
  'cpu-ms': ['cpuMs', Number.MAX_SAFE_INTEGER],
  'peak-kib': ['peakKib', Number.MAX_SAFE_INTEGER],
  'code-page': ['codePage', LARGEST_32],
  'code-page-error': ['codePageError', LARGEST_32],
  'interrupt-error': ['interruptError', LARGEST_32],
  'break-error': ['breakError', LARGEST_32],
};

// " key=value" fields; fields of names not known here are skipped.
function readFigures(fields) {
  const figures = {
    ending: 'exited',
    elapsedMs: 0,
    cpuMs: 0,
    peakKib: 0,
    codePage: 0,
    codePageError: 0,
    interruptError: 0,
    breakError: 0,
    timedOut: false,
  };
  for (const field of fields) {
    const equals = field.indexOf('=');
    if (equals <= 0) return null;
    const key = field.slice(0, equals);
    const value = field.slice(equals + 1);
    if (key === 'ended') {
      if (!ENDINGS.includes(value)) return null;
      figures.ending = value;
    } else if (key === 'timed-out') {
      if (value !== '0' && value !== '1') return null;
      figures.timedOut = value === '1';
    } else if (key in FIGURES) {
      const [name, largest] = FIGURES[key];
      figures[name] = strictDecimal(value, largest);
      if (figures[name] === null) return null;
    }
  }
  return figures;
}

// A started line's fields after the pid: the thread id, 0 when an older
// wedge2 did not say it; null when a known field is malformed.
function readStartedFields(fields) {
  let threadId = 0;
  for (const field of fields) {
    const equals = field.indexOf('=');
    if (equals <= 0) return null;
    if (field.slice(0, equals) !== 'thread-id') continue;
    threadId = strictDecimal(field.slice(equals + 1), LARGEST_32);
    if (threadId === null) return null;
  }
  return threadId;
}

// What the channel brought, as far as it went: { startedPid,
// startedThreadId, record, figures }. An unfinished or malformed line ends the reading; lines after
// the final record are not read.
function readStatusReport(text) {
  const report = { startedPid: null, startedThreadId: null, record: null, figures: null, key: null };
  let at = 0;
  for (;;) {
    const end = text.indexOf('\n', at);
    if (end === -1) return report;
    const line = text.slice(at, end);
    const first = at === 0;
    at = end + 1;
    const words = line.split(' ');
    // The named pipe's key, first when the request gave one.
    if (first && words[0] === 'key') {
      if (words.length !== 2 || !/^[0-9a-f]{32,64}$/.test(words[1])) return report;
      report.key = words[1];
      continue;
    }
    if (words[0] === 'started') {
      // Fields after the pid are a later version's; the pid stays first.
      const pid = words.length >= 2 ? strictDecimal(words[1], LARGEST_32) : null;
      const threadId = pid === null ? null : readStartedFields(words.slice(2));
      if (threadId === null) return report;
      report.startedPid = pid;
      // No thread has the id 0.
      report.startedThreadId = threadId === 0 ? null : threadId;
      continue;
    }
    if (words.length === 2 && OUTCOMES.includes(words[0])) {
      const value = plainDecimal(words[1]);
      if (value === null) return report;
      report.record = { outcome: words[0], value };
      return report;
    }
    if (words[0] !== 'exit' || words.length < 3) return report;
    const status = strictDecimal(words[1], LARGEST_32);
    const figures = readFigures(words.slice(2));
    if (status === null || figures === null) return report;
    report.record = { outcome: 'exit', value: status };
    report.figures = figures;
    return report;
  }
}

function statusOfRecord(record) {
  if (record === null) return STATUS.CHAIN_FAILED;
  switch (record.outcome) {
    case 'exit':
      return record.value;
    case 'not-found':
      return STATUS.NOT_FOUND;
    case 'cannot-start':
      return STATUS.CANNOT_START;
    default:
      return STATUS.CHAIN_FAILED;
  }
}

// The run's report. A run that the parent terminated is 'terminated'
// whatever its program's status was (which stays the value); one whose time
// limit ran out (the end record's timed-out) has status 124.
function reportOf(status, { terminated = false, timedOut = false } = {}) {
  const { record, figures } = status;
  const report = {
    outcome: record === null ? (terminated ? 'terminated' : 'lost') : record.outcome,
    value: record === null ? 0 : record.value,
    status: statusOfRecord(record),
    ending: figures === null ? 'none' : figures.ending,
    timedOut,
    pid: status.startedPid,
    threadId: status.startedThreadId,
    elapsedMs: null,
    cpuMs: null,
    peakKib: null,
    codePage: null,
    codePageError: null,
    interruptError: null,
    breakError: null,
  };
  if (figures !== null) {
    for (const [name] of Object.values(FIGURES)) report[name] = figures[name];
    if (terminated && figures.ending === 'terminated') report.outcome = 'terminated';
    report.timedOut = timedOut || figures.timedOut;
  }
  if (report.outcome === 'terminated') report.status = STATUS.CHAIN_FAILED;
  if (report.timedOut) report.status = STATUS.TIMED_OUT;
  return report;
}

module.exports = { readStatusReport, reportOf, STATUS, OUTCOMES, ENDINGS };

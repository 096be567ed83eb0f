'use strict';
// The start of a run's stream, held back while it may still be the wedge's
// report that its own start of wedge2 failed with Wine's transient internal
// error (1359). Nothing has run then, so the run starts the chain once more
// and its user sees one clean run, as the C library does.
//
// The report is the wedge's opening ("  " CR LF), any of its own lines, then
//   CR LF " ----Tolvek wedge error: could not run (" LINE ")." CR LF
//   "     error # 1359 \"" TEXT "\"." CR LF
// as the last thing the wedge writes. The first byte that cannot belong to
// it lets everything through. Bytes are read as latin1, one unit each.

const OPENING = '  \r\n';
const FRAME_HEAD = '\r\n ----Tolvek wedge error: could not run (';
const TRANSIENT_CODE = ').\r\n     error # 1359 "';
const FRAME_END = '".\r\n';
// The wedge's own lines, its cygwin warning's continuation, and that of its
// retired-mode notice.
const LINE_STARTS = [' ----Tolvek wedge', ' ----   ', '                    '];
// LINE is at most 32,766 units, each of which may become two bytes.
const LONGEST_START_REPORT = 2 * 32766 + 8192;

const UNDECIDED = 'undecided';
const OTHER = 'other';
const TRANSIENT_FAILURE = 'transient-failure';

// 'whole', 'partial' (the text ends inside a match) or 'no'.
function matchAt(text, at, literal) {
  const rest = text.slice(at, at + literal.length);
  if (rest.length === literal.length) return rest === literal ? 'whole' : 'no';
  return literal.startsWith(rest) ? 'partial' : 'no';
}

// The frame after its head. The last code line is the wedge's, whatever
// LINE holds; TEXT holds no quote, and a TEXT that the wedge cut ends the
// stream without the frame's end.
function classifyFrame(frame) {
  const code = frame.lastIndexOf(TRANSIENT_CODE);
  if (code === -1) return UNDECIDED;
  let text = frame.slice(code + TRANSIENT_CODE.length);
  if (text.endsWith(FRAME_END)) text = text.slice(0, -FRAME_END.length);
  return text.includes('"') ? UNDECIDED : TRANSIENT_FAILURE;
}

function classifyStreamStart(text) {
  if (text.length > LONGEST_START_REPORT) return OTHER;
  const opening = matchAt(text, 0, OPENING);
  if (opening !== 'whole') return opening === 'no' ? OTHER : UNDECIDED;
  let at = OPENING.length;
  for (;;) {
    if (at === text.length) return UNDECIDED;
    const head = matchAt(text, at, FRAME_HEAD);
    if (head === 'whole') return classifyFrame(text.slice(at + FRAME_HEAD.length));
    if (head === 'partial') return UNDECIDED;
    let line = false;
    for (const start of LINE_STARTS) {
      const match = matchAt(text, at, start);
      if (match === 'partial') return UNDECIDED;
      if (match === 'whole') {
        const end = text.indexOf('\r\n', at + start.length);
        if (end === -1) return UNDECIDED;
        at = end + 2;
        line = true;
        break;
      }
    }
    if (!line) return OTHER;
  }
}

// The hold itself: bytes in, what may reach the run's user now out.
class StreamStart {
  constructor() {
    this.held = [];
    this.heldText = '';
    this.holding = true;
  }

  // Returns the buffers that may pass now.
  take(chunk) {
    if (!this.holding) return [chunk];
    this.held.push(chunk);
    this.heldText += chunk.toString('latin1');
    return classifyStreamStart(this.heldText) === OTHER ? this.finish() : [];
  }

  // Whether the stream, ended here with no status, was the report alone.
  transientFailure(statusArrived) {
    return this.holding && !statusArrived && classifyStreamStart(this.heldText) === TRANSIENT_FAILURE;
  }

  // Lets the held bytes through and holds nothing more.
  finish() {
    const held = this.held;
    this.held = [];
    this.heldText = '';
    this.holding = false;
    return held;
  }

  // Drops the held bytes, for the stream of a new start.
  restart() {
    this.held = [];
    this.heldText = '';
    this.holding = true;
  }
}

module.exports = { classifyStreamStart, StreamStart, UNDECIDED, OTHER, TRANSIENT_FAILURE };

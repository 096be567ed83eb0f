'use strict';
// One run: the wedge started with child_process (its standard input and
// error as pipes), the named channel for the report and the commands, a
// named pipe of the package's own for the program's standard error, the
// stream's start held while it may be the wedge's transient failure, and
// nothing left behind once it has ended.

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const { EventEmitter } = require('events');
const { Readable, Writable } = require('stream');
const request = require('./request');

const { channelPipeName, commandLineOf, invalid, checkSide } = request;
const { readStatusReport, reportOf } = require('./report');
const { StreamStart } = require('./stream_start');

// One start, and one more after the wedge's transient failure.
const CHAIN_STARTS = 2;
const CONNECT_RETRY_MS = 10;
// Once the wedge has ended, everything of the run is in the pipes already;
// a console host may still hold the stream's write end, so the end of the
// run is the wedge's and this is only what its pipes get to deliver.
const DRAIN_MS = 1000;
// A report is two short lines; more is not wedge2's.
const LONGEST_REPORT = 4096;

function ignore() {}

function systemError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function missingWedge(wedgePath) {
  try {
    return fs.statSync(wedgePath).isFile() ? null : `cannot find the wedge "${wedgePath}": it is a folder`;
  } catch (error) {
    return `cannot find the wedge "${wedgePath}": ${error.code === 'ENOENT' ? 'there is no such file' : error.message}`;
  }
}

// The program's input: what is written waits until the program runs, so
// that a second start of the chain loses none of it; once the run has
// ended, what is written is dropped, as a closed pipe would.
class Input extends Writable {
  constructor() {
    super();
    this._target = null;
    this._waiting = null;
    this._finalWaiting = null;
    this._callbacks = new Set();
    this._dropping = false;
  }

  // A callback that runs once, whether the pipe took the bytes or not.
  _once(callback) {
    const done = () => {
      if (this._callbacks.delete(done)) callback();
    };
    this._callbacks.add(done);
    return done;
  }

  _write(chunk, encoding, callback) {
    if (this._dropping) return callback();
    if (this._target === null) {
      this._waiting = { chunk, callback: this._once(callback) };
      return undefined;
    }
    return this._target.write(chunk, this._once(callback));
  }

  _final(callback) {
    if (this._dropping) return callback();
    if (this._target === null) {
      this._finalWaiting = this._once(callback);
      return undefined;
    }
    return this._target.end(this._once(callback));
  }

  _attach(target) {
    if (this._dropping) return;
    // The program may end or close its input at any time: the bytes are
    // then not read, which is no failure of the caller's.
    target.on('error', ignore);
    this._target = target;
    const waiting = this._waiting;
    const finalWaiting = this._finalWaiting;
    this._waiting = null;
    this._finalWaiting = null;
    if (waiting) target.write(waiting.chunk, waiting.callback);
    if (finalWaiting) target.end(finalWaiting);
  }

  _drop() {
    this._dropping = true;
    if (this._target) this._target.destroy();
    this._target = null;
    this._waiting = null;
    this._finalWaiting = null;
    for (const done of [...this._callbacks]) done();
  }
}

class Run extends EventEmitter {
  constructor(checked) {
    super();
    this.pid = undefined;
    this.threadId = null;
    this.status = null;
    this.report = null;
    this.stdin = new Input();
    this.stdout = new Readable({ read: () => this._resumeStream() });
    // Merged into stdout when asked, and always in a pseudo console.
    this.stderr = checked.errors === 'pipe' ? new Readable({ read: () => this._resumeErrors() }) : null;

    this._checked = checked;
    this._start = new StreamStart();
    this._attempt = null;
    this._startsLeft = CHAIN_STARTS;
    this._queue = [];
    this._inputReleased = false;
    this._terminated = false;
    this._ended = false;
    this._closed = false;
    this._error = null;
    this._exited = undefined;
    this._settleExited = null;

    // A caller that stops reading closes the stream: the program's next
    // write fails, as it would have written to that reader directly.
    this.stdout.on('close', () => {
      if (!this._ended && this._attempt && this._attempt.child.stderr) this._attempt.child.stderr.destroy();
    });
    this.stdout.on('end', () => this._closeWhenDone());
    if (this.stderr) {
      this.stderr.on('close', () => {
        const errors = this._attempt && this._attempt.errors;
        if (!this._ended && errors && errors.socket) errors.socket.destroy();
      });
    }
    this._begin();
  }

  // The report once the run has ended; rejected with the error when the
  // chain could not be started at all. Made on first use, so that a caller
  // who never asks for it never sees an unhandled rejection.
  get exited() {
    if (this._exited === undefined) {
      this._exited = new Promise((resolve, reject) => {
        this._settleExited = { resolve, reject };
      });
      if (this.report) this._settleExited.resolve(this.report);
      else if (this._error) this._settleExited.reject(this._error);
    }
    return this._exited;
  }

  // Ctrl+C to the program's console (in a pseudo console, 0x03 as typed).
  interrupt() {
    return this._send('interrupt\n');
  }

  // Ends the program and everything it started; the report still comes.
  terminate() {
    if (this._ended) return false;
    this._terminated = true;
    return this._send('terminate\n');
  }

  resize(cols, rows) {
    if (!this._checked.pty) {
      throw invalid('resize() needs a run in a pseudo console (options.pty)', 'ERR_WEDGE_UNSUPPORTED');
    }
    checkSide(cols, 'cols', undefined);
    checkSide(rows, 'rows', undefined);
    return this._send(`resize ${cols} ${rows}\n`);
  }

  // Lets a held start (options.suspended) run; false once the run has ended.
  resume() {
    if (!this._checked.suspended) throw invalid('resume() needs a held start (options.suspended)', 'ERR_WEDGE_UNSUPPORTED');
    if (this._ended) return false;
    return this._send('resume\n');
  }

  // --- The chain ------------------------------------------------------------

  _begin() {
    const problem =
      process.platform !== 'win32'
        ? systemError('ENOTSUP', `wedge-parent runs programs on Windows only, not on ${process.platform}`)
        : null;
    const missing = problem ? null : missingWedge(this._checked.wedge);
    if (problem || missing) {
      // After spawn() has returned, so that its caller can listen.
      process.nextTick(() => this._fail(problem || systemError('ENOENT', missing)));
      return;
    }
    this._startChain();
  }

  _startChain() {
    --this._startsLeft;
    if (this.stderr === null) {
      this._spawnChain(null);
      return;
    }
    const errors = { name: channelPipeName(), server: net.createServer(), socket: null, ended: false };
    // One connection only, wedge2's: the server stops listening at the first.
    errors.server.maxConnections = 1;
    errors.server.on('connection', (socket) => {
      if (errors.socket !== null || this._ended) return socket.destroy();
      errors.server.close();
      errors.socket = socket;
      socket.on('error', ignore);
      socket.on('data', (chunk) => {
        if (this._ended) return;
        if (!this.stderr.push(chunk) && !(this._attempt && this._attempt.wedgeExited)) socket.pause();
      });
      socket.on('close', () => {
        errors.ended = true;
        if (this._attempt && this._attempt.errors === errors) this._check(this._attempt);
      });
      return undefined;
    });
    errors.server.once('error', (error) => {
      if (this._ended || errors.socket !== null) return;
      // Not listening, so the pipe is not ours: nothing may start on it.
      if (this._attempt && this._attempt.errors === errors) this._clear(this._attempt);
      else errors.server.close();
      this._fail(systemError(error.code || 'EPIPE', `cannot make the pipe for the program's standard error: ${error.message}`));
    });
    // Made before the wedge starts, which hands its name to wedge2; the
    // first instance is the server's own, so no other process holds it.
    errors.server.listen(`\\\\.\\pipe\\${errors.name}`, () => {
      if (!this._ended) this._spawnChain(errors);
    });
  }

  _spawnChain(errors) {
    // Through the module, so that a test can give a channel of its own.
    const channel = request.newChannel();
    const { tail } = commandLineOf(this._checked, channel, errors && errors.name);
    const wedge = this._checked.wedge;
    let child;
    try {
      // The tail is printable ASCII and goes as it stands, behind the
      // wedge's path in quotes: the line that the C library passes.
      child = childProcess.spawn(wedge, [tail], {
        argv0: `"${wedge}"`,
        windowsVerbatimArguments: true,
        stdio: ['pipe', 'ignore', 'pipe'],
        env: this._checked.env,
      });
    } catch (error) {
      if (errors) errors.server.close();
      process.nextTick(() => this._fail(error));
      return;
    }
    const attempt = {
      channel,
      errors,
      child,
      socket: null,
      connecting: null,
      // The key line has come: the pipe is wedge2's.
      trusted: false,
      statusText: '',
      status: readStatusReport(''),
      wedgeExited: false,
      streamEnded: false,
      channelEnded: false,
      drained: false,
      timers: new Set(),
    };
    this._attempt = attempt;
    child.on('error', (error) => {
      // Only a failed start; a failed kill changes nothing.
      if (child.pid === undefined && attempt === this._attempt && !this._ended) {
        this._clear(attempt);
        this._fail(error);
      }
    });
    // A start that failed for want of handles comes without pipes; its
    // 'error' follows.
    if (!child.stdin || !child.stderr) return;
    child.stdin.on('error', ignore);
    child.stderr.on('error', ignore);
    child.stderr.on('data', (chunk) => this._deliver(attempt, chunk));
    child.stderr.on('close', () => {
      attempt.streamEnded = true;
      this._check(attempt);
    });
    child.on('exit', () => {
      attempt.wedgeExited = true;
      // What is left in the pipes is taken whether or not the caller reads.
      child.stderr.resume();
      if (errors && errors.socket) errors.socket.resume();
      this._attemptAfter(attempt, DRAIN_MS, () => {
        attempt.drained = true;
        this._check(attempt);
      });
      this._check(attempt);
    });
    this._connect(attempt);
  }

  _attemptAfter(attempt, ms, action) {
    const timer = setTimeout(() => {
      attempt.timers.delete(timer);
      action();
    }, ms);
    attempt.timers.add(timer);
  }

  // wedge2 makes the pipe once it runs, and until then opening it fails;
  // once the wedge has ended, wedge2 has too.
  _connect(attempt) {
    if (attempt !== this._attempt || attempt.wedgeExited || this._ended) return;
    const socket = net.connect(`\\\\.\\pipe\\${attempt.channel.name}`);
    attempt.connecting = socket;
    const retry = () => {
      socket.destroy();
      if (attempt.connecting === socket) attempt.connecting = null;
      this._attemptAfter(attempt, CONNECT_RETRY_MS, () => this._connect(attempt));
    };
    socket.once('error', retry);
    socket.once('connect', () => {
      socket.removeListener('error', retry);
      socket.on('error', ignore);
      attempt.connecting = null;
      if (attempt !== this._attempt || this._ended) socket.destroy();
      else this._useChannel(attempt, socket);
    });
  }

  // The channel opened: its first line must be the key that the request
  // gave wedge2, or the pipe is another process's, made under the name
  // before wedge2 could (on Windows wedge2 then runs nothing and says so on
  // the stream), and nothing of it is read or written. From the key on, the
  // report is read from it and the commands go into it. One that says
  // nothing is waited for: the run still ends with the wedge.
  _useChannel(attempt, socket) {
    attempt.socket = socket;
    attempt.channelEnded = false;
    socket.on('data', (data) => this._takeStatus(attempt, data));
    socket.on('close', () => {
      attempt.channelEnded = true;
      this._check(attempt);
    });
  }

  _deliver(attempt, chunk) {
    if (attempt !== this._attempt || this._ended) return;
    for (const piece of this._start.take(chunk)) this._push(attempt, piece);
    if (!this._start.holding) this._releaseInput();
  }

  _push(attempt, piece) {
    if (!this.stdout.push(piece) && !attempt.wedgeExited) attempt.child.stderr.pause();
  }

  _resumeStream() {
    if (this._attempt && this._attempt.child.stderr && !this._ended) this._attempt.child.stderr.resume();
  }

  _resumeErrors() {
    const errors = this._attempt && this._attempt.errors;
    if (errors && errors.socket && !this._ended) errors.socket.resume();
  }

  _takeStatus(attempt, data) {
    if (attempt !== this._attempt || this._ended) return;
    if (attempt.statusText.length + data.length > LONGEST_REPORT) return;
    attempt.statusText += data.toString('latin1');
    if (!attempt.trusted) {
      const keyLine = `key ${attempt.channel.key}\n`;
      const text = attempt.statusText;
      if (text.length < keyLine.length && keyLine.startsWith(text)) return;
      if (!text.startsWith(keyLine)) {
        // Not wedge2's: nothing it said counts. Where the system lets two
        // processes make the name (Wine does), wedge2's pipe may still be
        // there to open.
        attempt.statusText = '';
        const socket = attempt.socket;
        attempt.socket = null;
        socket.removeAllListeners('data');
        socket.removeAllListeners('close');
        socket.destroy();
        this._attemptAfter(attempt, CONNECT_RETRY_MS, () => this._connect(attempt));
        return;
      }
      attempt.trusted = true;
      for (const line of this._queue.splice(0)) attempt.socket.write(line);
    }
    attempt.status = readStatusReport(attempt.statusText);
    if (attempt.status.startedPid !== null && this.pid === undefined) {
      this.pid = attempt.status.startedPid;
      this.threadId = attempt.status.startedThreadId;
      // The program exists: the stream cannot be the wedge's failure to start.
      for (const piece of this._start.finish()) this._push(attempt, piece);
      this._releaseInput();
      this.emit('started', { pid: this.pid, threadId: this.threadId });
    }
  }

  _releaseInput() {
    if (this._inputReleased) return;
    this._inputReleased = true;
    this.stdin._attach(this._attempt.child.stdin);
  }

  _send(line) {
    if (this._ended) return false;
    const attempt = this._attempt;
    const socket = attempt && attempt.trusted && attempt.socket;
    if (socket && !socket.destroyed) socket.write(line);
    else this._queue.push(line);
    return true;
  }

  // The run's end is the wedge's end, once the stream and the channel have
  // delivered what they hold, or DRAIN_MS after it.
  _check(attempt) {
    if (attempt !== this._attempt || this._ended || !attempt.wedgeExited) return;
    const channelDone = attempt.channelEnded || attempt.socket === null;
    const errorsDone = attempt.errors === null || attempt.errors.ended || attempt.errors.socket === null;
    if (!attempt.drained && !(attempt.streamEnded && channelDone && errorsDone)) return;
    this._clear(attempt);
    const status = attempt.status;
    const statusArrived = status.record !== null || status.startedPid !== null;
    if (!this._terminated && this._startsLeft > 0 && this._start.transientFailure(statusArrived)) {
      this._start.restart();
      this._startChain();
      return;
    }
    this._finish(status);
  }

  // Nothing of this start keeps Node's loop alive.
  _clear(attempt) {
    for (const timer of attempt.timers) clearTimeout(timer);
    attempt.timers.clear();
    if (attempt.connecting) attempt.connecting.destroy();
    if (attempt.socket) attempt.socket.destroy();
    if (attempt.errors) {
      attempt.errors.server.close();
      if (attempt.errors.socket) attempt.errors.socket.destroy();
    }
    if (attempt.child.stderr) attempt.child.stderr.destroy();
    if (attempt.child.stdin && (!this._inputReleased || this._ended)) attempt.child.stdin.destroy();
  }

  _finish(status) {
    this._ended = true;
    const attempt = this._attempt;
    for (const piece of this._start.finish()) this.stdout.push(piece);
    this.stdout.push(null);
    if (this.stderr) this.stderr.push(null);
    this.stdin._drop();
    if (attempt && attempt.child.stdin) attempt.child.stdin.destroy();
    this.report = reportOf(status, { terminated: this._terminated });
    this.status = this.report.status;
    this.emit('exit', this.status, this.report);
    if (this._settleExited) this._settleExited.resolve(this.report);
    this._closeWhenDone();
  }

  _closeWhenDone() {
    if (this.report && this.stdout.readableEnded && !this._closed) {
      this._closed = true;
      this.emit('close', this.status, this.report);
    }
  }

  _fail(error) {
    if (this._ended) return;
    this._ended = true;
    this._error = error;
    this.stdout.push(null);
    if (this.stderr) this.stderr.push(null);
    this.stdin._drop();
    if (this._settleExited) this._settleExited.reject(error);
    // Thrown as child_process does when nobody listens, unless the caller
    // awaits `exited`, which gets it instead.
    if (this.listenerCount('error') > 0 || this._exited === undefined) this.emit('error', error);
  }
}

module.exports = { Run };

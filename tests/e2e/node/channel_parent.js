// A parent in Node, which cannot pass handles: it starts the wedge with the
// request that the test encoded (in front of which it names itself as the
// channel's client), and either speaks the named-pipe channel
// (NODE_PARENT_MODE=pipe: reads the records, sends interrupt when the
// program is ready) or speaks none and kills the wedge (mode kill).
// What it saw goes to its standard output, one "node: " line each.
'use strict';
const { spawn } = require('child_process');
const net = require('net');

const wedge = process.env.NODE_PARENT_WEDGE;
const tail = process.env.NODE_PARENT_TAIL;
const mode = process.env.NODE_PARENT_MODE;
const pipeName = process.env.NODE_PARENT_PIPE;

function say(line) {
  process.stdout.write('node: ' + line + '\n');
}

// wedge2 lets only the process that the request names open the pipe: this one.
const request = mode === 'pipe' ? 'WEDGE_CHANNEL_CLIENT\\r' + process.pid + '\\n' + tail : tail;
const child = spawn(wedge, [request], { windowsVerbatimArguments: true, stdio: ['pipe', 'ignore', 'pipe'] });
child.stdin.end();
let stream = '';
let ready = false;
const whenReady = [];
child.stderr.on('data', (chunk) => {
  stream += chunk.toString('latin1');
  if (!ready && stream.includes('echo: ready\r\n')) {
    ready = true;
    for (const act of whenReady) act();
  }
});
child.on('exit', (code) => {
  say('stream ' + JSON.stringify(stream));
  say('wedge-exit ' + code);
});

if (mode === 'kill') {
  whenReady.push(() => {
    child.kill();
    say('killed');
  });
} else {
  let records = '';
  const connect = (attempt) => {
    const socket = net.connect('\\\\.\\pipe\\' + pipeName);
    socket.on('error', (error) => {
      if (attempt < 400) setTimeout(() => connect(attempt + 1), 25);
      else say('cannot connect: ' + error.message);
    });
    socket.on('connect', () => {
      say('connected');
      whenReady.push(() => socket.write('interrupt\n'));
      if (ready) socket.write('interrupt\n');
    });
    socket.on('data', (chunk) => {
      records += chunk.toString('latin1');
      let end;
      while ((end = records.indexOf('\n')) >= 0) {
        say('record ' + records.slice(0, end));
        records = records.slice(end + 1);
      }
    });
  };
  connect(0);
}

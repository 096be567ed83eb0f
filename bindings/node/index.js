'use strict';
// wedge-parent: runs a program in a console window of its own through the
// wedge, with an API shaped like child_process.spawn.

const path = require('path');
const { checkSpawn } = require('./lib/request');
const { Run } = require('./lib/run');
const { STATUS } = require('./lib/report');

// The wedge of this package's own bin/ folder, with wedge2 beside it.
const DEFAULT_WEDGE = path.join(__dirname, 'bin', 'wedge.exe');

// spawn(program, args?, options?): starts the chain and returns the run at
// once. Bad input throws a TypeError, and then nothing starts.
function spawn(program, args, options) {
  if (options === undefined && args !== null && typeof args === 'object' && !Array.isArray(args)) {
    options = args;
    args = undefined;
  }
  const checked = checkSpawn(program, args, options, { cwd: process.cwd(), env: process.env, wedge: DEFAULT_WEDGE });
  return new Run(checked);
}

module.exports = { spawn, Run, STATUS, DEFAULT_WEDGE };

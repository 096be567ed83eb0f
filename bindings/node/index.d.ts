// Types of wedge-parent: spawn() and its run, shaped like child_process.spawn.
import { EventEmitter } from 'events';
import { Readable, Writable } from 'stream';

export interface PseudoConsoleOptions {
  /** Columns, 1 to 32767 (default 80). */
  cols?: number;
  /** Rows, 1 to 32767 (default 25). */
  rows?: number;
  /** Take the VT sequences out of the stream and keep only text, tabs and line ends. */
  plain?: boolean;
}

export interface SpawnOptions {
  /** The program's working directory (default `process.cwd()`), made a full path. */
  cwd?: string;
  /** The program's whole environment, as in child_process (default `process.env`). */
  env?: NodeJS.ProcessEnv | Record<string, string | number | boolean | undefined>;
  /** Milliseconds after the program's start (its resume, when held) at which it gets an interrupt (Ctrl+C); 0 is no limit. */
  timeout?: number;
  /** With `timeout`: milliseconds after that interrupt at which the program and all it started are ended. */
  killAfter?: number;
  /** Run the program in a pseudo console: it sees a terminal, and its prompts arrive as it writes them. */
  pty?: boolean | PseudoConsoleOptions;
  /**
   * Start the program held until `resume()` or until a debugger attaches to it: 'started' gives its
   * ids before it has run.
   */
  suspended?: boolean;
  /**
   * The program's standard error: `'pipe'` (the default outside a pseudo console) in `run.stderr`,
   * or `'merge'` into `run.stdout`. A pseudo console has one output: `'pipe'` with `pty` throws.
   */
  stderr?: 'pipe' | 'merge';
  /** Create the program's console window hidden. */
  hideConsole?: boolean;
  /** Keep the console open after the program ends until a key is pressed: always, or on failure only. */
  pause?: 'always' | 'failure';
  /** Set the console's code pages to UTF-8 (65001) before the program starts. */
  utf8?: boolean;
  /** Another wedge.exe (with its wedge2.exe beside it); default: the package's own. */
  wedge?: string;
}

/** wedge-run's status numbers. */
export const STATUS: {
  readonly TIMED_OUT: 124;
  readonly CHAIN_FAILED: 125;
  readonly CANNOT_START: 126;
  readonly NOT_FOUND: 127;
};

export type Outcome = 'exit' | 'not-found' | 'cannot-start' | 'refused' | 'lost' | 'terminated';
export type Ending =
  | 'exited'
  | 'interrupted'
  | 'terminated'
  | 'channel-ended'
  | 'wedge-ended'
  | 'console-closed'
  | 'none';

export interface Report {
  /** How the run ended: the program's exit, a start that failed, no report at all, or your terminate(). */
  outcome: Outcome;
  /** The exit status with 'exit', the system's error code with 'not-found' and 'cannot-start'. */
  value: number;
  /** What wedge-run would end with: the program's status, 127, 126, 125, or 124 after the time limit. */
  status: number;
  /** How a program that ran ended; 'none' without the final record. */
  ending: Ending;
  timedOut: boolean;
  /** The program's process id; null when it did not run. */
  pid: number | null;
  /** The program's main thread id; null when it did not run. */
  threadId: number | null;
  /** The figures of the program's whole tree; null without the final record. */
  elapsedMs: number | null;
  cpuMs: number | null;
  peakKib: number | null;
  /** The console's output code page (0 for a console without a host). */
  codePage: number | null;
  /** 0, or the system's code when `utf8` could not be had, or an interrupt could not be sent. */
  codePageError: number | null;
  interruptError: number | null;
  breakError: number | null;
}

export interface Started {
  pid: number;
  threadId: number | null;
}

export class Run extends EventEmitter {
  /** The program's standard input; in a pseudo console what you write arrives as typed keys. */
  readonly stdin: Writable;
  /** The stream: the wedge's opening and messages, then all the program writes. */
  readonly stdout: Readable;
  /** The program's standard error apart; null with `stderr: 'merge'` and in a pseudo console. */
  readonly stderr: Readable | null;
  /** The program's process id once it exists. */
  readonly pid: number | undefined;
  /** The program's main thread id once it exists. */
  readonly threadId: number | null;
  /** The status once the run has ended, else null. */
  readonly status: number | null;
  readonly report: Report | null;
  /** The report once the run has ended; rejects with the error when the chain could not be started. */
  readonly exited: Promise<Report>;

  /** Ctrl+C to the program's console. False once the run has ended. */
  interrupt(): boolean;
  /** Ends the program and everything it started; the report still comes. False once the run has ended. */
  terminate(): boolean;
  /** A pseudo console's new size, 1 to 32767 each; throws without `pty`. */
  resize(cols: number, rows: number): boolean;
  /** Lets a `suspended` start run; throws without `suspended`. False once the run has ended. */
  resume(): boolean;

  on(event: 'started', listener: (started: Started) => void): this;
  on(event: 'exit', listener: (status: number, report: Report) => void): this;
  on(event: 'close', listener: (status: number, report: Report) => void): this;
  on(event: 'error', listener: (error: Error & { code?: string }) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'started', listener: (started: Started) => void): this;
  once(event: 'exit', listener: (status: number, report: Report) => void): this;
  once(event: 'close', listener: (status: number, report: Report) => void): this;
  once(event: 'error', listener: (error: Error & { code?: string }) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

/** The package's own wedge.exe. */
export const DEFAULT_WEDGE: string;

/**
 * Runs `program` with `args` in a console window of its own through the wedge. Bad input throws a
 * TypeError at once, and then nothing starts.
 */
export function spawn(program: string, args?: readonly string[], options?: SpawnOptions): Run;
export function spawn(program: string, options: SpawnOptions): Run;

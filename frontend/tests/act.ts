// `act` for Testing Library on the page's runtime (Preact's compatibility
// layer stands in for React, see vite.config.ts), with React's meaning: the
// renders and effects asked for inside it are held and run together, and an
// awaited `act` also lets the work its callback started come to rest (the
// replies of the fake bridge, the effects their renders run and the calls
// those make) before it returns. It waits one real macrotask at a time (fake
// timers do not hold it) and runs what was asked for meanwhile, until a turn
// finds nothing to run.
import { options } from "preact";
import { setImmediate as realSetImmediate } from "node:timers";

const MAX_TURNS = 50;
let depth = 0;
/** The outermost act's hold on Preact's scheduling, while one is under way. */
let outer: ReturnType<typeof holdWork> | null = null;
/** Counts the tests that have ended (see endActs). */
let era = 0;

const nextMacrotask = () => new Promise<void>((resolve) => realSetImmediate(resolve));
const isThenable = (v: unknown): v is PromiseLike<unknown> =>
  v != null && typeof (v as { then?: unknown }).then === "function";

/** Holds Preact's renders and effects until `run` is called; `release` restores Preact's own scheduling. */
function holdWork() {
  const previousDebounce = options.debounceRendering;
  const previousFrame = options.requestAnimationFrame;
  let render: (() => void) | null = null;
  let effects: (() => void)[] = [];
  options.debounceRendering = (process) => { render = process; };
  options.requestAnimationFrame = (flush) => { effects.push(flush); };
  return {
    /** Runs the held render alone, leaving the effects it schedules held. */
    render(): void {
      const process = render;
      render = null;
      process?.();
    },
    /** Runs the held renders and effects, and what they ask for in turn; answers whether there was any. */
    run(): boolean {
      let any = false;
      for (let i = 0; i < MAX_TURNS && (render || effects.length > 0); i++) {
        any = true;
        const process = render;
        render = null;
        process?.();
        const pending = effects;
        effects = [];
        pending.forEach((flush) => flush());
      }
      return any;
    },
    release() {
      options.debounceRendering = previousDebounce;
      options.requestAnimationFrame = previousFrame;
    },
  };
}

/** What an act begun in a test that has ended throws where that test awaits it. */
const ENDED = "this act was begun by a test that has ended";

export function act<T>(callback: () => T | Promise<T>): Promise<T> | T {
  if (depth > 0) return callback();
  depth++;
  const work = holdWork();
  outer = work;
  const mine = era;
  const end = () => {
    if (era !== mine) return; // endActs has already let go of it
    work.release();
    outer = null;
    depth--;
  };
  const stillMine = () => {
    if (era !== mine) throw new Error(ENDED);
  };
  let result: T | Promise<T>;
  try {
    result = callback();
  } catch (e) {
    try { work.run(); } finally { end(); }
    throw e;
  }
  if (!isThenable(result)) {
    try { work.run(); } finally { end(); }
    return result;
  }
  return (async () => {
    try {
      const value = await result;
      stillMine();
      for (let i = 0; i < MAX_TURNS; i++) {
        await nextMacrotask();
        stillMine();
        if (!work.run()) break;
      }
      return value;
    } finally {
      end();
    }
  })();
}

/**
 * Ends every act still under way: for the end of each test, however it ended.
 * A test that ran out of time is not stopped; its act would keep Preact's
 * renders and effects held, so the next test's would wait for the old one's
 * turns (its page never showing what its replies bring), and its code would
 * go on in the next test's document. Preact gets its own scheduling back
 * (what was held is dropped: it belonged to the ended test's page), and an
 * act that comes back to an ended test runs nothing more and throws there.
 */
export function endActs(): void {
  era++;
  outer?.release();
  outer = null;
  depth = 0;
}

/**
 * Runs `open`, which puts something on screen, renders it, and runs `change`
 * before the effects of that render, as a browser does when the player is
 * quicker than the next frame (Preact runs effects after the paint); then runs
 * everything that is left.
 */
export function beforeFirstEffects(open: () => void, change: () => void): void {
  const work = holdWork();
  try {
    open();
    work.render();
    change();
    work.render();
    work.run();
  } finally {
    work.release();
  }
}

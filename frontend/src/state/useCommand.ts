// How a screen talks to the native side. `useLoad` reads something for as
// long as the screen shows it; `useAction` runs what the player asked for.
// Between them they own the busy state, the dropping of replies nobody waits
// for any more, and the error toast, so a screen only says what a reply does.
import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import { errorText } from "../lib/format";
import { useApp } from "./AppState";

/** What becomes of a failure's text: an error toast (the default), nothing, or the screen's own handling. */
export type OnError = "toast" | "quiet" | ((text: string) => void);

export interface LoadOptions<T> {
  /** Runs with each reply that is still wanted, after the data took it. */
  onReply?: (reply: T) => void;
  /** The data after a failed load; without it the data stays as it was. */
  fallback?: T;
  /** Each new load starts from null (a screen about another thing shows no old data meanwhile). */
  clear?: boolean;
  onError?: OnError;
}

export interface Load<T> {
  /** The latest wanted reply; null before it. */
  data: T | null;
  /** True while the newest load is under way. */
  loading: boolean;
  /** True once the newest load has answered, with data or a failure, or had
   *  nothing to read: a placeholder still shown then waits for nothing. */
  ended: boolean;
  /** Loads again now; an answer still on its way is dropped. */
  reload: () => void;
  /** Replaces the data (for a reply another command brought). */
  setData: (next: T | null | ((prev: T | null) => T | null)) => void;
}

function useReport(): (onError: OnError | undefined, e: unknown) => void {
  const { toast } = useApp();
  return useCallback((onError, e) => {
    if (onError === "quiet") return;
    const text = errorText(e);
    if (typeof onError === "function") onError(text);
    else toast(text, "error");
  }, [toast]);
}

/**
 * Reads with `load` whenever `deps` change (and on `reload`); a null `load`
 * means there is nothing to read. Only the newest load may answer: a reply,
 * or a failure, that comes after a newer load started or after the screen
 * went away is dropped.
 */
export function useLoad<T>(load: (() => Promise<T>) | null, deps: DependencyList, options: LoadOptions<T> = {}): Load<T> {
  const report = useReport();
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const [ended, setEnded] = useState(false);
  const latest = useRef({ load, options, report });
  latest.current = { load, options, report };
  const seq = useRef(0);

  const start = useCallback(() => {
    const mine = ++seq.current;
    const wanted = () => mine === seq.current;
    // The reply is handled as the screen was when it asked.
    const { load: read, options: opts, report: tell } = latest.current;
    if (opts.clear || !read) setData(null);
    if (!read) { setLoading(false); setEnded(true); return; }
    setLoading(true);
    setEnded(false);
    read().then((reply) => {
      if (!wanted()) return;
      setData(reply);
      setLoading(false);
      setEnded(true);
      opts.onReply?.(reply);
    }, (e: unknown) => {
      if (!wanted()) return;
      if (opts.fallback !== undefined) setData(opts.fallback);
      setLoading(false);
      setEnded(true);
      tell(opts.onError, e);
    });
  }, []);

  useEffect(() => {
    start();
    return () => { seq.current++; };
    // The caller names what the load depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  return { data, loading, ended, reload: start, setData };
}

export interface ActionOptions {
  /** A run asked for while one is under way does nothing (a double click). */
  single?: boolean;
  onError?: OnError;
}

export interface Action<A extends unknown[]> {
  /** Runs the action; answers true when it finished without a failure. */
  run: (...args: A) => Promise<boolean>;
  /** True while a run is under way. */
  busy: boolean;
}

/**
 * Runs `body` for the player: busy while any run is under way, and a failure
 * becomes its error toast, also when the screen has gone meanwhile (the
 * player still learns what happened to a dialog's work). The body starts
 * within the call, so a click handler keeps its user gesture.
 */
export function useAction<A extends unknown[]>(body: (...args: A) => Promise<unknown>, options: ActionOptions = {}): Action<A> {
  const report = useReport();
  const [runs, setRuns] = useState(0);
  const under = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => { mounted.current = false; };
  }, []);
  const latest = useRef({ body, options, report });
  latest.current = { body, options, report };

  const run = useCallback(async (...args: A) => {
    const { body: work, options: opts, report: tell } = latest.current;
    if (opts.single && under.current > 0) return false;
    const count = (step: number) => {
      under.current += step;
      if (mounted.current) setRuns(under.current);
    };
    count(1);
    try {
      await work(...args);
      return true;
    } catch (e) {
      tell(opts.onError, e);
      return false;
    } finally {
      count(-1);
    }
  }, []);

  return { run, busy: runs > 0 };
}

// Terminal panel benchmark: the real shell (build/bin/zelvo-agent) under Xvfb,
// a terminal tab running `seq 1 5000000`. Prints figures; never fails on a time.
//
// - Throughput: bytes reaching the widget per second (from the command's start
//   until its last line is drawn), as a ratio to the same command read through a
//   bare pseudo-terminal reader (build/bench/terminal_throughput_bench --bare),
//   measured alternately in the same run. Target: >= 0.5.
// - Longest main-thread task of the page while the output streams, from a
//   10 ms timer chain (the longest gap between two turns of it). Target: <= 100 ms.
//   The same heartbeat on the idle page beforehand shows what the machine's
//   load alone adds. That gap also counts tasks queued behind each other,
//   drawing and waiting for a core, so the longest single page callback
//   (timers, animation frames, event deliveries, each timed) is shown beside it.
// - The same output through the shell's events to a page listener that only
//   counts and acknowledges it (no widget): how much of the gap is delivery
//   into the page and how much is the widget.
// - Memory: resident memory of the app's processes (shell, web and network
//   processes, agent server) before, at most during the run, and two seconds
//   after the terminal was closed (what a closed terminal leaves behind).
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { Desktop, waitFor, waitForSelector } from '../tests/e2e/helpers/desktop';

const COUNT = 5_000_000;
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const bareBench = new URL('../build/bench/terminal_throughput_bench', import.meta.url).pathname;

/** Bytes `seq 1 COUNT` prints through a terminal: each "\n" arrives as "\r\n". */
function seqTerminalBytes(count: number): number {
  let bytes = 0;
  for (let digits = 1, low = 1; low <= count; digits += 1, low *= 10) {
    const high = Math.min(count, low * 10 - 1);
    bytes += (high - low + 1) * (digits + 2);
  }
  return bytes;
}

async function bareRate(): Promise<number> {
  const { stdout } = await promisify(execFile)(bareBench, ['--bare', '/usr/bin/seq', '1', String(COUNT)]);
  const bytes = Number(/bytes=(\d+)/.exec(stdout)?.[1]);
  const seconds = Number(/seconds=([\d.]+)/.exec(stdout)?.[1]);
  return bytes / seconds;
}

/** Every process started for this desktop (they share its runtime folder). */
async function appPids(desktop: Desktop): Promise<string[]> {
  const marker = `XDG_RUNTIME_DIR=${desktop.env.XDG_RUNTIME_DIR}`;
  const pids: string[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if ((await readFile(`/proc/${entry}/environ`, 'utf8')).split('\0').includes(marker)) pids.push(entry);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return pids;
}

/** Resident memory (kB) of the given processes. */
async function rssKb(pids: string[]): Promise<number> {
  let total = 0;
  for (const pid of pids) {
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8');
      total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

const appRssKb = async (desktop: Desktop) => rssKb(await appPids(desktop));

/**
 * Time (ns) the page's main thread (the web process's first thread) has run and has
 * waited for a processor so far: a long gap while it waited is the machine's, not the page's.
 */
async function pageThreadTimes(pids: string[]): Promise<{ running: number; waiting: number }> {
  for (const pid of pids) {
    try {
      if ((await readFile(`/proc/${pid}/comm`, 'utf8')).trim() !== 'WebKitWebProces') continue;
      const [running, waiting] = (await readFile(`/proc/${pid}/task/${pid}/schedstat`, 'utf8'))
        .split(' ')
        .map(Number);
      return { running, waiting };
    } catch {
      // ended meanwhile
    }
  }
  return { running: 0, waiting: 0 };
}

/**
 * Heartbeat: a timer every 10 ms; the longest gap between two of its turns bounds the longest
 * task that blocked the page (a task of T ms makes a gap of T to T + 10 ms). A zero-delay chain
 * would measure the same but keep the page's thread busy itself, competing with what it measures.
 */
async function startHeartbeat(desktop: Desktop): Promise<void> {
  await desktop.session.execute(`
    const state = (window.__benchHeartbeat = { longest: 0, running: true });
    let last = performance.now();
    const beat = () => {
      const now = performance.now();
      state.longest = Math.max(state.longest, now - last);
      last = now;
      if (state.running) setTimeout(beat, 10);
    };
    setTimeout(beat, 10);`);
}

/** Stops the heartbeat; answers its longest gap in ms. */
async function stopHeartbeat(desktop: Desktop): Promise<number> {
  return desktop.session.execute<number>(
    `window.__benchHeartbeat.running = false; return window.__benchHeartbeat.longest;`,
  );
}

/**
 * The longest gap of the same heartbeat on the idle page over a few seconds: what the
 * machine's own load adds to the longest-task figure (it says nothing about the terminal).
 */
async function idleLongestTaskMs(desktop: Desktop): Promise<number> {
  await startHeartbeat(desktop);
  await waitFor(() => false, 3_000);
  return stopHeartbeat(desktop);
}

/**
 * Times every timer and animation-frame callback and every event delivery (from its
 * payload's parse to the end of its handlers) in the page; keeps the longest.
 */
async function timePageCallbacks(desktop: Desktop): Promise<void> {
  await desktop.session.execute(`
    const timing = (window.__benchCallbacks = { longest: 0 });
    const note = (start) => { timing.longest = Math.max(timing.longest, performance.now() - start); };
    const timed = (callback) => function (...args) {
      const start = performance.now();
      try { return callback.apply(this, args); } finally { note(start); }
    };
    const setTimer = window.setTimeout.bind(window);
    window.setTimeout = (callback, ms, ...rest) =>
      setTimer(typeof callback === 'function' ? timed(callback) : callback, ms, ...rest);
    const frame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => frame(timed(callback));
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      const start = performance.now();
      queueMicrotask(() => note(start)); // runs once the delivery's handlers are done
      return parse.call(this, text, reviver);
    };`);
}

/** The longest callback since the last call, in ms. */
async function takeLongestCallbackMs(desktop: Desktop): Promise<number> {
  return desktop.session.execute<number>(
    `const longest = window.__benchCallbacks.longest; window.__benchCallbacks.longest = 0; return longest;`,
  );
}

interface PanelRun {
  rate: number;
  longestTaskMs: number;
  longestCallbackMs: number;
  /** Share of the run the page's main thread was running, and waiting for a processor. */
  pageRunningShare: number;
  pageWaitingShare: number;
  peakRssKb: number;
  /** Two seconds after the terminal was closed. */
  closedRssKb: number;
}

async function panelRun(desktop: Desktop): Promise<PanelRun> {
  await desktop.session.execute(`document.querySelector('[data-testid="sidebar-new-terminal"]').click();`);
  if (!(await waitForSelector(desktop, '[data-testid="terminal-tab"] [data-terminal-status="running"]'))) {
    throw new Error('the terminal did not start');
  }
  await takeLongestCallbackMs(desktop);
  const pids = await appPids(desktop);
  const threadBefore = await pageThreadTimes(pids);
  await startHeartbeat(desktop);
  const start = Date.now();
  await desktop.session.execute(
    `const box = document.querySelector('[data-testid="terminal-tab"] .xterm-helper-textarea');
     box.focus();
     box.dispatchEvent(new InputEvent('input', { data: arguments[0], inputType: 'insertText', bubbles: true }));`,
    [`seq 1 ${COUNT}; echo "BENCH-DONE-$((40+2))"\r`],
  );
  let peakRssKb = 0;
  const done = await waitFor(async () => {
    peakRssKb = Math.max(peakRssKb, await rssKb(pids));
    // Read through the widget's buffer: what is drawn may be a canvas, with no text in the page.
    return desktop.session.execute<boolean>(
      `const id = document.querySelector('[data-testid="terminal-tab"] [data-testid="terminal-host"]').dataset.runtimeId;
       return (window.__ZELVO_TERMINALS__.screenText(id) ?? '').includes('BENCH-DONE-42');`,
    );
  }, 600_000);
  const seconds = (Date.now() - start) / 1000;
  if (!done) throw new Error('the output never finished');
  const longestTaskMs = await stopHeartbeat(desktop);
  const longestCallbackMs = await takeLongestCallbackMs(desktop);
  const threadAfter = await pageThreadTimes(pids);
  const share = (ns: number) => ns / 1e9 / seconds;
  await desktop.session.execute(
    `document.querySelector('[data-testid="terminal-tab"] button[aria-label="Close terminal"]').click();`,
  );
  await waitFor(() => false, 2_000);
  return {
    rate: seqTerminalBytes(COUNT) / seconds,
    longestTaskMs,
    longestCallbackMs,
    pageRunningShare: share(threadAfter.running - threadBefore.running),
    pageWaitingShare: share(threadAfter.waiting - threadBefore.waiting),
    peakRssKb,
    closedRssKb: await appRssKb(desktop),
  };
}

/**
 * Bytes per second the page receives through the shell's events alone, acknowledged as they come,
 * and the longest task meanwhile.
 */
async function bridgeRun(desktop: Desktop): Promise<{ rate: number; longestTaskMs: number }> {
  await startHeartbeat(desktop);
  const seconds = await desktop.session.executeAsync<number>(
    `const [command, done] = arguments;
     const bridge = window.__ZELVO__;
     let id = null, start = 0;
     const stops = [];
     const finish = (value) => { stops.forEach((stop) => stop()); done(value); };
     Promise.all([
       bridge.listen('terminal-output', (event) => {
         if (event.payload.session_id === id) bridge.invoke('terminal_ack', { sessionId: id, seq: event.payload.seq });
       }),
       bridge.listen('terminal-exit', (event) => {
         if (event.payload.session_id === id) finish((performance.now() - start) / 1000);
       }),
     ]).then((unlisten) => {
       stops.push(...unlisten);
       return bridge.invoke('terminal_spawn', { cols: 120, rows: 40, flowControl: true });
     }).then((spawned) => {
       id = spawned.session_id;
       start = performance.now();
       return bridge.invoke('terminal_write', { sessionId: id, data: command });
     }).catch((error) => finish(-1));`,
    [`seq 1 ${COUNT}; exit\r`],
  );
  const longestTaskMs = await stopHeartbeat(desktop);
  if (seconds <= 0) throw new Error('the bridge run failed');
  return { rate: seqTerminalBytes(COUNT) / seconds, longestTaskMs };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytesPerSecond: number) => `${(bytesPerSecond / 1e6).toFixed(1)} MB/s`;

async function main(): Promise<void> {
  const desktop = await Desktop.launch({ env: { SHELL: '/bin/sh' } });
  try {
    await desktop.session.execute(`localStorage.setItem('tavlo-locale', 'en'); location.reload();`);
    if (!(await waitForSelector(desktop, '[data-testid="main-shell"]'))) throw new Error('no main shell');
    await waitFor(() => false, 3_000); // let start-up settle before the baseline memory figure
    await desktop.session.execute(
      `[...document.querySelectorAll('[data-testid="zelvo-login-dialog"] button')].find((b) => b.textContent.includes('Skip for now'))?.click();`,
    );
    await timePageCallbacks(desktop);
    const idleRssKb = await appRssKb(desktop);
    const idleTaskMs = await idleLongestTaskMs(desktop);
    const bare: number[] = [];
    const bridge: number[] = [];
    let bridgeTaskMs = 0;
    const panel: PanelRun[] = [];
    for (let run = 1; run <= RUNS; run += 1) {
      bare.push(await bareRate());
      const events = await bridgeRun(desktop);
      bridge.push(events.rate);
      bridgeTaskMs = Math.max(bridgeTaskMs, events.longestTaskMs);
      panel.push(await panelRun(desktop));
      const last = panel[panel.length - 1];
      console.log(
        `  run ${run}: bare pty ${mb(bare[bare.length - 1])}, events only ${mb(bridge[bridge.length - 1])}, widget ${mb(last.rate)}, longest task ${last.longestTaskMs.toFixed(0)} ms (callback ${last.longestCallbackMs.toFixed(0)} ms; page thread ran ${(100 * last.pageRunningShare).toFixed(0)}%, waited for a processor ${(100 * last.pageWaitingShare).toFixed(0)}%), peak RSS ${(last.peakRssKb / 1024).toFixed(0)} MB, after closing ${(last.closedRssKb / 1024).toFixed(0)} MB`,
      );
    }
    const ratio = median(panel.map((run) => run.rate)) / median(bare);
    const longest = Math.max(...panel.map((run) => run.longestTaskMs));
    const longestCallback = Math.max(...panel.map((run) => run.longestCallbackMs));
    const peak = Math.max(...panel.map((run) => run.peakRssKb));
    console.log(
      `Terminal panel, seq 1 ${COUNT} (${(seqTerminalBytes(COUNT) / 1e6).toFixed(1)} MB), ${RUNS} runs, medians:`,
    );
    console.log(`  bare pty reader      ${mb(median(bare))}`);
    console.log(
      `  events into the page ${mb(median(bridge))} (no widget; ratio ${(median(bridge) / median(bare)).toFixed(2)})`,
    );
    console.log(`  reaching the widget  ${mb(median(panel.map((run) => run.rate)))}`);
    console.log(
      `  ratio widget / bare: ${ratio.toFixed(2)} (target >= 0.5: ${ratio >= 0.5 ? 'ok' : 'BELOW'})`,
    );
    console.log(
      `  longest main-thread task: ${longest.toFixed(0)} ms (target <= 100: ${longest <= 100 ? 'ok' : 'ABOVE'})`,
    );
    console.log(
      `  longest single page callback: ${longestCallback.toFixed(0)} ms (target <= 100: ${longestCallback <= 100 ? 'ok' : 'ABOVE'})`,
    );
    console.log(`  longest task with events only: ${bridgeTaskMs.toFixed(0)} ms (delivery's share)`);
    console.log(`  longest gap on the idle page: ${idleTaskMs.toFixed(0)} ms (the machine's own noise)`);
    console.log(
      `  app memory: ${(idleRssKb / 1024).toFixed(0)} MB idle, ${(peak / 1024).toFixed(0)} MB at most while streaming`,
    );
  } finally {
    await desktop.close();
  }
}

await main();

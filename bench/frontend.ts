// Front-end benchmark: first-load sizes of web/dist against the JavaScript
// budget, and the time to the main shell as a ratio to a blank page. Prints
// figures; exits non-zero only when the size budget is exceeded.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { webDistDir } from '../tests/e2e/helpers/sidecar';
import { firstLoad, sizeOf, total, type AssetSize } from './first-load-size';
import { median, timeToShell } from './time-to-shell';

const JS_BUDGET_GZIP = 250_000;
const runs = Number(process.env.BENCH_RUNS ?? 7);

const kB = (bytes: number) => `${(bytes / 1000).toFixed(1)} kB`;
const ms = (value: number) => `${value.toFixed(1)} ms`;

function row(label: string, assets: AssetSize[], budget?: number): boolean {
  const sum = total(assets);
  const over = budget !== undefined && sum.gzip > budget;
  const verdict = budget === undefined ? '' : `  budget ${kB(budget)} gzip: ${over ? 'EXCEEDED' : 'ok'}`;
  const count = `(${assets.length} file${assets.length === 1 ? '' : 's'})`;
  console.log(`  ${label.padEnd(11)} ${kB(sum.raw).padStart(10)} raw ${kB(sum.gzip).padStart(10)} gzip  ${count}${verdict}`);
  return over;
}

function listFiles(assets: AssetSize[]): void {
  for (const asset of assets) console.log(`      ${asset.file}  ${kB(asset.raw)} raw, ${kB(asset.gzip)} gzip`);
}

async function main(): Promise<number> {
  if (!existsSync(path.join(webDistDir, 'index.html'))) {
    console.error(`no index.html in ${webDistDir}: build the front end first`);
    return 2;
  }
  let overBudget = false;

  const eager = firstLoad(webDistDir);
  console.log(`First load of ${webDistDir} (what index.html loads eagerly: scripts, module preloads, style sheets):`);
  console.log(`  ${'index.html'.padEnd(11)} ${kB(eager.html.raw).padStart(10)} raw ${kB(eager.html.gzip).padStart(10)} gzip`);
  overBudget = row('JavaScript', eager.scripts, JS_BUDGET_GZIP) || overBudget;
  listFiles(eager.scripts);
  row('CSS', eager.styles);
  listFiles(eager.styles);

  console.log();
  let timing;
  try {
    timing = await timeToShell(webDistDir, runs);
  } catch (error) {
    console.log(`Time to main shell: not measured (${(error as Error).message.split('\n')[0]})`);
    return overBudget ? 1 : 0;
  }

  // The entry module imports the application at run time, so Chromium's view of the boot
  // is the fuller first load; it is held to the same budget.
  const fetched = timing.bootAssets
    .map((pathname) => pathname.replace(/^\//, ''))
    .filter((file) => existsSync(path.join(webDistDir, file)))
    .map((file) => sizeOf(webDistDir, file));
  console.log('Boot as Chromium fetched it (scripts and style sheets requested before the main shell appeared):');
  overBudget = row('JavaScript', fetched.filter((asset) => !asset.file.endsWith('.css')), JS_BUDGET_GZIP) || overBudget;
  row('CSS', fetched.filter((asset) => asset.file.endsWith('.css')));

  console.log();
  const blank = median(timing.blankMs);
  const shell = median(timing.shellMs);
  console.log(`Time from navigation to the main shell (Chromium, fresh context each load, median of ${timing.runs}, interleaved):`);
  console.log(`  blank page  ${ms(blank).padStart(10)}   (all: ${timing.blankMs.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`  main shell  ${ms(shell).padStart(10)}   (all: ${timing.shellMs.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`  ratio       ${(shell / blank).toFixed(1).padStart(8)} x`);

  return overBudget ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(2);
  },
);

// Reads every JUnit XML report in a folder and prints the per-report counts and
// the final line "N passed, N failed". Exits non-zero when anything failed.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;

for (const file of readdirSync(folder).filter((f) => f.endsWith('.xml')).sort()) {
  const xml = readFileSync(join(folder, file), 'utf8');
  const counts = { passed: 0, failed: 0, skipped: 0 };
  // A test case is either self-closing or has a body that may hold <failure>, <error> or <skipped>.
  for (const match of xml.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const attributes = match[1];
    const body = match[3] ?? '';
    if (/<(failure|error)\b/.test(body)) counts.failed += 1;
    else if (/<skipped\b/.test(body) || /\bstatus="(notrun|disabled|skipped)"/.test(attributes)) counts.skipped += 1;
    else counts.passed += 1;
  }
  console.log(`${file}: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
  passed += counts.passed;
  failed += counts.failed;
  skipped += counts.skipped;
}

if (skipped) console.log(`(${skipped} skipped)`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

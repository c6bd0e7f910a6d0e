// Turns ESLint's JSON report into JUnit XML (one test case per linted file, failed when it has
// an error or warning) and prints each problem as "file:line:col rule message".
// Usage: node eslint_junit.mjs report.json out.xml; exits 1 when any file has a problem.
import { readFileSync, writeFileSync } from 'node:fs';
import { relative } from 'node:path';

const [, , input, output] = process.argv;
const results = JSON.parse(readFileSync(input, 'utf8'));
const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
let failures = 0;
const cases = results.map((r) => {
  const name = relative(process.cwd(), r.filePath);
  if (r.messages.length === 0) return `<testcase classname="eslint" name="${esc(name)}"/>`;
  failures++;
  const lines = r.messages.map((m) => `${name}:${m.line ?? 0}:${m.column ?? 0} ${m.ruleId ?? 'eslint'} ${m.message}`);
  for (const l of lines) console.log(l);
  return `<testcase classname="eslint" name="${esc(name)}"><failure message="${esc(lines[0])}">${esc(lines.join('\n'))}</failure></testcase>`;
});
writeFileSync(
  output,
  `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites><testsuite name="eslint" tests="${cases.length}" failures="${failures}">\n${cases.join('\n')}\n</testsuite></testsuites>\n`,
);
console.log(`eslint: ${results.length} files, ${failures} with problems`);
process.exit(failures ? 1 : 0);

// The page's command table against the core's: `zorva-headless-core --commands` prints the core's
// table, and every command there must be in `COMMANDS` with the same argument keys (in order),
// kinds, optionality and answer kind; every page command must be in the core.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { COMMANDS, type CommandSpec } from '../src/core/client';

interface CoreRow {
  name: string;
  args: { key: string; kind: string; optional: boolean }[];
  answer: string;
}

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const corePath = process.env.ZORVA_HEADLESS_CORE ?? resolve(root, process.env.BUILD_DIR ?? 'build', 'tools/zorva-headless-core');
const missing = existsSync(corePath) ? null : `the headless core is not built (${corePath})`;
// Like the service suites: skipped when the core is missing, unless every suite must run.
const skip = missing !== null && process.env.ZORVA_REQUIRE_SERVICES !== '1';

/** The page's form of a core row, in the page's notation ("s64", "text?"). */
function pageForm(row: CoreRow): { args: string; answer: string } {
  return {
    args: row.args.map((a) => `${a.key}: ${a.kind}${a.optional ? '?' : ''}`).join(', '),
    answer: row.answer,
  };
}

function specForm(spec: CommandSpec): { args: string; answer: string } {
  return { args: Object.entries(spec.args).map(([k, kind]) => `${k}: ${kind}`).join(', '), answer: spec.answer };
}

/** Every disagreement between the two tables, one line each; empty when they agree. */
function schemaDifferences(core: CoreRow[], page: Record<string, CommandSpec>): string[] {
  const out: string[] = [];
  const inCore = new Set(core.map((r) => r.name));
  for (const row of core) {
    const spec = page[row.name];
    if (!spec) {
      out.push(`${row.name}: in the core, missing from the page`);
      continue;
    }
    const want = pageForm(row);
    const have = specForm(spec);
    if (want.args !== have.args) out.push(`${row.name}: arguments {${have.args}} on the page, {${want.args}} in the core`);
    if (want.answer !== have.answer) out.push(`${row.name}: answer ${have.answer} on the page, ${want.answer} in the core`);
  }
  for (const [name, spec] of Object.entries(page)) {
    if (!inCore.has(name)) out.push(`${name}: on the page, missing from the core`);
  }
  return out;
}

describe('command schema', () => {
  it.skipIf(skip)('the page declares exactly the core\'s commands, arguments and answers', () => {
    if (missing) throw new Error(missing);
    const text = execFileSync(corePath, ['--commands'], { encoding: 'utf8' });
    const core = text.split('\n').filter(Boolean).map((line) => JSON.parse(line) as CoreRow);
    expect(core.length).toBeGreaterThan(0);
    expect(schemaDifferences(core, COMMANDS)).toEqual([]);
  });

  it('names each kind of disagreement', () => {
    const row = (name: string, args: CoreRow['args'], answer: string): CoreRow => ({ name, args, answer });
    const core = [
      row('a', [{ key: 'id', kind: 's64', optional: false }], 'null'),
      row('b', [{ key: 'path', kind: 'text', optional: true }], 'list of Vm'),
      row('c', [], 'text'),
    ];
    const page: Record<string, CommandSpec> = {
      a: { args: { id: 'u64' }, answer: 'null' },
      b: { args: { path: 'text?' }, answer: 'Vm' },
      e: { args: {}, answer: 'null' },
    };
    expect(schemaDifferences(core, page)).toEqual([
      'a: arguments {id: u64} on the page, {id: s64} in the core',
      'b: answer Vm on the page, list of Vm in the core',
      'c: in the core, missing from the page',
      'e: on the page, missing from the core',
    ]);
  });
});

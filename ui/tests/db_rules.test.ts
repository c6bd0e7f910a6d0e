import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { QueryResult } from '../src/core/types';
import { columnWidths, displayMode, nextSort, numericValue, sortKind, sortOrder, toCsv, toTsv } from '../src/screens/db/grid_logic';
import { isAlreadyAdded, restoreUnsupported, stepTab } from '../src/screens/db/engines';
import { addToHistory, historyKey, isDestructive, quoteStatement, readHistory } from '../src/screens/db/console_logic';
import {
  LatestRequest, filterTables, parseLastLocation, previewNotice, runLatest, treeKeyAction, visibleTreeItems, type DatabaseState,
} from '../src/screens/db/browse_logic';
import { fileNameOf, intervalText, parseMaxTotal } from '../src/screens/db/backups_logic';

const res = (columns: string[], rows: string[][], raw = ''): QueryResult => ({ columns, rows, raw });
const column = (values: string[]) => values.map((v) => [v]);
const sorted = (values: string[], dir: 'asc' | 'desc') => sortOrder(column(values), { col: 0, dir }).map((i) => values[i]);

describe('result grid', () => {
  it.each([
    ['a 46-character header', 'h'.repeat(46), ['x'], 48],
    ['a header past the cap', 'h'.repeat(60), ['x'], 48],
    ['one-character header and cells', 'h', ['x', 'y'], 6],
    ['a long cell within the first 200 rows', 'id', ['a'.repeat(20)], 22],
    ['a header longer than its cells, with room for the sort mark', 'name', ['ab'], 9],
  ])('column width: %s', (_, header, cells, chars) => {
    expect(columnWidths(res([header], column(cells)))).toEqual([chars]);
  });

  it('column width reads only the first 200 rows', () => {
    const rows = [...column(Array(200).fill('x')), ['y'.repeat(30)]];
    expect(columnWidths(res(['h'], rows))).toEqual([6]);
  });

  it.each([
    ['numbers with NULL, ascending', ['10', '9', 'NULL'], 'asc', ['9', '10', 'NULL']],
    ['numbers with NULL, descending', ['10', '9', 'NULL'], 'desc', ['10', '9', 'NULL']],
    ['natural text', ['a10', 'a2'], 'asc', ['a2', 'a10']],
    ['case- and accent-insensitive text keeps ties in order', ['b', 'É', 'e', 'A'], 'asc', ['A', 'b', 'É', 'e']],
    ['every empty-like value last, in result order', ['\\N', '3', '', 'null', ' 1 '], 'desc', ['3', ' 1 ', '\\N', '', 'null']],
    ['prefixed integers as numbers', ['0x10', '0b11', '-0o7', '2e1'], 'asc', ['-0o7', '0b11', '0x10', '2e1']],
  ] as const)('sort: %s', (_, values, dir, want) => {
    expect(sorted([...values], dir)).toEqual(want);
  });

  it('decides the sort kind from values, skipping empties and stopping after 200 numbers', () => {
    expect(sortKind(column(['', 'NULL', '1', 'x']), 0)).toBe('text');
    expect(sortKind(column(['NULL', '']), 0)).toBe('text');
    expect(sortKind([...column(Array(200).fill('1')), ['word']], 0)).toBe('number');
    expect(sortKind([['1'], []], 0)).toBe('number');
    expect(Number.isNaN(numericValue('1e999'))).toBe(true);
    expect(Number.isNaN(numericValue('12abc'))).toBe(true);
  });

  it('cycles the sort ascending, descending, none; another column starts ascending', () => {
    let s = nextSort(null, 1);
    expect(s).toEqual({ col: 1, dir: 'asc' });
    s = nextSort(s, 1);
    expect(s).toEqual({ col: 1, dir: 'desc' });
    expect(nextSort(s, 1)).toBeNull();
    expect(nextSort(s, 0)).toEqual({ col: 0, dir: 'asc' });
  });

  it('writes tab-separated text with visible breaks and tabs, all cells, no final line feed', () => {
    const r = res(['a', 'b'], [['x\r\ny', 'p\tq'], ['1', '2', 'extra'], ['only']]);
    expect(toTsv(r, [0, 1, 2])).toBe('a\tb\nx\u240Ay\tp\u2409q\n1\t2\textra\nonly');
    expect(toTsv(res([], [['r']], 'r'), [0])).toBe('r');
  });

  it('writes CSV with a byte order mark, quoting where needed and CR LF after every line', () => {
    const r = res(['name', 'note'], [['a,b', 'say "hi"'], ['multi\nline', 'plain']]);
    expect(toCsv(r, [1, 0])).toBe('\uFEFFname,note\r\n"multi\nline",plain\r\n"a,b","say ""hi"""\r\n');
  });

  it.each([
    [res(['a'], []), 'grid'],
    [res([], [], 'PONG\n'), 'text'],
    [res([], [], ' \n\t'), 'empty'],
    [res([], [], ''), 'empty'],
  ] as const)('display mode %#', (r, mode) => {
    expect(displayMode(r)).toBe(mode);
  });
});

describe('targets', () => {
  const target = (engine: string, port: number, host: string) => ({ engine: engine as 'mysql', port, host });
  it.each([
    ['same engine, port and 127.0.0.1', [target('mysql', 3306, '127.0.0.1')], true],
    ['localhost is not the detection host', [target('mysql', 3306, 'localhost')], false],
    ['another port', [target('mysql', 3307, '127.0.0.1')], false],
    ['another engine', [target('postgres', 3306, '127.0.0.1')], false],
    ['no targets', [], false],
  ])('a detected MySQL on 3306 is added: %s', (_, targets, added) => {
    expect(isAlreadyAdded({ engine: 'mysql', port: 3306 }, targets)).toBe(added);
  });

  it.each([
    ['mongodb', 1, 'mongoAuth'],
    ['mongodb', 0, null],
    ['redis', 0, 'redis'],
    ['redis', 1, 'redis'],
    ['postgres', 1, null],
    ['mysql', 0, null],
  ] as const)('restore for %s with %i logins: %s', (engine, logins, block) => {
    expect(restoreUnsupported(engine, Array.from({ length: logins }, (_, id) => ({ id })))).toBe(block);
  });

  it('steps through tabs with the arrow keys, wrapping', () => {
    expect([stepTab('ArrowRight', 2, 3), stepTab('ArrowLeft', 0, 3), stepTab('Tab', 0, 3)]).toEqual([0, 2, null]);
  });
});

describe('console', () => {
  it.each([
    ['DELETE FROM users', true],
    ['DELETE FROM users WHERE id = 1', false],
    ['UPDATE t SET a = 1', true],
    ['update t set a = 1 where id = 2', false],
    ['SELECT 1; DROP TABLE t', true],
    ['drop   database shop', true],
    ['TRUNCATE logs', true],
    ['db.users.updateMany({}, {$set: {a: 1}})', true],
    ['db.users.updateMany({a: 1}, {$set: {a: 2}})', false],
    ['db.users.drop()', true],
    ['db.dropDatabase()', true],
    ['db.users.deleteOne({a: 1})', true],
    ['FLUSHALL', true],
    ['flushdb', true],
    ['SELECT * FROM dropped_tables', false],
    ['KEYS *', false],
    ['DELETE FROM a WHERE x = 1; DELETE FROM b', true],
  ])('%s asks: %s', (sql, asks) => {
    expect(isDestructive(sql)).toBe(asks);
  });

  it('cuts a long statement to 300 characters in the question', () => {
    expect(quoteStatement('x'.repeat(301))).toBe(`${'x'.repeat(300)}…`);
    expect(quoteStatement('x'.repeat(300))).toBe('x'.repeat(300));
  });

  describe('history', () => {
    beforeEach(() => localStorage.clear());

    it('keeps one entry per statement, newest first, at most 20, per target', () => {
      let h: string[] = [];
      for (let i = 1; i <= 21; i++) h = addToHistory(7, h, `SELECT ${i}`);
      expect(h).toHaveLength(20);
      expect(h[0]).toBe('SELECT 21');
      expect(h).not.toContain('SELECT 1');
      h = addToHistory(7, h, '  SELECT 5 ');
      expect(h.slice(0, 2)).toEqual(['SELECT 5', 'SELECT 21']);
      expect(h.filter((s) => s === 'SELECT 5')).toHaveLength(1);
      expect(addToHistory(7, h, '   ')).toEqual(h);
      expect(readHistory(7)).toEqual(h);
      expect(readHistory(8)).toEqual([]);
    });

    it.each([['not json'], ['{"a":1}'], ['["ok", 3, null, "also"]']])('reads an unreadable store %s as what it can', (raw) => {
      localStorage.setItem(historyKey(1), raw);
      expect(readHistory(1)).toEqual(raw.startsWith('[') ? ['ok', 'also'] : []);
    });

    it('survives a storage that refuses writes', () => {
      const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new Error('full');
      });
      expect(addToHistory(1, [], 'SELECT 1')).toEqual(['SELECT 1']);
      spy.mockRestore();
    });
  });
});

describe('browse', () => {
  const deferred = <V>() => {
    let resolve!: (v: V) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<V>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };

  it('applies only the latest answer; a relist drops the one in flight', async () => {
    const latest = new LatestRequest();
    const applied: unknown[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    const a = runLatest(latest, () => first.promise, (o) => applied.push(o));
    const b = runLatest(latest, () => second.promise, (o) => applied.push(o));
    second.resolve('new');
    first.resolve('old');
    await Promise.all([a, b]);
    expect(applied).toEqual([{ ok: true, value: 'new' }]);

    const third = deferred<string>();
    const c = runLatest(latest, () => third.promise, (o) => applied.push(o));
    latest.bump();
    third.reject('late failure');
    await c;
    expect(applied).toHaveLength(1);

    const d = runLatest(latest, () => Promise.reject('boom'), (o) => applied.push(o));
    await d;
    expect(applied[1]).toEqual({ ok: false, error: 'boom' });
  });

  it.each([
    ['{"database":"shop","table":"users"}', { database: 'shop', table: 'users' }],
    ['{"database":"shop"}', { database: 'shop', table: null }],
    ['{"database":"shop","table":5}', { database: 'shop', table: null }],
    ['{"database":"","table":"users"}', null],
    ['{"table":"users"}', null],
    ['["shop"]', null],
    ['not json', null],
    [null, null],
  ])('last location %s', (text, want) => {
    expect(parseLastLocation(text)).toEqual(want);
  });

  it.each([
    [res(['a'], Array(100).fill(['1'])), 100, 'rows'],
    [res(['a'], Array(99).fill(['1'])), 100, null],
    [res([], [], Array(250).fill('{}').join('\n') + '\n'), 250, 'documents'],
    [res([], [], '{}\n{}'), 100, null],
  ] as const)('preview notice %#', (r, limit, want) => {
    expect(previewNotice(r, limit)).toBe(want);
  });

  it('filters tables by a trimmed text, without regard to case', () => {
    expect(filterTables(['Users', 'orders', 'user_log'], ' USER ')).toEqual(['Users', 'user_log']);
    expect(filterTables(['a', 'b'], '  ')).toEqual(['a', 'b']);
  });

  describe('tree by keyboard', () => {
    // shop is open with its tables listed (filtered by "u"), logs is open and loading, hr is closed,
    // old is open but its last load failed.
    const tables = { shop: ['users', 'orders', 'audit'], hr: ['staff'] };
    const items = visibleTreeItems(['shop', 'logs', 'hr', 'old'], new Set(['shop', 'logs', 'old']), tables, 'logs', { shop: 'U' });
    const state = (db: string): DatabaseState => ({ shop: 'open', logs: 'open', hr: 'closed', old: 'unlisted' })[db] as DatabaseState;
    const name = (i: number) => (items[i].table === null ? items[i].database : `${items[i].database}.${items[i].table}`);
    const at = (n: string) => items.findIndex((_, i) => name(i) === n);

    it('shows each database and the filtered tables of an open one that is not loading', () => {
      expect(items.map((_, i) => name(i))).toEqual(['shop', 'shop.users', 'shop.audit', 'logs', 'hr', 'old']);
    });

    it.each([
      ['shop', 'ArrowDown', { focus: 'shop.users' }],
      ['old', 'ArrowDown', null],
      ['shop', 'ArrowUp', null],
      ['logs', 'ArrowUp', { focus: 'shop.audit' }],
      ['hr', 'Home', { focus: 'shop' }],
      ['shop', 'End', { focus: 'old' }],
      ['shop', 'ArrowRight', { focus: 'shop.users' }],
      ['shop.users', 'ArrowRight', null],
      ['logs', 'ArrowRight', null],
      ['hr', 'ArrowRight', { kind: 'open', database: 'hr' }],
      ['old', 'ArrowRight', { kind: 'open', database: 'old' }],
      ['shop', 'ArrowLeft', { kind: 'close', database: 'shop' }],
      ['logs', 'ArrowLeft', { kind: 'close', database: 'logs' }],
      ['hr', 'ArrowLeft', null],
      ['shop.audit', 'ArrowLeft', { focus: 'shop' }],
      ['shop.audit', 'Enter', { kind: 'activate', item: { key: 't:shop\u0000audit', database: 'shop', table: 'audit' } }],
      ['hr', 'Enter', { kind: 'activate', item: { key: 'd:hr', database: 'hr', table: null } }],
      ['shop', 'a', null],
    ])('%s + %s', (from, key, want) => {
      const got = treeKeyAction(items, at(from), key, state);
      expect(got && got.kind === 'focus' ? { focus: name(got.index) } : got).toEqual(want);
    });
  });
});

describe('backups', () => {
  it.each([
    ['0.4', 0],
    ['2.5', 3],
    ['2.49', 2],
    ['-1', null],
    ['0', null],
    ['ten', null],
    ['  ', null],
    ['Infinity', null],
    [' 12 ', 12],
  ])('maximum total %j sends %j', (text, want) => {
    expect(parseMaxTotal(text)).toBe(want);
  });

  it.each([
    [7200, '7200s'],
    [604800, 'weekly'],
    [3600, 'hourly'],
  ])('interval %i is shown as %s', (secs, want) => {
    expect(intervalText(secs, (k) => k.toLowerCase())).toBe(want);
  });

  it('takes the file name after the last slash of either kind', () => {
    expect([fileNameOf('/b/shop.sql.gz'), fileNameOf('C:\\b\\x.rdb'), fileNameOf('plain')]).toEqual(['shop.sql.gz', 'x.rdb', 'plain']);
  });
});

import { describe, expect, it } from 'vitest';
import { i18n } from '../src/i18n';
import type { DeleteSummary, FileEntry } from '../src/core/types';
import {
  breadcrumbs, collisionQuestion, compareEntries, compareStatus, droppedName, findCollisions, formatFileSize, historyVisit,
  isSafeLocalName, localJoin, maskToRegExp, parseMode, remoteJoin, remoteParent, typeLabel, visibleEntries, type History,
  type SendItem,
} from '../src/screens/files/file_logic';
import { deleteOutcome, deleteQuestion } from '../src/screens/files/file_ops';

const t = i18n.getFixedT('en', 'sftpView') as unknown as (k: string, o?: Record<string, unknown>) => string;
const entry = (name: string, f: Partial<FileEntry> = {}): FileEntry => ({
  name, path: `/d/${name}`, isDir: false, isSymlink: false, size: 10, modified: '2026-01-01T00:00:00Z', permissions: 0o644, rwx: '-rw-r--r--', ...f,
});

describe('sizes, types and comparison', () => {
  it.each([
    [null, ''], [0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [10240, '10 KB'], [1073741824, '1.0 GB'], [5 * 1024 ** 4, '5.0 TB'], [2048 * 1024 ** 4, '2048 TB'],
  ])('formatFileSize(%s) = %s', (n, text) => expect(formatFileSize(n)).toBe(text));

  it.each([
    ['a.tar.gz', {}, 'GZ'], ['.bashrc', {}, 'File'], ['notes.', {}, 'File'], ['README', {}, 'File'],
    ['logs', { isDir: true }, 'Folder'], ['x.conf', { isSymlink: true }, 'Link'],
  ])('type of %s is %s', (name, f, label) => expect(typeLabel(entry(name, f))).toBe(label));

  const other = [entry('same'), entry('dir', { isDir: true }), entry('t', { modified: '2026-01-02T00:00:00Z' }), entry('sz', { size: 99 })];
  it.each([
    ['missing', {}, 'only-here'],
    ['dir', { isDir: true, size: null }, 'same'],
    ['dir', { isDir: false }, 'same'],
    ['t', { modified: '2026-01-03T00:00:00Z' }, 'newer'],
    ['t', { modified: '2025-12-31T00:00:00Z' }, 'older'],
    ['sz', {}, 'different'],
    ['sz', { modified: null, size: 99 }, 'same'],
    ['same', {}, 'same'],
  ])('compareStatus %s %j is %s', (name, f, status) => expect(compareStatus(entry(name, f), other)).toBe(status));
});

describe('sorting and the visible list', () => {
  const list = [
    entry('b.txt', { size: 5 }), entry('Á.txt', { size: null }), entry('zdir', { isDir: true, size: null }), entry('a.log', { size: 5 }),
    entry('adir', { isDir: true, size: null }), entry('.hidden', { size: 1 }),
  ];
  const names = (col: 'name' | 'size', dir: 'asc' | 'desc') => [...list].sort((a, b) => compareEntries(a, b, col, dir)).map((e) => e.name);

  it('keeps folders first in both directions; names ignore case and accents; ties by name; null size first ascending', () => {
    expect(names('name', 'asc')).toEqual(['adir', 'zdir', '.hidden', 'a.log', 'Á.txt', 'b.txt']);
    expect(names('name', 'desc')).toEqual(['zdir', 'adir', 'b.txt', 'Á.txt', 'a.log', '.hidden']);
    expect(names('size', 'asc')).toEqual(['adir', 'zdir', 'Á.txt', '.hidden', 'a.log', 'b.txt']);
    expect(names('size', 'desc')).toEqual(['zdir', 'adir', 'b.txt', 'a.log', '.hidden', 'Á.txt']);
  });

  it('hides dotfiles and filters by a trimmed, case-blind text', () => {
    const v = (filter: string, showDotfiles: boolean) => visibleEntries(list, { filter, showDotfiles, sort: 'name', dir: 'asc' }).map((e) => e.name);
    expect(v('', false)).not.toContain('.hidden');
    expect(v('  TXT ', true)).toEqual(['Á.txt', 'b.txt']);
    expect(visibleEntries(null, { filter: '', showDotfiles: true, sort: 'name', dir: 'asc' })).toEqual([]);
  });
});

describe('paths', () => {
  it.each([
    ['/srv/www', '/srv'], ['/srv', '/'], ['/', '/'], ['/srv/www/', '/srv'], ['', '/'],
  ])('remote parent of %s is %s', (p, parent) => expect(remoteParent(p)).toBe(parent));

  it('joins and names', () => {
    expect(remoteJoin('/srv', 'a')).toBe('/srv/a');
    expect(remoteJoin('/', 'a')).toBe('/a');
    expect(localJoin('C:\\Users\\', 'a', '\\')).toBe('C:\\Users\\a');
    expect(localJoin('/home/me', 'a', '/')).toBe('/home/me/a');
    expect(droppedName('/tmp/x/report.pdf')).toBe('report.pdf');
    expect(droppedName('C:\\tmp\\a.txt')).toBe('a.txt');
  });

  it.each([
    ['C:\\Users\\me', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['me', 'C:\\Users\\me']]],
    ['/var/log/', [['/', '/'], ['var', '/var'], ['log', '/var/log']]],
    ['/', [['/', '/']]],
    ['  ', []],
  ])('crumbs of %j', (p, crumbs) => expect(breadcrumbs(p).map((c) => [c.label, c.path])).toEqual(crumbs));

  it.each([
    ['report.txt', '/', true], ['..', '/', false], ['.', '/', false], ['a/b', '/', false], ['a/b', '\\', false], ['a\\b', '/', true],
    ['a\\b', '\\', false], ['nul\0', '/', false], ['bad\uFFFDname', '/', false], ['', '/', false],
  ])('a remote name %j may become a local name beside %j: %s', (name, sep, ok) => expect(isSafeLocalName(name, sep)).toBe(ok));
});

describe('masks, history and modes', () => {
  it.each([
    ['*.LOG', 'app.log', true], ['*.log', 'app.log.1', false], ['a+b.txt', 'a+b.txt', true], ['a+b.txt', 'aab.txt', false],
    ['?.txt', 'x.txt', true], ['?.txt', 'xy.txt', false], ['(x)', '(x)', true], [' *.c ', 'main.c', true],
  ])('mask %j on %j: %s', (mask, name, hit) => expect(maskToRegExp(mask).test(name)).toBe(hit));

  it('treats a visit of the previous folder as back, so forward leads on; keeps at most 50', () => {
    let h: History = { stack: [], index: -1 };
    for (const p of ['/a', '/b', '/a']) h = historyVisit(h, p);
    expect(h).toEqual({ stack: ['/a', '/b'], index: 0 });
    h = historyVisit(h, '/b');
    expect(h.index).toBe(1);
    h = historyVisit({ ...h, index: 0 }, '/c');
    expect(h.stack).toEqual(['/a', '/c']);
    for (let i = 0; i < 60; i++) h = historyVisit(h, `/p${i}`);
    expect(h.stack).toHaveLength(50);
    expect(h.index).toBe(49);
  });

  it.each([
    ['755', 0o755], ['0755', 0o755], ['1777', 0o1777], ['7777', 0o7777], ['10000', null], ['rwx', null], ['', null], ['644abc', 0o644], ['+640', 0o640], ['-1', null], ['89', null],
  ])('mode %j is %s', (text, mode) => expect(parseMode(text)).toBe(mode));
});

describe('the overwrite question', () => {
  const items = (n: number, dir = false): SendItem[] => Array.from({ length: n }, (_, i) => ({ path: `/l/f${i}`, name: `f${i}`, isDir: dir }));

  it('counts only the same kind as a collision', () => {
    const target = [entry('f0'), entry('f1', { isDir: true })];
    expect(findCollisions(items(3), target).map((i) => i.name)).toEqual(['f0']);
  });

  it('lists five names and the rest for seven files', () => {
    const q = collisionQuestion(items(7), true, t);
    expect(q.title).toBe('Replace files?');
    expect(q.message).toBe('7 files already exist on the VM (f0, f1, f2, f3, f4 and 2 more). Replace them?');
    expect(q.altLabel).toBe('Skip existing');
  });

  it('names one file and says a folder is merged', () => {
    expect(collisionQuestion(items(1), false, t)).toMatchObject({
      title: 'Replace file?', message: '"f0" already exists on this PC. Replace it?', altLabel: 'Skip', confirmLabel: 'Replace',
    });
    const q = collisionQuestion(items(1, true), true, t);
    expect(q.title).toBe('Replace items?');
    expect(q.message).toBe('"f0" already exists on the VM. Replace it?\n\nA folder is merged, not replaced: files inside it with the same name are overwritten.');
  });
});

describe('delete texts', () => {
  it.each([
    [{ isDir: true, isSymlink: true }, 'Delete symlink'], [{ isDir: true, isSymlink: false }, 'Delete folder'], [{ isDir: false, isSymlink: false }, 'Delete file'],
  ])('%j asks "%s"', (f, title) => expect(deleteQuestion({ name: 'x', ...f }, t).title).toBe(title));

  const summary = (f: Partial<DeleteSummary>): DeleteSummary => ({ files: 3, directories: 1, failures: [], failureCount: 0, cancelled: false, ...f });
  it('summarises a folder delete: at most 5 failure lines, cancellation, success', () => {
    const failures = Array.from({ length: 7 }, (_, i) => ({ path: `/t/f${i}`, reason: 'denied' }));
    const bad = deleteOutcome('t', summary({ failures, failureCount: 7 }), t);
    expect(bad.kind).toBe('error');
    expect(bad.message.split('\n')).toEqual(['Removed 3 files and 1 folder; 7 could not be deleted:', ...failures.slice(0, 5).map((f) => `${f.path}: denied`)]);
    expect(deleteOutcome('t', summary({ cancelled: true, files: 1 }), t)).toEqual({ kind: 'info', message: 'Cancelled — removed 1 file and 1 folder' });
    expect(deleteOutcome('t', summary({}), t)).toEqual({ kind: 'success', message: 'Deleted t (3 files and 1 folder)' });
  });
});

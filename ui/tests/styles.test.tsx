// What the page's stylesheets do to the real screens: the sheets are loaded into the document
// and the computed styles read. The document's computed styles are cached until the document
// changes, so each reading follows the change it is about.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { useApp } from '../src/core/app_store';
import { ask, ConfirmDialog } from '../src/widgets/confirm';
import { ProjectBlock } from '../src/screens/sidebar/project_row';
import { SecurityPanel } from '../src/screens/monitor/security_panel';
import type { Project, SecurityScore } from '../src/core/types';
import { CoreClient } from '../src/core/client';
import { CoreProvider } from '../src/core/core_context';
import { BrowsePanel } from '../src/screens/db/browse_panel';

const SHEETS = ['styles/theme.css', 'styles/widgets.css', 'styles/app.css', 'screens/sidebar/sidebar.css', 'screens/monitor/monitor.css', 'screens/db/db.css', 'screens/files/files.css'];
let sheet: HTMLStyleElement;
beforeAll(() => {
  sheet = document.createElement('style');
  sheet.textContent = SHEETS.map((f) => readFileSync(join(__dirname, '../src', f), 'utf8')).join('\n');
  document.head.appendChild(sheet);
});
afterAll(() => sheet.remove());
afterEach(cleanup);

const wrap = (node: React.ReactNode) => render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
/** The opacity the element is seen with: its own times that of everything around it. */
function seenOpacity(el: Element | null): number {
  let o = 1;
  for (; el && el !== document.documentElement; el = el.parentElement) o *= Number(getComputedStyle(el).opacity || '1');
  return Math.round(o * 1000) / 1000;
}
/** Focus moved without a document change: touch the document so styles are read again. */
function focus(el: HTMLElement) {
  el.focus();
  document.body.setAttribute('data-focus-probe', String(Math.random()));
}

describe('stylesheets on the screens', () => {
  it('a confirmation keeps the line breaks of its message', async () => {
    wrap(<ConfirmDialog />);
    act(() => void ask({ title: 'Run?', message: 'It could drop data:\n\nDROP TABLE t;\n\nThere is no undo.' }));
    const p = (await screen.findByText(/It could drop data/)).closest('.z-confirm-message')!;
    expect(['pre-wrap', 'pre-line']).toContain(getComputedStyle(p).whiteSpace);
  });

  it('row icon buttons are faint at rest and in full while their row holds focus', () => {
    const p: Project = { id: 1, name: 'Acme', color: '#3b82f6', created_at: '' };
    useApp.setState({ expandedProjects: [] });
    wrap(<ProjectBlock project={p} matches={null} editing={false} setEditing={() => {}} onAddVm={() => {}} />);
    const add = screen.getByRole('button', { name: 'Add VM' });
    expect(seenOpacity(add)).toBe(0.3);
    focus(add.closest<HTMLElement>('.z-sb-prow')!);
    expect(seenOpacity(add)).toBe(1);
  });

  it('a check\'s "Ignore" stays in the Tab order and shows while the check holds focus', () => {
    const score: SecurityScore = {
      overallPct: 80, evaluated: 1, total: 1, ignored: 0, categories: [{ category: 'access', pct: 80 }],
      checks: [{ id: 'ssh_root_login', category: 'access', status: 'fail', detail: 'PermitRootLogin yes' }],
    } as SecurityScore;
    wrap(<SecurityPanel score={score} history={[]} onIgnore={() => {}} onUnignore={() => {}} />);
    const link = screen.getByRole('button', { name: 'Ignore' });
    const style = getComputedStyle(link);
    expect([style.visibility, style.display]).not.toContain('hidden');
    expect(style.display).not.toBe('none');
    expect(seenOpacity(link)).toBe(0);
    focus(link);
    expect(seenOpacity(link)).toBe(1);
  });

  it('a link button that is disabled (Restore this during a restore) looks disabled', () => {
    const { container } = render(<><button className="z-link-btn" disabled>Restore this</button><button className="z-link-btn">Retry</button></>);
    const [off, on] = [...container.querySelectorAll('button')].map((b) => getComputedStyle(b));
    expect([off.opacity, off.cursor]).toEqual(['0.5', 'not-allowed']);
    expect(on.opacity).not.toBe('0.5');
  });

  it("a 26 px file row never wraps a cell; its buttons stand at its end, over Perms, never over the name, and are hit only while shown", () => {
    const row = (cls: string) => (
      <div className={`z-fp-row ${cls}`}>
        <span className="z-fp-actions"><button>Rename</button></span>
        <span className="z-fp-c-name"><span className="z-fp-text">site</span></span>
        <span className="z-fp-c-type">フォルダー</span>
        <span className="z-fp-c-perm">rwxr-xr-x</span>
      </div>
    );
    const { container } = render(<>{row('')}{row('z-fp-hover')}{row('z-fp-focus')}</>);
    const [rest, hovered, focused] = [...container.querySelectorAll('.z-fp-row')];
    const cell = (r: Element, c: string) => getComputedStyle(r.querySelector(c)!);
    expect([cell(rest, '.z-fp-c-type').whiteSpace, cell(rest, '.z-fp-c-type').textOverflow]).toEqual(['nowrap', 'ellipsis']);
    // Out of the row's flow, at its right end, as wide as four buttons: Perms is what it covers.
    const a = cell(rest, '.z-fp-actions');
    expect([a.position, a.right, a.width]).toEqual(['absolute', '1px', '84px']);
    expect(cell(rest, '.z-fp-c-perm').width).toBe('76px');
    // At rest a click there reaches the row; the row under the pointer or with the focus takes it,
    // and its name ends before the buttons when the columns left are narrower than they are.
    expect([rest, hovered, focused].map((r) => cell(r, '.z-fp-actions').pointerEvents)).toEqual(['none', 'auto', 'auto']);
    expect([rest, hovered, focused].map((r) => cell(r, '.z-fp-c-name').maxWidth)).toEqual(['', 'calc(100% - 76px)', 'calc(100% - 76px)']);
  });

  it('labels and buttons cannot be selected; error boxes, toasts and check details can', () => {
    const { container } = render(
      <div>
        <label className="z-label">Name</label><button>Done</button><h2>Title</h2>
        <div className="z-box z-box-error">could not connect</div><span className="z-toast-msg">Saved</span>
        <div className="z-sec-detail">PermitRootLogin yes</div><input />
      </div>,
    );
    // "auto" follows the element around it, as the engine does.
    const sel = (q: string) => {
      for (let el: Element | null = container.querySelector(q); el; el = el.parentElement) {
        const st = getComputedStyle(el);
        const v = st.userSelect || st.getPropertyValue('-webkit-user-select');
        if (v && v !== 'auto') return v;
      }
      return 'text';
    };
    expect(['label', 'button', 'h2'].map(sel)).toEqual(['none', 'none', 'none']);
    expect(['.z-box', '.z-toast-msg', '.z-sec-detail', 'input'].map(sel)).toEqual(['text', 'text', 'text', 'text']);
  });

  it('a browse tree row keeps its icons and cuts a long name, shows its button while focused; the Rows choice keeps its room', async () => {
    const long = 'archived_customer_invoices_with_payment_reconciliation_details';
    const core = new CoreClient(async (cmd) => (cmd === 'dbops_list_tables' ? [long] : null) as never);
    const target = { id: 1, vmId: 1, engine: 'postgres', name: 'pg', host: '127.0.0.1', port: 5432, sshCredentialId: 1, createdAt: '' } as const;
    wrap(
      <CoreProvider value={core}>
        <BrowsePanel target={target} visible databases={['shop']} onDatabasesLoaded={() => {}} onVersionDetected={() => {}} />
      </CoreProvider>,
    );
    const rows = screen.getByText('Rows', { exact: false }).closest('label')!;
    expect(getComputedStyle(rows).visibility).toBe('hidden');
    expect(getComputedStyle(rows).display).not.toBe('none');
    fireEvent.click(screen.getByText('shop'));
    const name = await screen.findByText(long);
    expect(name.title).toBe(long);
    expect([getComputedStyle(name).minWidth, getComputedStyle(name).overflow, getComputedStyle(name).textOverflow, getComputedStyle(name).whiteSpace])
      .toEqual(['0', 'hidden', 'ellipsis', 'nowrap']);
    for (const row of [name.parentElement!, screen.getByText('shop').parentElement!])
      for (const icon of row.querySelectorAll(':scope > svg, :scope > .z-tooltip-anchor')) expect(getComputedStyle(icon).flexShrink).toBe('0');

    // The focused database item's row shows its reload button in full.
    const reload = screen.getByRole('button', { name: 'Reload tables' });
    expect(seenOpacity(reload)).toBe(0.3);
    focus(screen.getByRole('treeitem', { name: 'shop' }));
    expect(seenOpacity(reload)).toBe(1);
  });

  it('a z-row lays its controls side by side on one centre line', () => {
    const { container } = render(<div className="z-row"><button>Run</button><span>or press</span></div>);
    const row = getComputedStyle(container.firstElementChild!);
    expect([row.display, row.alignItems]).toEqual(['flex', 'center']);
    expect(row.gap || row.columnGap).not.toBe('');
  });
});

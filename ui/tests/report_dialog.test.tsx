import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { ReportDialog } from '../src/screens/report/report_dialog';
import { monthList, reportFileName } from '../src/screens/report/report_logic';

describe('report months and file names', () => {
  it.each([
    ['January', new Date(2026, 0, 15), '2026-01', '2025-02'],
    ['December', new Date(2026, 11, 31, 23, 59), '2026-12', '2026-01'],
    ['March', new Date(2027, 2, 1, 0, 0), '2027-03', '2026-04'],
  ])('%s: current month first, 12 months back', (_, now, first, last) => {
    const m = monthList(now);
    expect([m.length, m[0], m[11]]).toEqual([12, first, last]);
  });

  it.each([
    ['Acme Corp / EU', 'Acme-Corp-EU-2026-01.html'],
    ['web_shop.v2-prod', 'web_shop.v2-prod-2026-01.html'],
    ['Ünïcödé', '-n-c-d--2026-01.html'],
    ['/// ***', '--2026-01.html'],
  ])('%j → %s', (name, want) => expect(reportFileName(name, '2026-01')).toBe(want));
});

describe('report dialog', () => {
  const initial = useApp.getState();
  let calls: Call[];
  let previews: Record<string, { release: () => void; wait: Promise<void> }>;
  let saveAnswer: string | null;
  let saveFails: string | null;

  beforeEach(() => {
    calls = [];
    previews = {};
    saveAnswer = '/tmp/out.html';
    saveFails = null;
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind === 'shell') return { ok: true, value: c.op === 'dialog.save' ? saveAnswer : null };
        if (c.cmd === 'report_preview') {
          const key = String(c.args.month);
          if (previews[key]) await previews[key].wait;
          return { ok: true, value: `<html><body><h1>Report ${c.args.projectId} ${key}</h1><script>parent.x=1</script></body></html>` };
        }
        if (c.cmd === 'report_save') return saveFails ? { ok: false, error: saveFails } : { ok: true, value: c.args.path };
        return { ok: false, error: 'unexpected' };
      },
    });
    useApp.setState({ ...initial, projects: [{ id: 3, name: 'Acme Corp / EU', color: '#000', created_at: '' }, { id: 4, name: 'Other', color: '#000', created_at: '' }] }, true);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
  });

  const show = () => render(<I18nextProvider i18n={i18n}><ReportDialog onClose={() => {}} /></I18nextProvider>);
  const frame = () => screen.getByTitle('Report preview') as HTMLIFrameElement;
  const hold = (month: string) => {
    let release!: () => void;
    const wait = new Promise<void>((r) => (release = r));
    previews[month] = { release, wait };
    return release;
  };

  it('previews in a frame with every sandbox restriction, and only the latest request counts', async () => {
    const months = monthList();
    show();
    await waitFor(() => expect(frame().getAttribute('srcdoc')).toContain(`Report 3 ${months[0]}`));
    expect(frame().getAttribute('sandbox')).toBe('');
    // The report never enters the page's own document.
    expect(document.body.querySelector('h1')).toBeNull();

    const first = hold(months[1]);
    fireEvent.change(screen.getByTestId('report-month'), { target: { value: months[1] } });
    expect(screen.getByText('Rendering…')).toBeTruthy();
    fireEvent.change(screen.getByTestId('report-month'), { target: { value: months[2] } });
    await waitFor(() => expect(frame().getAttribute('srcdoc')).toContain(`Report 3 ${months[2]}`));
    first();
    await new Promise((r) => setTimeout(r, 0));
    expect(frame().getAttribute('srcdoc')).toContain(`Report 3 ${months[2]}`);
  });

  it('saves under the chosen path, a cancelled dialog changes nothing, a new month clears the saved line', async () => {
    const months = monthList();
    show();
    await waitFor(() => frame());
    saveAnswer = null;
    fireEvent.click(screen.getByText('Save as HTML…'));
    await waitFor(() => expect(calls.some((c) => c.kind === 'shell' && c.op === 'dialog.save')).toBe(true));
    const dialog = calls.find((c) => c.kind === 'shell' && c.op === 'dialog.save');
    expect(dialog && dialog.kind === 'shell' && dialog.args).toEqual({
      defaultPath: `Acme-Corp-EU-${months[0]}.html`, filters: [{ name: 'HTML report', extensions: ['html'] }],
    });
    expect(calls.some((c) => c.kind === 'invoke' && c.cmd === 'report_save')).toBe(false);

    saveAnswer = '/home/op/acme.html';
    fireEvent.click(screen.getByText('Save as HTML…'));
    expect((await screen.findByTestId('report-saved')).textContent).toBe('Saved to /home/op/acme.html');
    const save = calls.find((c) => c.kind === 'invoke' && c.cmd === 'report_save');
    expect(save && save.kind === 'invoke' && save.args).toEqual({ projectId: 3, month: months[0], path: '/home/op/acme.html' });

    fireEvent.change(screen.getByTestId('report-month'), { target: { value: months[1] } });
    await waitFor(() => expect(frame().getAttribute('srcdoc')).toContain(months[1]));
    expect(screen.queryByTestId('report-saved')).toBeNull();

    saveFails = 'could not write /root/x.html: Permission denied';
    fireEvent.click(screen.getByText('Save as HTML…'));
    expect((await screen.findByRole('alert')).textContent).toBe('could not write /root/x.html: Permission denied');
    expect(screen.queryByTitle('Report preview')).toBeNull();
  });

  it('says to choose a project when there is none', () => {
    useApp.setState({ projects: [] });
    show();
    expect(screen.getByText('Choose a project')).toBeTruthy();
    expect((screen.getByText('Save as HTML…') as HTMLButtonElement).disabled).toBe(true);
    expect(calls).toEqual([]);
  });
});

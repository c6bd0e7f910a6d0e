// The shared connect step on its own, as a tab without a terminal (the file browser) uses it,
// with a stand-in core client given through context.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { useEffect, useRef } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { useApp } from '../src/core/app_store';
import { CoreClient } from '../src/core/client';
import { CoreProvider } from '../src/core/core_context';
import type { Credential } from '../src/core/types';
import { useSessionConnect, type SessionConnect } from '../src/screens/session/session_connect';

const cred = (id: number): Credential => ({ id, vm_id: 5, username: `u${id}`, secret_type: 'password' });

let credentials: Credential[];
let opens: number[];
let openAnswer: (c: Credential) => Promise<number>;
let discarded: number[];
let connected: number[];
let handle: SessionConnect;

function Tab() {
  const token = useRef<object | null>(null);
  handle = useSessionConnect({
    tabId: 't1',
    vmId: 5,
    current: () => token.current,
    open: (c) => {
      opens.push(c.id);
      return openAnswer(c);
    },
    discard: (sid) => discarded.push(sid),
    noCredentialError: 'none stored',
    onConnected: (sid) => void connected.push(sid),
  });
  useEffect(() => {
    token.current = {};
    void handle.choose();
    return () => {
      token.current = null;
    };
  }, []);
  return handle.pickerView;
}

const client = new CoreClient(async (cmd) => (cmd === 'list_credentials' ? credentials : null) as never);
const tab = () => useApp.getState().tabs[0];

beforeEach(() => {
  credentials = [cred(1)];
  opens = [];
  discarded = [];
  connected = [];
  openAnswer = async () => 77;
  useApp.setState({ tabs: [{ kind: 'sftp', tabId: 't1', vmId: 5, vmName: 'm', vmHost: 'h', vmPort: 22, sessionId: null, status: 'connecting' }] });
});
afterEach(cleanup);

const mount = () =>
  render(
    <I18nextProvider i18n={i18n}>
      <CoreProvider value={client}>
        <Tab />
      </CoreProvider>
    </I18nextProvider>,
  );

describe('session connect', () => {
  it('opens with the only credential and marks the tab connected', async () => {
    mount();
    await waitFor(() => expect(connected).toEqual([77]));
    expect(opens).toEqual([1]);
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 77 });
  });

  it('keeps the open failure on the tab, and a retry takes the same credential', async () => {
    credentials = [cred(1), cred(2)];
    openAnswer = async () => Promise.reject('refused');
    const view = mount();
    await waitFor(() => expect(handle.picker?.map((c) => c.id)).toEqual([1, 2]));
    act(() => (view.getAllByRole('button')[1] as HTMLButtonElement).click());
    await waitFor(() => expect(tab()).toMatchObject({ status: 'error', error: 'refused' }));
    openAnswer = async () => 78;
    await act(() => handle.retry());
    expect(opens).toEqual([2, 2]);
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 78 });
  });

  it('says there is no credential, and discards a session that opens after the tab went away', async () => {
    credentials = [];
    const first = mount();
    await waitFor(() => expect(tab()).toMatchObject({ status: 'error', error: 'none stored' }));
    first.unmount();

    credentials = [cred(1)];
    let answer!: (sid: number) => void;
    openAnswer = () => new Promise((resolve) => (answer = resolve));
    const second = mount();
    await waitFor(() => expect(opens).toEqual([1]));
    second.unmount();
    answer(79);
    await waitFor(() => expect(discarded).toEqual([79]));
    expect(connected).toEqual([]);
  });
});

// Page entry: load the persisted records, set up the catalogues, apply the theme and language,
// then render the application root into the element "root".
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/app.css';
import { i18n } from './i18n';
import { startPreferences } from './startup';
import { AppRoot } from './screens/app/app_root';
import { invoke } from './core/transport';
import { guardSelectAll } from './core/select_all';

const { ready } = startPreferences();
guardSelectAll();

// Bridge self-check: the answer lands on the root element for the end-to-end harness to read.
invoke<string>('ping').then(
  (v) => document.documentElement.setAttribute('data-ping', String(v)),
  () => document.documentElement.setAttribute('data-ping', 'failed'),
);

// A stored language other than English is drawn from the first frame, never English first.
// Rendered at once rather than in a task of React's scheduler, so the gate is in the document
// before the page's next frame instead of one task later.
void ready.then(() => {
  const root = createRoot(document.getElementById('root')!);
  flushSync(() =>
    root.render(
      <I18nextProvider i18n={i18n}>
        <AppRoot />
      </I18nextProvider>,
    ),
  );
});

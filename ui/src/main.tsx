// Page entry: load the persisted records, set up the catalogues, apply the theme and language,
// then render the application root into the element "root".
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/app.css';
import { useSettings } from './core/settings';
import { setThemePreference } from './core/theme';
import { i18n, setLanguage } from './i18n';
import { AppRoot } from './screens/app/app_root';
import { invoke } from './core/transport';

const settings = useSettings.getState();
setThemePreference(settings.theme);
setLanguage(settings.language);
useSettings.subscribe((s, prev) => {
  if (s.theme !== prev.theme) setThemePreference(s.theme);
  if (s.language !== prev.language) setLanguage(s.language);
});

// Bridge self-check: the answer lands on the root element for the end-to-end harness to read.
invoke<string>('ping').then(
  (v) => document.documentElement.setAttribute('data-ping', String(v)),
  () => document.documentElement.setAttribute('data-ping', 'failed'),
);

createRoot(document.getElementById('root')!).render(
  <I18nextProvider i18n={i18n}>
    <AppRoot />
  </I18nextProvider>,
);

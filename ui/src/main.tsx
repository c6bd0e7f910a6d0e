// Page entry: mounts the application root.
import { createRoot } from 'react-dom/client';
import { invoke } from './core/transport';
import './styles/base.css';

function Root() {
  return <div id="zorva-root">Zorva Manager</div>;
}

invoke('ping').then(
  (v) => document.body.setAttribute('data-ping', JSON.stringify(v)),
  (e) => console.error('ping failed', e),
);
createRoot(document.getElementById('root')!).render(<Root />);

// Checks the reported language before anything else is loaded (the chart library reads it).
import './lib/locale.js';
import { render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState, useCallback } from 'preact/hooks';
import { api, setToken } from './lib/api.js';
import { announceShown } from './lib/bridge.js';
import { applyTheme } from './lib/theme.js';
import { Activity } from './views/Activity.jsx';
import { Timeline } from './views/Timeline.jsx';
import { Buckets } from './views/Buckets.jsx';
import { QueryExplorer } from './views/QueryExplorer.jsx';
import { Settings } from './views/Settings.jsx';
import { ErrorBox } from './components/common.jsx';

const VIEWS = [
  { id: 'activity', label: 'Activity', component: Activity },
  { id: 'timeline', label: 'Timeline', component: Timeline },
  { id: 'buckets', label: 'Buckets', component: Buckets },
  { id: 'query', label: 'Query', component: QueryExplorer },
  { id: 'settings', label: 'Settings', component: Settings },
];

function currentRoute() {
  const [id, ...rest] = window.location.hash.replace(/^#\/?/, '').split('/');
  const view = VIEWS.find((v) => v.id === id) ? id : 'activity';
  return { view, args: rest.map(decodeURIComponent) };
}

function App() {
  const [route, setRoute] = useState(currentRoute);
  const [info, setInfo] = useState(null);
  const [buckets, setBuckets] = useState(null);
  const [settings, setSettings] = useState(null);
  // The failure of the last load of each of the three; a later successful load clears it.
  const [errors, setErrors] = useState({});
  const mainRef = useRef(null);
  const barRef = useRef(null);
  const firstRoute = useRef(true);
  // Set when an API key is sent: once the view shows, the focus goes to its heading.
  const keySent = useRef(false);

  // Each load resolves with the value or rejects with the error, so that a save that reloads
  // after it does not report success when the reload failed.
  const loader = (what, fetch, use) => () => fetch().then((value) => {
    use(value);
    setErrors((e) => ({ ...e, [what]: null }));
    return value;
  }, (error) => {
    setErrors((e) => ({ ...e, [what]: error }));
    throw error;
  });
  const reloadInfo = useCallback(loader('info', api.info, setInfo), []);
  const reloadBuckets = useCallback(loader('buckets', api.buckets, setBuckets), []);
  const reloadSettings = useCallback(loader('settings', api.settings, (s) => {
    setSettings(s);
    applyTheme(s.theme);
  }), []);
  const reloadAll = useCallback(() => Promise.allSettled([reloadInfo(), reloadBuckets(), reloadSettings()]), []);

  useEffect(() => {
    reloadAll();
    const onHash = () => setRoute(currentRoute());
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  // Every view shows the buckets as they are now.
  useEffect(() => {
    if (firstRoute.current) firstRoute.current = false;
    else reloadBuckets().catch(() => {});
  }, [route.view]);

  // The bar's height, which the page keeps clear when it brings something into view.
  useEffect(() => {
    const bar = barRef.current;
    const observer = new ResizeObserver(() => {
      document.documentElement.style.setProperty('--bar-height', `${bar.offsetHeight}px`);
    });
    observer.observe(bar);
    return () => observer.disconnect();
  }, []);

  const heading = () => mainRef.current?.querySelector('h1');
  // Moving to another view puts the keyboard focus on its heading; so does a move inside a view
  // that took away the focused element (a week's day that opens that day).
  const lastView = useRef(null);
  useLayoutEffect(() => {
    const first = lastView.current === null;
    const moved = route.view !== lastView.current;
    lastView.current = route.view;
    if (first) return;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (moved || lost) heading()?.focus();
  }, [route]);

  const error = errors.info ?? errors.buckets ?? errors.settings ?? null;
  const keyNeeded = error && error.status === 401;
  const current = VIEWS.find((v) => v.id === route.view);
  const View = current.component;
  const ready = info && buckets && settings;

  useEffect(() => {
    document.title = `${keyNeeded ? KEY_FORM_TITLE : current.label} · Zorvek`;
  }, [route.view, keyNeeded]);
  // An accepted key: the view that it opened takes the focus.
  useLayoutEffect(() => {
    if (keySent.current && ready && !keyNeeded) {
      keySent.current = false;
      heading()?.focus();
    }
  });
  // Once the first view (or the API key form) is on the screen, the desktop shell is told.
  const shownTold = useRef(false);
  useEffect(() => {
    if (shownTold.current || !(ready || keyNeeded)) return;
    shownTold.current = true;
    const view = keyNeeded ? KEY_FORM_TITLE : current.label;
    announceShown(view, VIEWS.map((v) => v.label));
  });
  return (
    <>
      <a class="skip" href="#main" onClick={(e) => { e.preventDefault(); mainRef.current?.focus(); }}>Skip to content</a>
      <header class="top" ref={barRef}>
        <div class="brand">
          <img src="/logo.png" alt="" width="28" height="28" />
          <span>Zorvek</span>
        </div>
        <nav aria-label="Views">
          <ul>
            {VIEWS.map((v) => (
              <li key={v.id}>
                <a href={`#/${v.id}`} aria-current={route.view === v.id ? 'page' : undefined}>{v.label}</a>
              </li>
            ))}
          </ul>
        </nav>
        <div class="host" title="Server">
          {info ? <><span class="dot" aria-hidden="true"></span>{info.hostname}{info.testing ? ' · testing' : ''}</> : ''}
        </div>
      </header>
      <main id="main" ref={mainRef} tabIndex={-1}>
        {keyNeeded ? <KeyForm refused={error.withToken} onKey={() => { keySent.current = true; return reloadAll(); }} />
          : error && <ErrorBox error={error} />}
        {ready ? (
          <View info={info} buckets={buckets} settings={settings} args={route.args}
            reloadBuckets={reloadBuckets} reloadSettings={reloadSettings} />
        ) : !error && <p class="muted" role="status">Loading…</p>}
      </main>
    </>
  );
}

const KEY_FORM_TITLE = 'API key needed';

// The server asks for its API key: the person enters it once for this session. `refused` says
// that the key sent with the last request was not the server's; the field then takes the focus
// again, with the key chosen for typing over.
function KeyForm({ refused, onKey }) {
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const field = useRef(null);
  const submit = async (e) => {
    e.preventDefault();
    setToken(key.trim());
    setBusy(true);
    await onKey();
    setBusy(false);
    if (field.current?.isConnected) {
      field.current.focus();
      field.current.select();
    }
  };
  return (
    <form class="card key-form" onSubmit={submit}>
      <h1 tabIndex={-1}>{KEY_FORM_TITLE}</h1>
      <p class="muted">This server is set up with an API key. Enter it to use the dashboard.</p>
      <div role="alert">
        {refused && !busy && <p class="error-box">The server refused this API key. Check it and enter it again.</p>}
      </div>
      <div class="row">
        <label for="api-key">API key</label>
        <input id="api-key" ref={field} type="password" class="grow" autoComplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} required />
        <button type="submit" class="primary" disabled={busy}>Continue</button>
      </div>
    </form>
  );
}

render(<App />, document.getElementById('app'));

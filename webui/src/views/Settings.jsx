import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { hasBridge, invoke } from '../lib/bridge.js';
import { classProblem, defaultClassSettings, readClasses } from '../lib/classes.js';
import { colorFor } from '../lib/format.js';
import { writable } from '../lib/canonical.js';
import { patternRefusal, refusedRules } from '../lib/rules.js';
import { applyTheme } from '../lib/theme.js';
import { Card, ErrorBox, ScrollBox } from '../components/common.jsx';

// Removing an entry of a list: the focus goes to the Remove button of the entry that takes its
// place, or of the one before it when it was the last, or to `fallback` when none is left.
// `removed(i)` records the place; the list's Remove buttons carry the attribute data-remove.
function useFocusAfterRemove(box, fallback) {
  const [at, setAt] = useState(null);
  useLayoutEffect(() => {
    if (at === null) return;
    setAt(null);
    const buttons = box.current.querySelectorAll('[data-remove]');
    (buttons[Math.min(at, buttons.length - 1)] ?? fallback.current)?.focus();
  }, [at]);
  return setAt;
}

function useSaver() {
  const [state, setState] = useState({});
  const save = async (what, fn) => {
    setState({ busy: what });
    try {
      await fn();
      setState({ ok: what });
    } catch (error) {
      setState({ error, what });
    }
  };
  return [state, save];
}

// The outcome of a save: a status line that is always there, so screen readers announce each
// change of it, and the error when the save failed.
function Status({ state, what, done }) {
  const text = state.busy === what ? 'Saving…' : state.ok === what ? (done ?? 'Saved.') : '';
  return (
    <>
      <p class={`small status-line ${state.ok === what ? 'ok' : 'muted'}`} role="status">{text}</p>
      {state.error && state.what === what && <ErrorBox error={state.error} />}
    </>
  );
}

function Appearance({ settings, reloadSettings }) {
  const [state, save] = useSaver();
  const [theme, setTheme] = useState(settings.theme ?? 'auto');
  const [start, setStart] = useState(settings.startOfDay ?? '04:00');
  const choose = (t) => {
    setTheme(t);
    applyTheme(t);
    save('theme', async () => { await api.setSetting('theme', t); await reloadSettings(); });
  };
  return (
    <Card title="Appearance and days" id="s-appearance">
      <fieldset>
        <legend>Theme</legend>
        {[['auto', 'Follow the system'], ['light', 'Light'], ['dark', 'Dark']].map(([v, label]) => (
          <label key={v} class="radio"><input type="radio" name="theme" value={v} checked={theme === v} onChange={() => choose(v)} /> {label}</label>
        ))}
      </fieldset>
      <Status state={state} what="theme" />
      <form class="row" onSubmit={(e) => { e.preventDefault(); save('start', async () => { await api.setSetting('startOfDay', start); await reloadSettings(); }); }}>
        <label for="start-of-day">A day starts at</label>
        <input id="start-of-day" type="time" value={start} onInput={(e) => setStart(e.currentTarget.value)} required />
        <button type="submit">Save</button>
      </form>
      <Status state={state} what="start" />
    </Card>
  );
}

function StartAtLogin() {
  const bridge = hasBridge();
  const [enabled, setEnabled] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    if (bridge) invoke('get_autostart_enabled').then(setEnabled, setError);
  }, []);
  const change = (want) => {
    setError(null);
    invoke('set_autostart_enabled', { enabled: want }).then(setEnabled, setError);
  };
  return (
    <Card title="Start at login" id="s-autostart">
      {bridge ? (
        <label class="check">
          <input type="checkbox" checked={!!enabled} disabled={enabled === null} onChange={(e) => change(e.currentTarget.checked)} />
          {' '}Start Zorvek when I log in
        </label>
      ) : (
        <p class="muted">Start at login is set in the Zorvek desktop window or its tray menu.</p>
      )}
      <ErrorBox error={error} />
    </Card>
  );
}

// A class's score as the notification program reads it: a number, or a text holding one.
const SCORE = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function scoreText(data) {
  const score = isObject(data) ? data.score : undefined;
  if (typeof score === 'number') return String(score);
  return typeof score === 'string' && SCORE.test(score) ? score : '';
}

// The class's data with the row's score in it, or without a score when the field is empty; the
// other members of the data are kept as they were.
function withScore(data, text) {
  const rest = isObject(data) ? { ...data } : {};
  delete rest.score;
  if (text.trim() !== '') return { ...rest, score: Number(text.trim()) };
  return Object.keys(rest).length > 0 || isObject(data) ? rest : data;
}

const scoreProblem = (r) => (r.score.trim() === '' || SCORE.test(r.score.trim()) ? null : 'The score must be a number, such as 1, 0.5 or -1.');

function toRows(value) {
  const classes = readClasses(value);
  const list = classes && classes.length ? classes : defaultClassSettings();
  return list.map((c, i) => ({
    key: i, id: c.id ?? null, name: c.name.join(' > '), regex: c.rule.regex ?? '',
    type: c.rule.type, ignore_case: !!c.rule.ignore_case, data: c.data ?? null, score: scoreText(c.data),
  }));
}

function rowsToClasses(rows) {
  return rows.map((r, i) => ({
    id: r.id ?? i + 1,
    name: r.name.split('>').map((s) => s.trim()).filter(Boolean),
    rule: r.type === 'none' ? { type: 'none' } : { type: 'regex', regex: r.regex, ignore_case: r.ignore_case },
    data: r.score === scoreText(r.data) ? r.data : withScore(r.data, r.score),
  }));
}

function rowProblem(r) {
  if (!r.name.split('>').some((s) => s.trim())) return 'Give the category a name.';
  if (r.type !== 'none' && r.regex === '') return 'An empty rule matches everything.';
  if (r.regex.endsWith('\\') || r.name.trim().endsWith('\\')) return 'A rule or name that ends in a backslash cannot be used.';
  return null;
}

function Categories({ settings, reloadSettings }) {
  const [rows, setRows] = useState(() => toRows(settings.classes));
  // The server's complaint about a row's rule, by row key, from the last try to save.
  const [refused, setRefused] = useState({});
  const [state, save] = useSaver();
  const table = useRef(null);
  const add = useRef(null);
  const removed = useFocusAfterRemove(table, add);
  const stored = readClasses(settings.classes);
  const invalidStored = settings.classes !== undefined && settings.classes !== null && stored === null;
  const update = (i, patch) => {
    setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
    if (refused[rows[i].key]) setRefused({ ...refused, [rows[i].key]: undefined });
  };
  const nextId = () => rows.reduce((m, r) => Math.max(m, r.id ?? 0), 0) + 1;
  const problems = rows.map((r) => rowProblem(r) ?? (refused[r.key] ? `The server cannot use this rule: ${refused[r.key]}` : null));
  const blocking = rows.some((r) => !r.name.split('>').some((s) => s.trim()) || scoreProblem(r));
  // Asks the server about the rules of `list` (rows) and marks those it refuses.
  const check = async (list) => {
    const classes = rowsToClasses(list);
    // Only rules whose texts can be written into a query can be checked; the others are marked.
    const checked = classes.flatMap((c, i) => ([...c.name, c.rule.regex ?? ''].every(writable) ? [[i, [c.name, c.rule]]] : []));
    const found = await refusedRules(checked.map(([, r]) => r));
    const byKey = {};
    for (const f of found) byKey[list[checked[f.index][0]].key] = f.message;
    setRefused(byKey);
    return { classes, found };
  };
  // A stored rule the server refuses is marked as soon as the editor opens.
  useEffect(() => { check(rows).catch(() => {}); }, []);
  const submit = (e) => {
    e.preventDefault();
    if (rowsToClasses(rows).map(classProblem).find(Boolean) || blocking) return;
    save('classes', async () => {
      const { classes, found } = await check(rows);
      if (found.length > 0) {
        const names = found.map((f) => `“${f.path.join(' > ')}”: ${f.message}`).join('; ');
        throw new Error(`Not saved: the server cannot use the rule of ${found.length === 1 ? 'the category' : 'the categories'} ${names}`);
      }
      await api.setSetting('classes', classes);
      await reloadSettings();
    });
  };
  return (
    <Card title="Categories" id="s-categories">
      <p class="muted">Each window event takes the deepest category whose rule matches its application or title.
        Write a category as its path, for example <code>Work &gt; Programming</code>.
        Its score weighs its hours in the daily productivity score of the notifications: for example 1 for
        time well spent, -1 for time lost; a category without a score takes its parent's, or none.</p>
      {invalidStored && <p class="notice">The stored categories cannot be read; the built-in ones are shown and used.</p>}
      <form onSubmit={submit}>
        <ScrollBox class="table-scroll" label="Category rules">
          <table class="plain classes-table" ref={table}>
            <caption class="sr-only">Category rules</caption>
            <thead><tr><th scope="col">Category</th><th scope="col">Rule (regular expression)</th><th scope="col">Ignore case</th><th scope="col">Score</th><th scope="col"><span class="sr-only">Remove</span></th></tr></thead>
            <tbody>
              {rows.map((r, i) => (
                <tr key={r.key}>
                  <td>
                    <span class="swatch" style={{ background: colorFor(r.name) }} aria-hidden="true"></span>
                    <input type="text" value={r.name} aria-label={`Category ${i + 1} name`} onInput={(e) => update(i, { name: e.currentTarget.value })} />
                  </td>
                  <td>
                    <input type="text" class="mono" value={r.regex} disabled={r.type === 'none'} aria-label={`Category ${i + 1} rule`}
                      aria-invalid={problems[i] ? 'true' : undefined} aria-describedby={problems[i] ? `class-${r.key}-rule-note` : undefined}
                      onInput={(e) => update(i, { regex: e.currentTarget.value, type: 'regex' })} />
                    {problems[i] && <div class="field-note" id={`class-${r.key}-rule-note`}>{problems[i]}</div>}
                  </td>
                  <td class="center"><input type="checkbox" checked={r.ignore_case} aria-label={`Category ${i + 1} ignores case`} onChange={(e) => update(i, { ignore_case: e.currentTarget.checked })} /></td>
                  <td>
                    <input type="text" inputmode="decimal" size="5" value={r.score} aria-label={`Category ${i + 1} score`}
                      aria-invalid={scoreProblem(r) ? 'true' : undefined} aria-describedby={scoreProblem(r) ? `class-${r.key}-score-note` : undefined}
                      onInput={(e) => update(i, { score: e.currentTarget.value })} />
                    {scoreProblem(r) && <div class="field-note" id={`class-${r.key}-score-note`}>{scoreProblem(r)}</div>}
                  </td>
                  <td><button type="button" class="danger-outline small" data-remove aria-label={`Remove category ${r.name || i + 1}`} onClick={() => { setRows(rows.filter((_, j) => j !== i)); removed(i); }}>Remove</button></td>
                </tr>
              ))}
            </tbody>
          </table>
        </ScrollBox>
        <div class="actions-row">
          <button type="button" ref={add} onClick={() => setRows([...rows, { key: Date.now(), id: nextId(), name: '', regex: '', type: 'regex', ignore_case: false, data: null, score: '' }])}>Add category</button>
          <button type="button" onClick={() => setRows(toRows(null))}>Use the built-in categories</button>
          <button type="submit" class="primary" disabled={blocking}>Save categories</button>
        </div>
      </form>
      <Status state={state} what="classes" />
    </Card>
  );
}

function AlwaysActive({ settings, reloadSettings }) {
  const [value, setValue] = useState(typeof settings.always_active_pattern === 'string' ? settings.always_active_pattern : '');
  const [state, save] = useSaver();
  return (
    <Card title="Always active" id="s-always-active">
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        save('pattern', async () => {
          const refusal = value === '' ? null : await patternRefusal(value);
          if (refusal) throw new Error(`Not saved: the server cannot use this pattern: ${refusal}`);
          if (value === '') await api.deleteSetting('always_active_pattern');
          else await api.setSetting('always_active_pattern', value);
          await reloadSettings();
        });
      }}>
        <label for="always-active">Count windows as active when their application or title matches</label>
        <input id="always-active" type="text" class="mono grow" value={value} placeholder="for example Zoom|Meet" onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="submit">Save</button>
      </form>
      <Status state={state} what="pattern" />
    </Card>
  );
}

const EMPTY_RULE = { enabled: true, bucket_prefix: '', field: 'title', pattern: '', action: 'drop', replacement: '' };

function PrivacyFilters({ settings, reloadSettings }) {
  const initial = Array.isArray(settings.privacy_filters) ? settings.privacy_filters : [];
  const [rules, setRules] = useState(() => initial.map((r, i) => ({ ...EMPTY_RULE, ...r, key: i })));
  const [state, save] = useSaver();
  const form = useRef(null);
  const add = useRef(null);
  const removed = useFocusAfterRemove(form, add);
  const update = (i, patch) => setRules(rules.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const submit = (e) => {
    e.preventDefault();
    const value = rules.map((r) => ({
      enabled: r.enabled,
      bucket_prefix: r.bucket_prefix || null,
      field: r.field || null,
      pattern: r.pattern,
      action: r.action,
      replacement: r.action === 'redact' ? r.replacement || null : null,
    }));
    save('privacy', async () => {
      if (value.length === 0) await api.deleteSetting('privacy_filters');
      else await api.setSetting('privacy_filters', value);
      await reloadSettings();
    });
  };
  return (
    <Card title="Privacy filters" id="s-privacy">
      <p class="muted">Events that arrive from now on are checked against these rules: a matching event is dropped,
        or the matching value is replaced.</p>
      <form onSubmit={submit} ref={form}>
        {rules.length === 0 && <p class="muted">No filters.</p>}
        {rules.map((r, i) => (
          <fieldset key={r.key} class="filter-rule">
            <legend>Filter {i + 1}</legend>
            <label class="check"><input type="checkbox" checked={r.enabled} onChange={(e) => update(i, { enabled: e.currentTarget.checked })} /> Enabled</label>
            <label>Buckets starting with <input type="text" value={r.bucket_prefix ?? ''} placeholder="all buckets" onInput={(e) => update(i, { bucket_prefix: e.currentTarget.value })} /></label>
            <label>Field <input type="text" value={r.field ?? ''} onInput={(e) => update(i, { field: e.currentTarget.value })} /></label>
            <label>Pattern <input type="text" class="mono" value={r.pattern} onInput={(e) => update(i, { pattern: e.currentTarget.value })} /></label>
            <label>Action
              <select value={r.action} onChange={(e) => update(i, { action: e.currentTarget.value })}>
                <option value="drop">Drop the event</option>
                <option value="redact">Replace the value</option>
              </select>
            </label>
            {r.action === 'redact' && (
              <label>Replacement <input type="text" value={r.replacement ?? ''} onInput={(e) => update(i, { replacement: e.currentTarget.value })} /></label>
            )}
            <button type="button" class="danger-outline small" data-remove onClick={() => { setRules(rules.filter((_, j) => j !== i)); removed(i); }}>Remove filter {i + 1}</button>
          </fieldset>
        ))}
        <div class="actions-row">
          <button type="button" ref={add} onClick={() => setRules([...rules, { ...EMPTY_RULE, key: Date.now() }])}>Add filter</button>
          <button type="submit" class="primary">Save filters</button>
        </div>
      </form>
      <Status state={state} what="privacy" />
    </Card>
  );
}

function Import({ reloadBuckets }) {
  const [file, setFile] = useState(null);
  const [state, save] = useSaver();
  return (
    <Card title="Import" id="s-import">
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        if (!file) return;
        save('import', async () => { await api.importFile(file); await reloadBuckets(); });
      }}>
        <label for="import-file">Export file to import</label>
        <input id="import-file" type="file" accept="application/json,.json" onChange={(e) => setFile(e.currentTarget.files[0] ?? null)} />
        <button type="submit" class="primary" disabled={!file}>Import</button>
      </form>
      <p class="muted small">New buckets are created; events already stored in an existing bucket are not added twice.</p>
      <Status state={state} what="import" done="Imported." />
    </Card>
  );
}

export function Settings(props) {
  return (
    <div class="view settings">
      <div class="view-head">
        <div>
          <h1 tabIndex={-1}>Settings</h1>
          <p class="muted subtitle">Stored on this server and shared with the notification program.</p>
        </div>
      </div>
      <div class="settings-grid">
        <Appearance {...props} />
        <StartAtLogin />
        <Import {...props} />
        <AlwaysActive {...props} />
      </div>
      <Categories {...props} />
      <PrivacyFilters {...props} />
    </div>
  );
}

import { useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { activityHosts, hostBuckets } from '../lib/activity.js';
import { canonicalEventsQuery, usableRules } from '../lib/canonical.js';
import { classRules } from '../lib/classes.js';
import { addDays, dayOf, dayPeriod, formatDateTime, formatDuration, periodText, startOffsetMs,
  weekStart } from '../lib/time.js';
import { Card, ErrorBox, ScrollBox } from '../components/common.jsx';

function isEventList(v) {
  return Array.isArray(v) && v.length > 0 && v.every((e) => e && typeof e === 'object' && !Array.isArray(e)
    && 'timestamp' in e && 'duration' in e && 'data' in e);
}

function cellText(v) {
  if (v === undefined) return '';
  return typeof v === 'string' ? v : JSON.stringify(v);
}

function EventTable({ events, label }) {
  const keys = [...new Set(events.flatMap((e) => Object.keys(e.data ?? {})))].sort();
  const shown = events.slice(0, 500);
  return (
    <ScrollBox class="table-scroll" label={label}>
      <table class="plain result-table">
        <caption class="sr-only">Events of the result</caption>
        <thead>
          <tr>
            <th scope="col">Start</th><th scope="col">Duration</th>
            {keys.map((k) => <th scope="col" key={k}>{k}</th>)}
          </tr>
        </thead>
        <tbody>
          {shown.map((e, i) => (
            <tr key={i}>
              <td class="nowrap">{formatDateTime(new Date(e.timestamp))}</td>
              <td class="num" title={`${e.duration} s`}>{formatDuration(e.duration)}</td>
              {keys.map((k) => <td key={k}>{cellText(e.data?.[k])}</td>)}
            </tr>
          ))}
        </tbody>
      </table>
      {events.length > shown.length && <p class="muted small">The first {shown.length} of {events.length} events.</p>}
    </ScrollBox>
  );
}

// The value of one period's result; `period` names it in the names of its scrolling boxes.
function ResultView({ value, period }) {
  if (isEventList(value)) {
    return (<><p class="muted small">{value.length} events</p><EventTable events={value} label={`Events of ${period}`} /></>);
  }
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const entries = Object.entries(value);
    return (
      <div>
        {entries.map(([k, v]) => (
          <div key={k} class="result-entry">
            <h4 class="mono">{k}</h4>
            {isEventList(v) ? <EventTable events={v} label={`Events of ${k} in ${period}`} />
              : <ScrollBox tag="pre" class="json" label={`Value of ${k} in ${period}`}>{JSON.stringify(v, null, 2)}</ScrollBox>}
          </div>
        ))}
      </div>
    );
  }
  return <ScrollBox tag="pre" class="json" label={`Value of ${period}`}>{JSON.stringify(value, null, 2)}</ScrollBox>;
}

function exampleQuery(info, buckets, settings) {
  const host = activityHosts(buckets, info.hostname)[0];
  if (!host) return 'events = query_bucket_names();\nRETURN = events;';
  const hb = hostBuckets(buckets, host);
  const base = canonicalEventsQuery({
    windowBucketId: hb.windowId, afkBucketId: hb.afkId ?? '', browserBucketIds: [],
    alwaysActivePattern: typeof settings.always_active_pattern === 'string' ? settings.always_active_pattern : undefined,
    classRules: usableRules(classRules(settings.classes)), categoryFilter: [], afkFilter: hb.afkId !== null,
    audibleAsActive: false,
  });
  return `${base}\nevents = sort_by_duration(merge_events_by_keys(events, ["app"]));\nRETURN = events;`;
}

function presetPeriods(preset, offsetMs) {
  const today = dayOf(new Date(), offsetMs);
  const day = (d) => periodText(dayPeriod(d, offsetMs));
  switch (preset) {
    case 'yesterday': return [day(addDays(today, -1))];
    case 'week': {
      const first = weekStart(today);
      return Array.from({ length: 7 }, (_, i) => day(addDays(first, i)));
    }
    case 'last7': {
      const start = dayPeriod(addDays(today, -6), offsetMs).start;
      return [periodText({ start, end: dayPeriod(today, offsetMs).end })];
    }
    default: return [day(today)];
  }
}

export function QueryExplorer({ info, buckets, settings }) {
  const offsetMs = startOffsetMs(settings.startOfDay);
  const [text, setText] = useState(() => exampleQuery(info, buckets, settings));
  const [periods, setPeriods] = useState(() => presetPeriods('today', offsetMs).join('\n'));
  const [state, setState] = useState({});

  const run = async () => {
    if (state.running) return;
    const list = periods.split('\n').map((p) => p.trim()).filter(Boolean);
    setState({ running: true });
    const started = performance.now();
    try {
      const results = await api.query(list, text.split('\n'));
      setState({ results, periods: list, ms: performance.now() - started });
    } catch (error) {
      setState({ error });
    }
  };
  const onKey = (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); run(); }
  };

  return (
    <div class="view query">
      <div class="view-head">
        <div>
          <h1 tabIndex={-1}>Query</h1>
          <p class="muted subtitle">Run a program of the query language over one or more periods.</p>
        </div>
      </div>
      <div class="query-layout">
        <Card id="q-editor">
          <label class="block" for="query-text">Query</label>
          <textarea id="query-text" class="code" rows={12} spellcheck={false} value={text}
            onInput={(e) => setText(e.currentTarget.value)} onKeyDown={onKey} aria-describedby="query-help" />
          <p id="query-help" class="muted small">Set <code>RETURN</code> to the value to show. Ctrl+Enter runs the query.</p>
          <div class="period-row">
            <div class="grow">
              <label class="block" for="query-periods">Periods, one a line (start/end in RFC 3339)</label>
              <textarea id="query-periods" class="code" rows={3} spellcheck={false} value={periods}
                onInput={(e) => setPeriods(e.currentTarget.value)} onKeyDown={onKey} />
            </div>
            <div class="presets" role="group" aria-label="Period presets">
              {[['today', 'Today'], ['yesterday', 'Yesterday'], ['week', 'This week, by day'], ['last7', 'Last 7 days']].map(([k, label]) => (
                <button type="button" key={k} onClick={() => setPeriods(presetPeriods(k, offsetMs).join('\n'))}>{label}</button>
              ))}
            </div>
          </div>
          <div class="actions-row">
            {/* Not disabled while it runs: that would take the keyboard's focus away from it. */}
            <button type="button" class="primary" onClick={run} aria-disabled={state.running ? 'true' : undefined}>
              {state.running ? 'Running…' : 'Run query'}
            </button>
          </div>
        </Card>
        <Card title="Result" id="q-result" actions={state.ms !== undefined && <span class="muted small">{Math.round(state.ms)} ms</span>}>
          <ErrorBox error={state.error} title="The query failed" />
          {!state.error && !state.results && <p class="muted">Run a query to see its result.</p>}
          <div aria-live="polite">
            {state.results && state.results.map((r, i) => (
              <div key={i} class="period-result">
                <h3 class="mono small">{state.periods[i]}</h3>
                <ResultView value={r} period={state.periods[i]} />
              </div>
            ))}
          </div>
        </Card>
      </div>
    </div>
  );
}

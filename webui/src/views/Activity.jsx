import { useEffect, useMemo, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { activityHosts, activityQuery, hostBuckets, summarize } from '../lib/activity.js';
import { classRules } from '../lib/classes.js';
import { usableRules } from '../lib/canonical.js';
import { isRegexError, patternRefusal, refusedRules } from '../lib/rules.js';
import { addDays, dayOf, dayPeriod, formatClock, formatDate, formatDuration, isoDate, localMidnight, parseIsoDate, periodText,
  startOffsetMs, weekStart } from '../lib/time.js';
import { colorFor } from '../lib/format.js';
import { Card, DurationTable, ErrorBox, ScrollBox, Segmented, Stat } from '../components/common.jsx';
import { ActiveLanes } from '../components/ActiveLanes.jsx';
import { BarChart } from '../components/BarChart.jsx';

function route(mode, date, host) {
  return `#/activity/${mode}/${isoDate(date)}/${encodeURIComponent(host ?? '')}`;
}

function go(mode, date, host) {
  window.location.hash = route(mode, date, host);
}

// Figures of a range that holds the present are fetched again this often while the page is seen.
const REFRESH_MS = 60 * 1000;

// Runs the query once per day: the server evaluates the days side by side.
function runDays(text, days) {
  return Promise.all(days.map((d) => api.query([periodText(d)], [text]).then((r) => r[0])));
}

// The results of the query for `days`. When the server refuses a category rule or the "always
// active" pattern, the query runs again without them, and `left` names what was left out and why.
async function fetchActivity({ hb, rules, pattern, days }) {
  const text = (r, p) => activityQuery({ ...hb, rules: r, alwaysActivePattern: p });
  try {
    return { results: await runDays(text(rules, pattern), days), left: [] };
  } catch (error) {
    if (!isRegexError(error)) throw error;
  }
  const usable = usableRules(rules);
  const [refused, patternProblem] = await Promise.all([
    refusedRules(usable),
    typeof pattern === 'string' ? patternRefusal(pattern) : null,
  ]);
  const bad = new Set(refused.map((r) => usable[r.index]));
  const left = refused.map((r) => ({ what: `The rule of the category “${r.path.join(' > ')}”`, message: r.message }));
  if (patternProblem) left.push({ what: 'The “always active” pattern', message: patternProblem });
  const kept = usable.filter((r) => !bad.has(r));
  return { results: await runDays(text(kept, patternProblem ? undefined : pattern), days), left };
}

// Active seconds per hour of one day, from its spans of active time.
function perHour(day) {
  const hours = new Array(24).fill(0);
  const s = day.start.getTime();
  for (const a of day.active) {
    let t = a.start.getTime();
    const end = t + a.duration * 1000;
    while (t < end) {
      const slot = Math.floor((t - s) / 3600000);
      const slotEnd = s + (slot + 1) * 3600000;
      const upTo = Math.min(end, slotEnd);
      if (slot >= 0 && slot < 24) hours[slot] += (upTo - t) / 1000;
      t = upTo;
    }
  }
  return hours;
}

export function Activity({ info, buckets, settings, args }) {
  const offsetMs = startOffsetMs(settings.startOfDay);
  const mode = args[0] === 'week' ? 'week' : 'day';
  const date = parseIsoDate(args[1]) ?? dayOf(new Date(), offsetMs);
  const hosts = activityHosts(buckets, info.hostname);
  const host = hosts.includes(args[2]) ? args[2] : hosts[0];
  // The figures with what they were computed for (`of`: the query and the range), so that a
  // view of another day, week or host never shows them while its own are on their way.
  const [loaded, setState] = useState({ loading: true });

  const days = useMemo(() => {
    const first = mode === 'week' ? weekStart(date) : date;
    return Array.from({ length: mode === 'week' ? 7 : 1 }, (_, i) => dayPeriod(addDays(first, i), offsetMs));
  }, [mode, isoDate(date), offsetMs]);

  const rules = classRules(settings.classes);
  const pattern = settings.always_active_pattern;
  const hb = host ? hostBuckets(buckets, host) : null;
  const skipped = [];
  const text = hb && hb.windowId ? activityQuery({
    ...hb, rules, alwaysActivePattern: pattern, skipped: (path) => skipped.push(path.join(' > ')),
  }) : null;
  const live = days[0].start.getTime() <= Date.now() && Date.now() < days[days.length - 1].end.getTime();
  const of = `${text}|${days[0].start.getTime()}|${days.length}`;
  const state = loaded.of === of ? loaded : { loading: true };

  useEffect(() => {
    if (!text) { setState({ of, loading: false, data: null }); return undefined; }
    let current = true;
    let timer = null;
    // A refresh keeps the figures on screen until the new ones are there, and keeps them, with
    // the error, when it fails.
    let refresh = false;
    const load = () => {
      setState((s) => ({ ...s, loading: true }));
      const started = performance.now();
      const kept = refresh;
      refresh = true;
      fetchActivity({ hb, rules, pattern, days }).then(
        ({ results, left }) => current && setState({
          of, loading: false, data: summarize(results, days), left, ms: performance.now() - started,
        }),
        (error) => current && setState((s) => (kept ? { ...s, loading: false, error } : { of, loading: false, error })));
    };
    const schedule = () => {
      clearInterval(timer);
      timer = live && document.visibilityState !== 'hidden' ? setInterval(load, REFRESH_MS) : null;
    };
    // Coming back to a hidden page brings its figures up to date at once.
    const onVisibility = () => {
      if (live && document.visibilityState !== 'hidden') load();
      schedule();
    };
    load();
    schedule();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      current = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [text, days, live]);

  const today = dayOf(new Date(), offsetMs);
  const step = mode === 'week' ? 7 : 1;
  const data = state.data;
  const title = mode === 'week'
    ? `Week of ${formatDate(days[0].start, { day: 'numeric', month: 'long', year: 'numeric' })}`
    : formatDate(date, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

  return (
    <div class="view activity" aria-busy={state.loading ? 'true' : 'false'}>
      <div class="view-head">
        <div>
          <h1 tabIndex={-1}>Activity</h1>
          <p class="muted subtitle">{title}{host ? ` · ${host}` : ''}</p>
        </div>
        <div class="toolbar">
          <Segmented label="Period" value={mode} options={[['day', 'Day'], ['week', 'Week']]}
            onChange={(m) => go(m, date, host)} />
          <button type="button" onClick={() => go(mode, addDays(date, -step), host)} aria-label={`Previous ${mode}`}>‹</button>
          <label class="inline">
            <span class="sr-only">Date</span>
            <input type="date" value={isoDate(date)} onChange={(e) => { const d = parseIsoDate(e.currentTarget.value); if (d) go(mode, d, host); }} />
          </label>
          <button type="button" onClick={() => go(mode, addDays(date, step), host)} aria-label={`Next ${mode}`}>›</button>
          <button type="button" onClick={() => go(mode, today, host)}>Today</button>
          {hosts.length > 1 && (
            <label class="inline">
              <span class="sr-only">Host</span>
              <select value={host} onChange={(e) => go(mode, date, e.currentTarget.value)}>
                {hosts.map((h) => <option key={h} value={h}>{h}</option>)}
              </select>
            </label>
          )}
        </div>
      </div>

      {!host && (
        <Card>
          <p>No window activity has been recorded yet. Once a window watcher sends its events to this
            server, the time spent per application, title and category appears here.</p>
        </Card>
      )}
      {hb && !hb.afkId && host && <p class="notice">No AFK bucket for {host}: all window time is counted.</p>}
      {skipped.length > 0 && (
        <p class="notice">Left out of the query, since a name or rule ends in a backslash: {skipped.join(', ')}.</p>
      )}
      {state.left?.map((l) => (
        <p class="notice" role="alert" key={l.what}>{l.what} cannot be used, so it is left out of the figures: {l.message}.
          {' '}<a href="#/settings">Fix it in Settings</a>.</p>
      ))}
      <ErrorBox error={state.error} title="The activity query failed" />

      {data && (
        <>
          <div class="stats">
            <Stat label="Active time" value={formatDuration(data.total)} testId="active-total"
              detail={mode === 'week' ? `${data.perDay.filter((d) => d.duration > 0).length} active days` : spanDetail(data.perDay[0])} />
            <Stat label="Top category" value={data.topCategories[0]?.label ?? '–'}
              detail={data.topCategories[0] ? formatDuration(data.topCategories[0].duration) : ''} />
            <Stat label="Top application" value={data.apps[0]?.label ?? '–'}
              detail={data.apps[0] ? formatDuration(data.apps[0].duration) : ''} />
            <Stat label={mode === 'week' ? 'Daily average' : 'Applications'}
              value={mode === 'week' ? formatDuration(data.total / 7) : String(data.apps.length)} />
            {data.away !== null && (
              <Stat label="Away (AFK)" value={formatDuration(data.away)} testId="away-total"
                detail={`${formatDuration(data.present ?? 0)} at the computer`} />
            )}
          </div>

          <Card title="Timeline of active time" id="act-timeline">
            <ActiveLanes days={data.perDay} offsetMs={offsetMs}
              dayLink={mode === 'week' ? (d) => route('day', localMidnight(d.start), host) : undefined} />
            {data.topCategories.length > 0 && (
              <ul class="legend" aria-label="Top-level categories">
                {data.topCategories.map((t) => (
                  <li key={t.key}><span class="swatch" style={{ background: colorFor(t.label) }} aria-hidden="true"></span>{t.label} <span class="muted">{formatDuration(t.duration)}</span></li>
                ))}
              </ul>
            )}
          </Card>

          <Card title={mode === 'week' ? 'Active hours per day' : 'Active time per hour'} id="act-chart">
            {mode === 'week'
              ? <BarChart label="Active hours per day" labels={data.perDay.map((d) => formatDate(d.start, { weekday: 'short' }))} values={data.perDay.map((d) => d.duration)} />
              : <BarChart label="Active time per hour" labels={Array.from({ length: 24 }, (_, i) => String((Math.floor(offsetMs / 3600000) + i) % 24))} values={perHour(data.perDay[0])} />}
          </Card>

          {mode === 'week' && data.away !== null && <PresenceTable days={data.perDay} present={data.present} away={data.away} host={host} />}

          <div class="grid">
            <Card title="Categories" id="act-categories">
              <CategorySplit tops={data.topCategories} total={data.total} />
              <DurationTable caption="Time per category" rows={data.categories} total={data.total} />
            </Card>
            <Card title="Applications" id="act-apps">
              <DurationTable caption="Time per application" rows={data.apps} total={data.total} color={() => 'var(--accent)'} />
            </Card>
            <Card title="Window titles" id="act-titles">
              <DurationTable caption="Time per window title" rows={data.titles} total={data.total} sub={(r) => r.app}
                color={() => 'var(--accent-2)'} />
            </Card>
            <Card title="Browser domains" id="act-domains">
              <DurationTable caption="Time per browser domain" rows={data.domains} total={data.total}
                color={() => 'var(--accent-3)'}
                empty={hb && hb.browsers.length ? 'No browsing in this period.' : 'No browser buckets for this host.'} />
            </Card>
          </div>
          {state.ms !== undefined && <p class="muted small" data-testid="query-time">Computed by the server in {Math.round(state.ms)} ms.</p>}
        </>
      )}
      {state.loading && !data && !state.error && <p class="muted" role="status">Loading…</p>}
    </div>
  );
}

// Time at the computer and away from it, per day of the week and for the whole week.
function PresenceTable({ days, present, away, host }) {
  const cell = (v) => (v === null ? '–' : formatDuration(v));
  return (
    <Card title="At the computer and away" id="act-presence">
      <ScrollBox class="table-scroll" label="Time at the computer and away per day">
        <table class="plain presence-table">
          <caption class="sr-only">Time at the computer and away from it per day</caption>
          <thead><tr><th scope="col">Day</th><th scope="col" class="num">At the computer</th><th scope="col" class="num">Away (AFK)</th></tr></thead>
          <tbody>
            {days.map((d) => (
              <tr key={d.start.getTime()}>
                <th scope="row"><a href={route('day', localMidnight(d.start), host)}>{formatDate(d.start, { weekday: 'long', day: 'numeric', month: 'short' })}</a></th>
                <td class="num">{cell(d.present)}</td>
                <td class="num">{cell(d.away)}</td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr><th scope="row">Week</th><td class="num">{cell(present)}</td><td class="num">{cell(away)}</td></tr>
          </tfoot>
        </table>
      </ScrollBox>
    </Card>
  );
}

function spanDetail(day) {
  if (!day || day.active.length === 0) return 'no activity';
  const first = day.active[0].start;
  const lastSpan = day.active[day.active.length - 1];
  return `${formatClock(first)} – ${formatClock(new Date(lastSpan.start.getTime() + lastSpan.duration * 1000))}`;
}

// One stacked bar of the top-level categories.
function CategorySplit({ tops, total }) {
  if (!total) return null;
  return (
    <div class="split" aria-hidden="true">
      {tops.map((t) => (
        <span key={t.key} style={{ width: `${(t.duration / total) * 100}%`, background: colorFor(t.label) }} title={`${t.label}: ${formatDuration(t.duration)}`}></span>
      ))}
    </div>
  );
}

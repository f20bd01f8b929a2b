import { useEffect, useMemo, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { activityHosts, activityQuery, hostBuckets, summarize } from '../lib/activity.js';
import { classRules } from '../lib/classes.js';
import { addDays, dayOf, dayPeriod, formatClock, formatDate, formatDuration, isoDate, parseIsoDate, periodText,
  startOffsetMs, weekStart } from '../lib/time.js';
import { colorFor } from '../lib/format.js';
import { Card, DurationTable, ErrorBox, Segmented, Stat } from '../components/common.jsx';
import { ActiveLanes } from '../components/ActiveLanes.jsx';
import { BarChart } from '../components/BarChart.jsx';

function go(mode, date, host) {
  window.location.hash = `#/activity/${mode}/${isoDate(date)}/${encodeURIComponent(host ?? '')}`;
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
  const [state, setState] = useState({ loading: true });

  const days = useMemo(() => {
    const first = mode === 'week' ? weekStart(date) : date;
    return Array.from({ length: mode === 'week' ? 7 : 1 }, (_, i) => dayPeriod(addDays(first, i), offsetMs));
  }, [mode, isoDate(date), offsetMs]);

  const rules = classRules(settings.classes);
  const hb = host ? hostBuckets(buckets, host) : null;
  const skipped = [];
  const text = hb && hb.windowId ? activityQuery({
    ...hb, rules, alwaysActivePattern: settings.always_active_pattern,
    skipped: (path) => skipped.push(path.join(' > ')),
  }) : null;

  useEffect(() => {
    if (!text) { setState({ loading: false, data: null }); return undefined; }
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    const started = performance.now();
    // One request per day: the server evaluates them side by side.
    Promise.all(days.map((d) => api.query([periodText(d)], [text]).then((r) => r[0]))).then(
      (results) => live && setState({ loading: false, data: summarize(results, days), ms: performance.now() - started }),
      (error) => live && setState({ loading: false, error }));
    return () => { live = false; };
  }, [text, days]);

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
          </div>

          <Card title="Timeline of active time" id="act-timeline">
            <ActiveLanes days={data.perDay} offsetMs={offsetMs} />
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

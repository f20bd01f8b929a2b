import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { dayOf, dayPeriod, formatDate, formatDateTime, formatDuration, parseIsoDate, startOffsetMs } from '../lib/time.js';
import { colorFor } from '../lib/format.js';
import { Card, ErrorBox } from '../components/common.jsx';

const LIMIT = 20000;
const MIN_SPAN = 60 * 1000;
const MAX_SPAN = 31 * 86400 * 1000;

// The text that best names an event of a bucket: the application, status, domain or title.
export function eventLabel(e) {
  const d = e.data ?? {};
  for (const k of ['app', 'status', '$domain', 'title', 'url', 'label']) {
    if (typeof d[k] === 'string' && d[k]) return d[k];
  }
  const first = Object.values(d).find((v) => typeof v === 'string');
  return first ?? '';
}

function tickStep(span) {
  const steps = [60e3, 300e3, 900e3, 1800e3, 3600e3, 3 * 3600e3, 6 * 3600e3, 12 * 3600e3, 86400e3, 2 * 86400e3, 7 * 86400e3];
  return steps.find((s) => span / s <= 10) ?? steps[steps.length - 1];
}

export function Timeline({ buckets, settings, args }) {
  const ids = Object.keys(buckets).sort();
  const offsetMs = startOffsetMs(settings.startOfDay);
  const [range, setRange] = useState(() => {
    const p = dayPeriod(parseIsoDate(args[0]) ?? dayOf(new Date(), offsetMs), offsetMs);
    return { start: p.start.getTime(), end: p.end.getTime() };
  });
  const [chosen, setChosen] = useState(() => ids.filter((id) => !id.startsWith('zv-watcher-input')).slice(0, 6));
  const [events, setEvents] = useState({});
  const [error, setError] = useState(null);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState(null);
  const svgRef = useRef(null);

  useEffect(() => {
    let live = true;
    setLoading(true);
    const timer = setTimeout(() => {
      Promise.all(chosen.map((id) => api.events(id, { start: new Date(range.start), end: new Date(range.end), limit: LIMIT })
        .then((list) => [id, list])))
        .then((pairs) => { if (live) { setEvents(Object.fromEntries(pairs)); setError(null); setLoading(false); } },
          (e) => { if (live) { setError(e); setLoading(false); } });
    }, 120);
    return () => { live = false; clearTimeout(timer); };
  }, [range.start, range.end, chosen.join('|')]);

  const span = range.end - range.start;
  // Zooms around `at` (a fraction of the view), or around the selected event when it is in view.
  const zoom = (factor, at) => {
    if (at === undefined) {
      const t = selected ? new Date(selected.event.timestamp).getTime() + selected.event.duration * 500 : NaN;
      at = t > range.start && t < range.end ? (t - range.start) / span : 0.5;
    }
    const next = Math.min(MAX_SPAN, Math.max(MIN_SPAN, span * factor));
    const pivot = range.start + span * at;
    setRange({ start: Math.round(pivot - next * at), end: Math.round(pivot - next * at + next) });
  };
  const shift = (fraction) => setRange({ start: range.start + span * fraction, end: range.end + span * fraction });

  // Wheel zooms around the pointer.
  useEffect(() => {
    const el = svgRef.current;
    if (!el) return undefined;
    const onWheel = (e) => {
      e.preventDefault();
      const box = el.getBoundingClientRect();
      const at = Math.min(1, Math.max(0, (e.clientX - box.left - (box.width * LEFT) / WIDTH) / ((box.width * (WIDTH - LEFT - 8)) / WIDTH)));
      zoom(e.deltaY > 0 ? 1.25 : 0.8, at);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const toggle = (id) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id].sort()));
  const lanes = chosen.filter((id) => events[id]);
  const WIDTH = 1000;
  const LEFT = 200;
  const LANE = 26;
  const TOP = 24;
  const height = TOP + Math.max(1, lanes.length) * (LANE + 8) + 4;
  const x = (t) => LEFT + ((t - range.start) / span) * (WIDTH - LEFT - 8);
  const step = tickStep(span);
  const ticks = [];
  for (let t = Math.ceil(range.start / step) * step; t <= range.end; t += step) ticks.push(t);
  const tickText = (t) => {
    const d = new Date(t);
    return step >= 86400e3 ? formatDate(d, { day: 'numeric', month: 'short' })
      : formatDate(d, { hour: '2-digit', minute: '2-digit' });
  };
  const count = lanes.reduce((n, id) => n + events[id].length, 0);

  return (
    <div class="view timeline">
      <div class="view-head">
        <div>
          <h1 tabIndex={-1}>Timeline</h1>
          <p class="muted subtitle">{formatDateTime(new Date(range.start))} – {formatDateTime(new Date(range.end))}</p>
        </div>
        <div class="toolbar">
          <button type="button" onClick={() => shift(-0.5)} aria-label="Earlier">‹ Earlier</button>
          <button type="button" onClick={() => zoom(0.5)}>Zoom in</button>
          <button type="button" onClick={() => zoom(2)}>Zoom out</button>
          <button type="button" onClick={() => shift(0.5)} aria-label="Later">Later ›</button>
          <button type="button" onClick={() => { const p = dayPeriod(dayOf(new Date(), offsetMs), offsetMs); setRange({ start: p.start.getTime(), end: p.end.getTime() }); }}>Today</button>
        </div>
      </div>
      <div class="timeline-layout">
        <Card title="Buckets" class="bucket-pick" id="tl-buckets">
          {ids.length === 0 && <p class="muted">No buckets yet.</p>}
          <ul class="checks">
            {ids.map((id) => (
              <li key={id}>
                <label><input type="checkbox" checked={chosen.includes(id)} onChange={() => toggle(id)} /> <span>{id}</span></label>
              </li>
            ))}
          </ul>
        </Card>
        <Card title="Events" id="tl-events" actions={<span class="muted small" role="status">{loading ? 'Loading…' : `${count} events`}</span>}>
          <ErrorBox error={error} />
          <svg ref={svgRef} class="raw-timeline" viewBox={`0 0 ${WIDTH} ${height}`} role="img"
            aria-label={`Events of ${lanes.length} buckets; use the buttons above to zoom and move`}>
            {ticks.map((t) => (
              <g key={t}>
                <line x1={x(t)} x2={x(t)} y1={TOP - 6} y2={height} class="grid" />
                <text x={x(t)} y={14} class="tick" text-anchor="middle">{tickText(t)}</text>
              </g>
            ))}
            {lanes.map((id, i) => {
              const y = TOP + i * (LANE + 8);
              return (
                <g key={id}>
                  <text x={0} y={y + LANE * 0.65} class="lane-label">{id.length > 28 ? id.slice(0, 27) + '…' : id}<title>{id}</title></text>
                  <rect x={LEFT} y={y} width={WIDTH - LEFT - 8} height={LANE} class="lane-bg" rx="3" />
                  {events[id].map((e) => {
                    const t0 = new Date(e.timestamp).getTime();
                    const t1 = t0 + e.duration * 1000;
                    if (t1 < range.start || t0 > range.end) return null;
                    const x0 = Math.max(LEFT, x(t0));
                    const w = Math.max(1, Math.min(WIDTH - 8, x(t1)) - x0);
                    const label = eventLabel(e);
                    return (
                      <rect key={e.id ?? t0} x={x0} y={y} width={w} height={LANE} fill={colorFor(label)}
                        class={selected && selected.event === e ? 'ev selected' : 'ev'}
                        onClick={() => setSelected({ bucket: id, event: e })} />
                    );
                  })}
                </g>
              );
            })}
          </svg>
          <p class="muted small">Scroll over the timeline to zoom; select an event to see its data.</p>
          <details class="event-list">
            <summary>The events in view as a list</summary>
            <table class="plain">
              <caption class="sr-only">Events in view</caption>
              <thead><tr><th scope="col">Bucket</th><th scope="col">Start</th><th scope="col">Duration</th><th scope="col">Event</th></tr></thead>
              <tbody>
                {lanes.flatMap((id) => events[id].slice(0, 200).map((e) => (
                  <tr key={`${id}-${e.id}`}>
                    <td class="mono small">{id}</td>
                    <td class="nowrap">{formatDateTime(new Date(e.timestamp))}</td>
                    <td class="num">{formatDuration(e.duration)}</td>
                    <td><button type="button" class="linkish" onClick={() => setSelected({ bucket: id, event: e })}>{eventLabel(e) || 'Event'}</button></td>
                  </tr>
                )))}
              </tbody>
            </table>
          </details>
          {selected && (
            <div class="event-detail" aria-live="polite">
              <h3>{eventLabel(selected.event) || 'Event'} <span class="muted">in {selected.bucket}</span></h3>
              <dl class="kv">
                <dt>Start</dt><dd>{formatDateTime(new Date(selected.event.timestamp))}</dd>
                <dt>Duration</dt><dd>{formatDuration(selected.event.duration)} ({selected.event.duration} s)</dd>
                <dt>Id</dt><dd>{String(selected.event.id)}</dd>
              </dl>
              <pre class="json">{JSON.stringify(selected.event.data, null, 2)}</pre>
            </div>
          )}
        </Card>
      </div>
    </div>
  );
}

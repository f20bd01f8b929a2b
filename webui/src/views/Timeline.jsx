import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { dayOf, dayPeriod, formatDate, formatDateTime, formatDuration, parseIsoDate, startOffsetMs } from '../lib/time.js';
import { colorFor, eventLabel } from '../lib/format.js';
import { formatNumber } from '../lib/locale.js';
import { Card, ErrorBox, ScrollBox } from '../components/common.jsx';
import { laneBoxes, LIMIT, limited, WIDTH } from '../lib/lanes.js';
import { tickClass } from '../components/ActiveLanes.jsx';

const MIN_SPAN = 60 * 1000;
const MAX_SPAN = 31 * 86400 * 1000;

function tickStep(span) {
  const steps = [60e3, 300e3, 900e3, 1800e3, 3600e3, 3 * 3600e3, 6 * 3600e3, 12 * 3600e3, 86400e3, 2 * 86400e3, 7 * 86400e3];
  return steps.find((s) => span / s <= 10) ?? steps[steps.length - 1];
}

function Lane({ id, list, range, selected, onSelect, onZoomTo }) {
  const sorted = useMemo(() => list.events
    .map((event) => ({ event, start: new Date(event.timestamp).getTime() }))
    .sort((a, b) => a.start - b.start), [list]);
  const boxes = useMemo(() => laneBoxes(sorted, range.start, range.end), [sorted, range.start, range.end]);
  const span = range.end - range.start;
  // The part of the view before the oldest event fetched, when the fetch was cut short.
  const missing = list.cutBefore !== null && list.cutBefore > range.start
    ? Math.min(WIDTH, ((list.cutBefore - range.start) / span) * WIDTH) : 0;
  return (
    <div class="lane-row">
      <span class="lane-label" title={id}>{id}</span>
      <div class="tl-lane-box">
      {missing > 0 && (
        <div class="not-loaded" style={{ width: `${(missing / WIDTH) * 100}%` }}
          title={`Events before ${formatDateTime(new Date(list.cutBefore))} are not loaded: zoom in to see them`}></div>
      )}
      <svg class="tl-lane" viewBox={`0 0 ${WIDTH} 26`} preserveAspectRatio="none" role="img"
        aria-label={`Events of ${id}`}>
        {boxes.map((b) => (b.event ? (
          <rect key={b.event.id ?? b.x} x={b.x} y={0} width={b.w} height={26} fill={colorFor(eventLabel(b.event))}
            class={selected && selected.event === b.event ? 'ev selected' : 'ev'}
            onClick={() => onSelect({ bucket: id, event: b.event })}><title>{eventLabel(b.event) || 'Event'}</title></rect>
        ) : (
          <rect key={`g${b.x}`} x={b.x} y={0} width={b.w} height={26} fill={colorFor(eventLabel(b.first))} class="ev-group"
            onClick={() => onZoomTo(b.from, b.to)}><title>{`${b.count} events: select to zoom in`}</title></rect>
        )))}
      </svg>
      </div>
    </div>
  );
}

export function Timeline({ buckets, settings, args }) {
  const ids = Object.keys(buckets).sort();
  const offsetMs = startOffsetMs(settings.startOfDay);
  const [range, setRange] = useState(() => {
    const p = dayPeriod(parseIsoDate(args[0]) ?? dayOf(new Date(), offsetMs), offsetMs);
    return { start: p.start.getTime(), end: p.end.getTime() };
  });
  const [chosen, setChosen] = useState(() => ids.filter((id) => !id.startsWith('zv-watcher-input')).slice(0, 6));
  // Per bucket: {events (newest first), cutBefore: the oldest time fetched when more were there, or null}.
  const [lists, setLists] = useState({});
  const [error, setError] = useState(null);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState(null);
  const lanesRef = useRef(null);

  useEffect(() => {
    let live = true;
    setLoading(true);
    const timer = setTimeout(() => {
      const fetchOne = (id) => api.events(id, { start: new Date(range.start), end: new Date(range.end), limit: LIMIT + 1 })
        .then((events) => [id, limited(events)]);
      Promise.all(chosen.map(fetchOne))
        .then((pairs) => { if (live) { setLists(Object.fromEntries(pairs)); setError(null); setLoading(false); } },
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
  // Shows the stretch [from, to) with a margin on both sides.
  const zoomTo = (from, to) => {
    const next = Math.min(MAX_SPAN, Math.max(MIN_SPAN, (to - from) * 3));
    const middle = (from + to) / 2;
    setRange({ start: Math.round(middle - next / 2), end: Math.round(middle + next / 2) });
  };

  // Wheel zooms around the pointer.
  useEffect(() => {
    const el = lanesRef.current;
    if (!el) return undefined;
    const onWheel = (e) => {
      const lane = el.querySelector('.tl-lane');
      if (!lane) return;
      e.preventDefault();
      const box = lane.getBoundingClientRect();
      zoom(e.deltaY > 0 ? 1.25 : 0.8, Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const toggle = (id) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id].sort()));
  const lanes = chosen.filter((id) => lists[id]);
  const step = tickStep(span);
  const ticks = [];
  for (let t = Math.ceil(range.start / step) * step; t <= range.end; t += step) ticks.push(t);
  const tickText = (t) => {
    const d = new Date(t);
    return step >= 86400e3 ? formatDate(d, { day: 'numeric', month: 'short' })
      : formatDate(d, { hour: '2-digit', minute: '2-digit' });
  };
  const count = lanes.reduce((n, id) => n + lists[id].events.length, 0);
  const cut = lanes.filter((id) => lists[id].cutBefore !== null && lists[id].cutBefore > range.start);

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
        <Card title="Events" id="tl-events" actions={<span class="muted small" role="status">{loading ? 'Loading…' : `${formatNumber(count)} events`}</span>}>
          <ErrorBox error={error} />
          {cut.map((id) => (
            <p class="notice" key={id} data-testid="timeline-cut">
              {id} has more than {formatNumber(LIMIT)} events in this range: only the newest are shown, and those
              before {formatDateTime(new Date(lists[id].cutBefore))} are left out (the hatched part). Zoom in or move
              to an earlier stretch to see them.
            </p>
          ))}
          <div class="lanes raw-lanes" ref={lanesRef}>
            <div class="lane-row" aria-hidden="true">
              <span></span>
              <div class="lanes-axis">
                {ticks.map((t, i) => (
                  <span key={t} class={tickClass((t - range.start) / span, i % 2 === 1)} style={{ left: `${((t - range.start) / span) * 100}%` }}>{tickText(t)}</span>
                ))}
              </div>
            </div>
            {lanes.map((id) => (
              <Lane key={id} id={id} list={lists[id]} range={range} selected={selected} onSelect={setSelected} onZoomTo={zoomTo} />
            ))}
          </div>
          <p class="muted small">Scroll over the timeline to zoom; select an event to see its data, or a stretch of many
            events to zoom into it.</p>
          <details class="event-list">
            <summary>The events in view as a list</summary>
            <ScrollBox class="table-scroll" label="Events in view">
              <table class="plain">
                <caption class="sr-only">Events in view</caption>
                <thead><tr><th scope="col">Bucket</th><th scope="col">Start</th><th scope="col">Duration</th><th scope="col">Event</th></tr></thead>
                <tbody>
                  {lanes.flatMap((id) => lists[id].events.slice(0, 200).map((e) => (
                    <tr key={`${id}-${e.id}`}>
                      <td class="mono small">{id}</td>
                      <td class="nowrap">{formatDateTime(new Date(e.timestamp))}</td>
                      <td class="num">{formatDuration(e.duration)}</td>
                      <td><button type="button" class="linkish" onClick={() => setSelected({ bucket: id, event: e })}>{eventLabel(e) || 'Event'}</button></td>
                    </tr>
                  )))}
                </tbody>
              </table>
            </ScrollBox>
          </details>
          {selected && (
            <div class="event-detail" aria-live="polite">
              <h3>{eventLabel(selected.event) || 'Event'} <span class="muted">in {selected.bucket}</span></h3>
              <dl class="kv">
                <dt>Start</dt><dd>{formatDateTime(new Date(selected.event.timestamp))}</dd>
                <dt>Duration</dt><dd>{formatDuration(selected.event.duration)} ({selected.event.duration} s)</dd>
                <dt>Id</dt><dd>{String(selected.event.id)}</dd>
              </dl>
              <ScrollBox tag="pre" class="json" label="Data of the event">{JSON.stringify(selected.event.data, null, 2)}</ScrollBox>
            </div>
          )}
        </Card>
      </div>
    </div>
  );
}

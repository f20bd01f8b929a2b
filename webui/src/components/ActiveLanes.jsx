import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { formatClock, formatDate, formatDuration } from '../lib/time.js';
import { colorFor } from '../lib/format.js';
import { cssVar } from '../lib/theme.js';

const DAY_MS = 86400 * 1000;
const TICKS = [0, 3, 6, 9, 12, 15, 18, 21, 24];

// The spans of one day as [start ms, end ms, top-level category or null], by start.
function daySpans(day) {
  const groups = day.byTop?.length ? day.byTop : [{ top: null, spans: day.active }];
  const out = [];
  for (const { top, spans } of groups) {
    for (const a of spans) {
      const t = a.start.getTime();
      out.push([t, t + a.duration * 1000, top]);
    }
  }
  return out.sort((a, b) => a[0] - b[0]);
}

// The span under the instant `t`, or null. Spans of different categories never overlap, since
// each is a part of the day's active time.
function spanAt(spans, t) {
  let lo = 0;
  let hi = spans.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid][0] <= t) lo = mid + 1;
    else hi = mid - 1;
  }
  const s = spans[hi];
  return s && t < s[1] ? s : null;
}

// One day's lane: all its spans drawn on a canvas in one pass, so that a day of thousands of spans
// costs no more than a picture; the text of a span is made only when the pointer is over it.
function Lane({ day, label, onOpen }) {
  const canvas = useRef(null);
  const [tip, setTip] = useState(null);
  const spans = useMemo(() => daySpans(day), [day]);
  const start = day.start.getTime();

  useEffect(() => {
    const el = canvas.current;
    if (!el) return undefined;
    const draw = () => {
      const width = el.clientWidth;
      const height = el.clientHeight;
      const ratio = window.devicePixelRatio || 1;
      el.width = Math.max(1, Math.round(width * ratio));
      el.height = Math.max(1, Math.round(height * ratio));
      const ctx = el.getContext('2d');
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      // The hour lines of the axis, under the spans.
      ctx.fillStyle = cssVar('--border', '#dde1e8');
      for (const h of TICKS.slice(1, -1)) ctx.fillRect(Math.round((h / 24) * width), 0, 1 / ratio, height);
      const accent = cssVar('--accent', '#3563d8');
      const min = 1 / ratio;
      for (const [t0, t1, top] of spans) {
        ctx.fillStyle = top ? colorFor(top) : accent;
        const x0 = ((t0 - start) / DAY_MS) * width;
        ctx.fillRect(x0, 0, Math.max(min, ((t1 - start) / DAY_MS) * width - x0), height);
      }
    };
    draw();
    const resize = new ResizeObserver(draw);
    resize.observe(el);
    return () => resize.disconnect();
  }, [spans, start]);

  const hover = (e) => {
    const box = e.currentTarget.getBoundingClientRect();
    const fraction = (e.clientX - box.left) / box.width;
    const s = spanAt(spans, start + fraction * DAY_MS);
    if (!s) { setTip(null); return; }
    const text = `${s[2] ? s[2] + ': ' : ''}${formatClock(new Date(s[0]))}–${formatClock(new Date(s[1]))} (${formatDuration((s[1] - s[0]) / 1000)})`;
    setTip({ text, left: `${Math.min(100, Math.max(0, fraction * 100))}%` });
  };

  return (
    <div class="lane">
      <canvas ref={canvas} class={onOpen ? 'openable' : undefined} role="img"
        aria-label={`${label}: ${formatDuration(day.duration)} active`}
        onMouseMove={hover} onMouseLeave={() => setTip(null)} onClick={onOpen}></canvas>
      {tip && <div class="lane-tip" role="tooltip" style={{ left: tip.left }}>{tip.text}</div>}
    </div>
  );
}

// A tick at `fraction` of the axis: those at its ends stay inside it, minor ones give way on a
// narrow screen.
export function tickClass(fraction, minor) {
  const edge = fraction < 0.04 ? ' at-start' : fraction > 0.96 ? ' at-end' : '';
  return `tick${edge}${minor ? ' minor' : ''}`;
}

// Lanes of active time, one per day, over the day's 24 hours from its start. With `dayLink`, the
// name of each day leads to that day.
export function ActiveLanes({ days, offsetMs, dayLink }) {
  const startHour = Math.floor(offsetMs / 3600000);
  return (
    <div class="lanes">
      <div class="lane-row" aria-hidden="true">
        <span></span>
        <div class="lanes-axis">
          {TICKS.map((h) => (
            <span key={h} class={tickClass(h / 24, h % 6 !== 0)} style={{ left: `${(h / 24) * 100}%` }}>
              {String((startHour + h) % 24).padStart(2, '0')}:00
            </span>
          ))}
        </div>
        <span></span>
      </div>
      {days.map((d) => {
        const label = formatDate(d.start, { weekday: 'short', day: 'numeric', month: 'short' });
        const href = dayLink ? dayLink(d) : null;
        return (
          <div class="lane-row" key={d.start.getTime()}>
            <span class="lane-label">{href ? <a href={href}>{label}</a> : label}</span>
            <Lane day={d} label={label} onOpen={href ? () => { window.location.hash = href; } : undefined} />
            <span class="lane-total">{formatDuration(d.duration)}</span>
          </div>
        );
      })}
    </div>
  );
}

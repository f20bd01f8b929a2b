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

// The index of the span under the instant `t`, or -1. Spans of different categories never
// overlap, since each is a part of the day's active time.
function spanAt(spans, t) {
  let lo = 0;
  let hi = spans.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid][0] <= t) lo = mid + 1;
    else hi = mid - 1;
  }
  return hi >= 0 && t < spans[hi][1] ? hi : -1;
}

function spanText(s) {
  return `${s[2] ? s[2] + ': ' : ''}${formatClock(new Date(s[0]))}–${formatClock(new Date(s[1]))} (${formatDuration((s[1] - s[0]) / 1000)})`;
}

const KEYS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

// One day's lane: all its spans drawn on a canvas in one pass, so that a day of thousands of spans
// costs no more than a picture; the text of a span is made only when it is pointed at. From the
// keyboard the lane is a slider over its spans: the arrow keys, Home and End choose one, whose
// text shows as for the pointer and is the slider's value for a screen reader. Escape hides the
// text; the pointer can move onto it.
function Lane({ day, label, onOpen }) {
  const canvas = useRef(null);
  // The span whose text shows: {index, from: "pointer" or "keys", at: where along the lane}.
  const [tip, setTip] = useState(null);
  // The span whose text Escape hid; the pointer shows it again only after it has left it.
  const hidden = useRef(-1);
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

  // A text shown for the pointer goes with Escape wherever the focus is.
  useEffect(() => {
    if (!tip || tip.from !== 'pointer') return undefined;
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      hidden.current = tip.index;
      setTip(null);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [tip]);

  const hover = (e) => {
    const box = e.currentTarget.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    const index = spanAt(spans, start + fraction * DAY_MS);
    if (index !== hidden.current) hidden.current = -1;
    if (index < 0 || index === hidden.current) { setTip(null); return; }
    setTip({ index, from: 'pointer', at: fraction });
  };

  // A refresh may have brought fewer spans than the one chosen.
  const shown = tip && tip.index < spans.length ? spans[tip.index] : null;
  const onKeyDown = (e) => {
    const last = spans.length - 1;
    const at = shown ? tip.index : -1;
    let index = null;
    if (e.key in KEYS) index = at < 0 ? (KEYS[e.key] > 0 ? 0 : last) : Math.min(last, Math.max(0, at + KEYS[e.key]));
    else if (e.key === 'Home') index = 0;
    else if (e.key === 'End') index = last;
    else if (e.key === 'Escape' && tip) {
      e.stopPropagation();
      if (tip.from === 'pointer') hidden.current = tip.index;
      setTip(null);
    } else if (e.key === 'Enter' && onOpen) onOpen();
    if (index === null) return;
    e.preventDefault();
    // The middle of the span.
    const middle = (spans[index][0] + spans[index][1]) / 2;
    setTip({ index, from: 'keys', at: Math.min(1, Math.max(0, (middle - start) / DAY_MS)) });
  };

  const name = `${label}: ${formatDuration(day.duration)} active`;
  const keys = spans.length > 0 ? {
    tabIndex: 0, role: 'slider', 'aria-label': name, 'aria-valuemin': 0, 'aria-valuemax': spans.length,
    'aria-valuenow': shown ? tip.index + 1 : 0,
    'aria-valuetext': shown ? spanText(shown) : `${spans.length} ${spans.length === 1 ? 'span' : 'spans'}`,
    onKeyDown, onBlur: () => setTip((t) => (t && t.from === 'keys' ? null : t)),
  } : { role: 'img', 'aria-label': name };
  return (
    <div class="lane" {...keys} onMouseLeave={() => { hidden.current = -1; setTip(null); }}>
      <canvas ref={canvas} class={onOpen ? 'openable' : undefined} aria-hidden="true"
        onMouseMove={hover} onClick={onOpen}></canvas>
      {shown && (
        // Anchored at the same fraction of its own width, so that it stays inside the lane.
        <div class="lane-tip" role="tooltip" style={{ left: `${tip.at * 100}%`, transform: `translateX(${-tip.at * 100}%)` }}>
          {spanText(shown)}
        </div>
      )}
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
            <span class={href ? 'lane-label linked' : 'lane-label'}>{href ? <a href={href}>{label}</a> : label}</span>
            <Lane day={d} label={label} onOpen={href ? () => { window.location.hash = href; } : undefined} />
            <span class="lane-total">{formatDuration(d.duration)}</span>
          </div>
        );
      })}
    </div>
  );
}

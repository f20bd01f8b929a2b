import { formatClock, formatDate, formatDuration } from '../lib/time.js';
import { colorFor } from '../lib/format.js';

// Lanes of active time, one per day, over the day's 24 hours from its start.
export function ActiveLanes({ days, offsetMs }) {
  const width = 1000;
  const lane = 22;
  const gap = 10;
  const left = 86;
  const right = 64;
  const top = 20;
  const span = 86400 * 1000;
  const height = top + days.length * (lane + gap);
  const x = (t, start) => left + ((t - start) / span) * (width - left - right);
  const startHour = Math.floor(offsetMs / 3600000);
  const ticks = [0, 3, 6, 9, 12, 15, 18, 21, 24];
  return (
    <svg class="lanes" viewBox={`0 0 ${width} ${height}`} role="img"
      aria-label={`Active time per day, ${days.length} ${days.length === 1 ? 'day' : 'days'}`}>
      {ticks.map((h) => {
        const tx = left + (h / 24) * (width - left - right);
        return (
          <g key={h}>
            <line x1={tx} x2={tx} y1={top - 4} y2={height - gap / 2} class="grid" />
            <text x={tx} y={12} class="tick" text-anchor="middle">{String((startHour + h) % 24).padStart(2, '0')}:00</text>
          </g>
        );
      })}
      {days.map((d, i) => {
        const y = top + i * (lane + gap);
        const s = d.start.getTime();
        return (
          <g key={s}>
            <text x={0} y={y + lane * 0.7} class="lane-label">{formatDate(d.start, { weekday: 'short', day: 'numeric', month: 'short' })}</text>
            <rect x={left} y={y} width={width - left - right} height={lane} class="lane-bg" rx="3" />
            {(d.byTop?.length ? d.byTop : [{ top: null, spans: d.active }]).flatMap(({ top, spans }) => spans.map((a) => {
              const x0 = x(a.start.getTime(), s);
              const w = Math.max(1, x(a.start.getTime() + a.duration * 1000, s) - x0);
              return (
                <rect key={`${top}-${a.start.getTime()}`} x={x0} y={y} width={w} height={lane} class="lane-active"
                  style={top ? { fill: colorFor(top) } : undefined}>
                  <title>{`${top ? top + ': ' : ''}${formatClock(a.start)}–${formatClock(new Date(a.start.getTime() + a.duration * 1000))} (${formatDuration(a.duration)})`}</title>
                </rect>
              );
            }))}
            <text x={width} y={y + lane * 0.7} class="lane-total" text-anchor="end">{formatDuration(d.duration)}</text>
          </g>
        );
      })}
    </svg>
  );
}

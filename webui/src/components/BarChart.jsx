import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import { formatDuration } from '../lib/time.js';
import { cssVar } from '../lib/theme.js';

// A bar chart of hours over labelled slots (hours of a day, or days of a week). It takes the
// width of its box, however narrow; where the slots are too narrow for every label, every second
// (or third, ...) one is written.
export function BarChart({ labels, values, label }) {
  const box = useRef(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const xs = labels.map((_, i) => i);
    const text = cssVar('--muted', '#5b6474');
    const grid = cssVar('--border', '#dde1e8');
    const fill = cssVar('--accent', '#3563d8');
    const width = () => Math.max(100, el.clientWidth);
    const longest = Math.max(...labels.map((l) => l.length));
    const every = (u) => Math.max(1, Math.ceil((labels.length * (longest * 8 + 8)) / (u.bbox.width / uPlot.pxRatio)));
    const opts = {
      width: width(),
      height: 180,
      legend: { show: false },
      cursor: { points: { show: false }, drag: { x: false, y: false } },
      scales: { x: { time: false, range: [-0.5, labels.length - 0.5] }, y: { range: (u, min, max) => [0, Math.max(1, max * 1.1)] } },
      axes: [
        { stroke: text, grid: { show: false }, ticks: { show: false }, values: (u, splits) => { const n = every(u); return splits.map((i) => (i % n === 0 ? labels[i] ?? '' : '')); }, splits: () => xs, gap: 4, size: 28 },
        { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { show: false }, values: (u, splits) => splits.map((v) => (v === 0 ? '0' : `${v}h`)), size: 44 },
      ],
      series: [
        {},
        { label, fill, stroke: fill, width: 0, paths: uPlot.paths.bars({ size: [0.7, 48] }), points: { show: false },
          value: (u, v) => (v == null ? '' : formatDuration(v * 3600)) },
      ],
    };
    const chart = new uPlot(opts, [xs, values.map((s) => s / 3600)], el);
    const resize = new ResizeObserver(() => chart.setSize({ width: width(), height: 180 }));
    resize.observe(el);
    return () => { resize.disconnect(); chart.destroy(); };
  }, [labels.join('|'), values.join('|')]);
  const summary = labels.map((l, i) => `${l}: ${formatDuration(values[i])}`).join(', ');
  return (
    <figure class="chart">
      <div ref={box} role="img" aria-label={`${label}. ${summary}`}></div>
    </figure>
  );
}

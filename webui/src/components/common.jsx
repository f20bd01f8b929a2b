import { useEffect, useRef, useState } from 'preact/hooks';
import { formatDuration } from '../lib/time.js';
import { colorFor, percent } from '../lib/format.js';

export function ErrorBox({ error, title }) {
  if (!error) return null;
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div class="error-box" role="alert">
      {title && <strong>{title}: </strong>}
      <span class="error-text">{message}</span>
    </div>
  );
}

export function Card({ title, children, class: cls, actions, id }) {
  const headingId = id && title ? `${id}-title` : undefined;
  return (
    <section class={`card ${cls ?? ''}`} aria-labelledby={headingId} id={id}>
      {(title || actions) && (
        <div class="card-head">
          {title && <h2 id={headingId}>{title}</h2>}
          {actions && <div class="card-actions">{actions}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

// A box whose content may be wider (or taller) than it: while it is, the box is a tab stop and a
// named region, so that it can be scrolled from the keyboard. What takes the focus inside it is
// scrolled into view whole (the browser leaves a control that shows in part where it is).
const reveal = (e) => {
  if (e.target !== e.currentTarget) e.target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
};

export function ScrollBox({ label, class: cls, tag: Tag = 'div', children }) {
  const box = useRef(null);
  const [scrolls, setScrolls] = useState(false);
  const watch = useRef(null);
  useEffect(() => {
    const el = box.current;
    const check = () => setScrolls(el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1);
    const observer = new ResizeObserver(check);
    observer.observe(el);
    watch.current = { check, observer };
    return () => observer.disconnect();
  }, []);
  // What it holds may have changed, and may change size without the box changing its own.
  useEffect(() => {
    const { observer, check } = watch.current;
    observer.disconnect();
    observer.observe(box.current);
    for (const child of box.current.children) observer.observe(child);
    check();
  });
  return (
    <Tag ref={box} class={cls} tabIndex={scrolls ? 0 : undefined} role={scrolls ? 'region' : undefined}
      aria-label={scrolls ? label : undefined} onFocusIn={scrolls ? reveal : undefined}>
      {children}
    </Tag>
  );
}

// A ranked list of names with their time, as a table with a bar per row.
export function DurationTable({ caption, rows, total, color, empty, limit = 12, sub }) {
  const [all, setAll] = useState(false);
  if (!rows.length) return <p class="muted">{empty ?? 'Nothing in this period.'}</p>;
  const max = rows[0].duration || 1;
  return (
    <>
    <table class="duration-table">
      <caption class="sr-only">{caption}</caption>
      <thead class="sr-only"><tr><th scope="col">Name</th><th scope="col">Time</th><th scope="col">Share</th></tr></thead>
      <tbody>
        {rows.slice(0, all ? rows.length : limit).map((r) => (
          <tr key={r.key}>
            <th scope="row" class="name">
              <span class="label" title={r.label}>{r.label || '(empty)'}</span>
              {sub && <span class="sub">{sub(r)}</span>}
              <span class="bar" aria-hidden="true">
                <span style={{ width: `${(r.duration / max) * 100}%`, background: color ? color(r) : colorFor(r.label) }}></span>
              </span>
            </th>
            <td class="num">{formatDuration(r.duration)}</td>
            <td class="num muted">{percent(r.duration, total)}%</td>
          </tr>
        ))}
      </tbody>
    </table>
    {rows.length > limit && (
      <button type="button" class="linkish more" aria-expanded={all ? 'true' : 'false'} onClick={() => setAll(!all)}>
        {all ? 'Show fewer' : `Show all ${rows.length}`}
      </button>
    )}
    </>
  );
}

// A group of toggle buttons of which one is chosen.
export function Segmented({ label, options, value, onChange }) {
  return (
    <div class="segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button type="button" key={v} aria-pressed={value === v ? 'true' : 'false'} onClick={() => onChange(v)}>{text}</button>
      ))}
    </div>
  );
}

export function Stat({ label, value, detail, testId }) {
  return (
    <div class="stat">
      <div class="stat-label">{label}</div>
      <div class="stat-value" data-testid={testId}>{value}</div>
      {detail && <div class="stat-detail">{detail}</div>}
    </div>
  );
}

import { useState } from 'preact/hooks';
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
  const headingId = id ? `${id}-title` : undefined;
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

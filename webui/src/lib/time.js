// Days and weeks as the dashboard shows them: a day starts at the configured hour of its local
// date (04:00 unless set) and lasts 24 hours, as the notification program counts it.

import { LOCALE } from './locale.js';

const DAY_MS = 86400 * 1000;

// "HH:MM" to milliseconds after local midnight; bad text gives the default of 04:00.
export function startOffsetMs(text) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(text ?? ''));
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return 4 * 3600 * 1000;
  return (Number(m[1]) * 60 + Number(m[2])) * 60 * 1000;
}

export function localMidnight(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

export function addDays(date, n) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
}

// The local date whose day holds the instant `now` (before the start hour it is the day before).
export function dayOf(now, offsetMs) {
  const today = localMidnight(now);
  return now.getTime() < today.getTime() + offsetMs ? addDays(today, -1) : today;
}

// The Monday of the week of `date`.
export function weekStart(date) {
  const d = localMidnight(date);
  return addDays(d, -((d.getDay() + 6) % 7));
}

export function dayPeriod(date, offsetMs) {
  const start = new Date(localMidnight(date).getTime() + offsetMs);
  return { start, end: new Date(start.getTime() + DAY_MS) };
}

function rfc3339(d) {
  return d.toISOString().replace(/\.000Z$/, 'Z');
}

export function periodText(p) {
  return rfc3339(p.start) + '/' + rfc3339(p.end);
}

// "2026-12-21" for the local date.
export function isoDate(d) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function parseIsoDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

// 2h 5m, 45s: the way the notification program writes a duration.
export function formatDuration(seconds) {
  const s = Math.trunc(seconds);
  const days = Math.trunc(s / 86400);
  const hours = Math.trunc(s / 3600) % 24;
  const minutes = Math.trunc(s / 60) % 60;
  const parts = [];
  if (days > 0) parts.push(`${days}d`);
  if (hours > 0) parts.push(`${hours}h`);
  if (minutes > 0) parts.push(`${minutes}m`);
  if (parts.length === 0) parts.push(`${s % 60}s`);
  return parts.join(' ');
}

// Dates and times in the checked language; one formatter per set of options, since making one
// costs far more than using it.
const formatters = new Map();
export function formatDate(d, options) {
  const key = JSON.stringify(options);
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALE, options);
    formatters.set(key, f);
  }
  return f.format(d);
}

export function formatClock(d) {
  return formatDate(d, { hour: '2-digit', minute: '2-digit' });
}

export function formatDateTime(d) {
  return formatDate(d, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit',
    minute: '2-digit', second: '2-digit' });
}

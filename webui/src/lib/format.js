// Small shared helpers for names, labels, colours and downloads.

export function categoryName(cat) {
  if (typeof cat === 'string') return cat;
  if (Array.isArray(cat)) {
    const parts = cat.filter((p) => typeof p === 'string');
    return parts.length ? parts.join(' > ') : 'Unknown';
  }
  return 'Unknown';
}

// Colours with enough contrast against both themes' card backgrounds for bars and lanes.
// Other names than the fixed ones never share a fixed name's colour.
const PALETTE = ['#c0448f', '#8a63d2', '#3b9bd9', '#b8a12d', '#e0554f', '#5aa04a', '#9c6b3c',
  '#d4609c', '#6f7fd6'];
const FIXED = { Uncategorized: '#8a94a6', Work: '#4f7be0', Media: '#d9822b', Comms: '#2ca58d' };

export function colorFor(name) {
  const top = String(name).split(' > ')[0];
  if (FIXED[top]) return FIXED[top];
  let h = 0;
  for (const ch of top) h = (h * 31 + ch.codePointAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length];
}

// The text that best names an event of a bucket: the application, status, domain or title.
export function eventLabel(e) {
  const d = e.data ?? {};
  for (const k of ['app', 'status', '$domain', 'title', 'url', 'label']) {
    if (typeof d[k] === 'string' && d[k]) return d[k];
  }
  const first = Object.values(d).find((v) => typeof v === 'string');
  return first ?? '';
}

export function download(name, text, type = 'application/json') {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function percent(part, whole) {
  return whole > 0 ? Math.round((part / whole) * 1000) / 10 : 0;
}

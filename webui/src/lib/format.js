// Small shared helpers for names, labels, colours and downloads.

export function categoryName(cat) {
  if (typeof cat === 'string') return cat;
  if (Array.isArray(cat)) {
    const parts = cat.filter((p) => typeof p === 'string');
    return parts.length ? parts.join(' > ') : 'Unknown';
  }
  return 'Unknown';
}

// The colours of categories in bars and lanes: each keeps a contrast of at least 3:1 against
// the lane and the card of both themes. Other names than the fixed ones never share a fixed
// name's colour.
export const PALETTE = ['#c7599b', '#8a63d2', '#2687c5', '#927f24', '#e0554f', '#508f42', '#aa7441',
  '#d4609c', '#6f7fd6'];
export const FIXED = { Uncategorized: '#758096', Work: '#4f7be0', Media: '#ba6d21', Comms: '#268f7b' };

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

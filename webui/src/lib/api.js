// The REST API under /api/0. Every failure becomes an Error whose message is the server's own
// message when it sent one.

const TOKEN_KEY = 'zv-api-token';

// The desktop shell passes the API key in the dashboard's address once; it is kept for the
// session and taken out of the address bar.
function takeToken() {
  const url = new URL(window.location.href);
  const token = url.searchParams.get('token');
  if (token) {
    try { sessionStorage.setItem(TOKEN_KEY, token); } catch { /* storage refused */ }
    url.searchParams.delete('token');
    window.history.replaceState(null, '', url.pathname + url.search + url.hash);
    return token;
  }
  try { return sessionStorage.getItem(TOKEN_KEY); } catch { return null; }
}

let token = typeof window !== 'undefined' ? takeToken() : null;

export function setToken(value) {
  token = value || null;
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else sessionStorage.removeItem(TOKEN_KEY);
  } catch { /* storage refused */ }
}

// `withToken`: whether the request carried an API key (a 401 then means the key was refused).
export class ApiError extends Error {
  constructor(status, message, withToken = false) {
    super(message);
    this.status = status;
    this.withToken = withToken;
  }
}

async function request(method, path, { json, body, raw } = {}) {
  const headers = { Accept: 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  let payload = body;
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(json);
  }
  let response;
  try {
    response = await fetch('/api/0' + path, { method, headers, body: payload });
  } catch (e) {
    throw new ApiError(0, 'The server cannot be reached: ' + e.message);
  }
  const text = await response.text();
  if (!response.ok) {
    let message = `${method} ${path} answered ${response.status}`;
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.message === 'string') message = parsed.message;
    } catch { /* not JSON */ }
    throw new ApiError(response.status, message, Boolean(token));
  }
  if (raw) return text;
  return text === '' ? null : JSON.parse(text);
}

const seg = encodeURIComponent;

export const api = {
  info: () => request('GET', '/info'),
  buckets: () => request('GET', '/buckets/'),
  bucket: (id) => request('GET', `/buckets/${seg(id)}`),
  events: (id, { start, end, limit } = {}) => {
    const q = new URLSearchParams();
    if (start) q.set('start', start.toISOString());
    if (end) q.set('end', end.toISOString());
    if (limit !== undefined) q.set('limit', String(limit));
    const qs = q.toString();
    return request('GET', `/buckets/${seg(id)}/events${qs ? '?' + qs : ''}`);
  },
  eventCount: (id) => request('GET', `/buckets/${seg(id)}/events/count`),
  deleteBucket: (id) => request('DELETE', `/buckets/${seg(id)}?force=1`),
  exportBucket: (id) => request('GET', `/buckets/${seg(id)}/export`, { raw: true }),
  exportAll: () => request('GET', '/export', { raw: true }),
  query: (periods, lines) => request('POST', '/query/', { json: { timeperiods: periods, query: lines } }),
  settings: () => request('GET', '/settings'),
  setting: (key) => request('GET', `/settings/${seg(key)}`),
  setSetting: (key, value) => request('POST', `/settings/${seg(key)}`, { json: value }),
  deleteSetting: (key) => request('DELETE', `/settings/${seg(key)}`),
  importFile: (file) => {
    const form = new FormData();
    form.append('buckets.json', file, file.name || 'buckets.json');
    return request('POST', '/import', { body: form });
  },
};

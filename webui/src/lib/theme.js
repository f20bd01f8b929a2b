// The theme: "light", "dark" or "auto" (the system's choice). The dark theme is the style sheet
// dark.css, switched on through its media attribute.
const KEY = 'zv-theme';

export function applyTheme(theme) {
  const value = theme === 'light' || theme === 'dark' ? theme : 'auto';
  const link = document.getElementById('dark-theme');
  if (link) {
    link.media = value === 'dark' ? 'all' : value === 'light' ? 'not all' : '(prefers-color-scheme: dark)';
  }
  try { localStorage.setItem(KEY, value); } catch { /* storage refused */ }
  return value;
}

// The value of one of the theme's colours, for drawing on a canvas.
export function cssVar(name, fallback) {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

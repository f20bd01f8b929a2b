// The colours of both themes against what they are drawn on: the categories' colours and the bars
// against the lane and the cards (3:1, for graphics), the focus ring against every background
// (3:1), and the texts on coloured buttons (4.5:1). Read from the style sheets themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FIXED, PALETTE } from '../../webui/src/lib/format.js';

const webui = new URL('../../webui/', import.meta.url);
function variables(file) {
  const text = readFileSync(new URL(file, webui), 'utf8');
  const root = text.slice(text.indexOf(':root {'));
  return Object.fromEntries([...root.slice(0, root.indexOf('}')).matchAll(/(--[\w-]+):\s*(#[0-9a-f]{6})\b/gi)]
    .map(([, name, value]) => [name, value.toLowerCase()]));
}
const light = variables('src/styles/app.css');
const THEMES = { light, dark: { ...light, ...variables('dark.css') } };

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('the contrast of two colours is the one WCAG gives', () => {
  assert.equal(contrast('#ffffff', '#000000'), 21);
  assert.equal(contrast('#777777', '#777777'), 1);
  assert.equal(contrast('#ffffff', '#ff8a80').toFixed(2), '2.28');
});

for (const [theme, v] of Object.entries(THEMES)) {
  test(`${theme} theme: graphics, the focus ring and button texts have contrast`, () => {
    const low = [];
    const need = (what, fg, bg, ratio) => {
      if (!fg || !bg) low.push(`${what}: no colour`);
      else if (contrast(fg, bg) < ratio) low.push(`${what}: ${fg} on ${bg} is ${contrast(fg, bg).toFixed(2)}:1`);
    };
    const categories = [...PALETTE, ...Object.values(FIXED)];
    for (const c of [...categories, v['--accent'], v['--accent-2'], v['--accent-3']]) {
      need('a category or bar', c, v['--lane'], 3);
      need('a category or bar', c, v['--panel'], 3);
    }
    for (const bg of ['--bg', '--panel', '--panel-2', '--lane']) need(`the focus ring on ${bg}`, v['--focus'], v[bg], 3);
    need('a primary button', v['--accent-text'], v['--accent'], 4.5);
    need('a danger button', v['--danger-text'], v['--danger'], 4.5);
    assert.deepEqual(low, []);
  });
}

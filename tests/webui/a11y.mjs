// What the accessibility tests share: the four window sizes a person uses (a desktop window, a
// phone, and the desktop window at 200 % and 400 % zoom, which leave a layout 640 and 320 CSS
// pixels wide), the two themes, axe-core loaded into a page, and the check of the focused
// element: a visible focus ring, not clipped, on screen and not under the top bar.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const SIZES = [
  { name: '1280x800', options: { viewport: { width: 1280, height: 800 } } },
  { name: '390x844', options: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true } },
  { name: '200% zoom', options: { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 } },
  { name: '400% zoom', options: { viewport: { width: 320, height: 200 }, deviceScaleFactor: 4 } },
];

export const THEMES = ['light', 'dark'];

// Switches the page to a theme as the settings do, without storing it.
export async function setTheme(page, theme) {
  await page.evaluate(async (t) => {
    const link = document.getElementById('dark-theme');
    link.media = t === 'dark' ? 'all' : 'not all';
    if (t === 'dark' && !link.sheet) await new Promise((r) => link.addEventListener('load', r, { once: true }));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, theme);
}

let axeSource = null;

// The violations that axe-core finds in the page as it is, one line each with the elements.
export async function axeViolations(page) {
  axeSource ??= readFileSync(join(resolve(process.env.ZV_WEBUI_MODULES), 'axe-core', 'axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`),
    }));
  });
  return violations.map((v) => `${v.id} (${v.help}): ${v.nodes.join(' | ')}`);
}

// What axe-core leaves to a person, checked on the page as it is: the window's title names the
// view, every id that an ARIA attribute names is there, a field marked invalid says why, nothing
// a person uses sticks out of the window (boxes that scroll are exempt), and the top bar covers
// no more than a quarter of the window.
export function pageProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const heading = document.querySelector('main h1')?.textContent.trim();
    if (!heading || !document.title.startsWith(heading)) out.push(`the title "${document.title}" does not name "${heading}"`);
    for (const attr of ['aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-errormessage']) {
      for (const el of document.querySelectorAll(`[${attr}]`)) {
        for (const id of el.getAttribute(attr).split(/\s+/).filter(Boolean)) {
          if (!document.getElementById(id)) out.push(`${attr} of ${el.tagName.toLowerCase()} names the missing id ${id}`);
        }
      }
    }
    for (const el of document.querySelectorAll('[aria-invalid=true]')) {
      const ids = (el.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
      if (!ids.some((id) => document.getElementById(id)?.textContent.trim())) {
        out.push(`the invalid field "${el.getAttribute('aria-label') ?? el.id}" does not say why`);
      }
    }
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) out.push(`the page is ${document.documentElement.scrollWidth} px wide in ${width}`);
    const scrolls = (el) => {
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (/auto|scroll/.test(s.overflowX)) return true;
      }
      return false;
    };
    for (const el of document.querySelectorAll('a, button, input, select, textarea, canvas, [tabindex]')) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || el.closest('.sr-only, .skip') || scrolls(el)) continue;
      if (box.left < -0.5 || box.right > width + 0.5) {
        out.push(`${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 30)}" sticks out (${Math.round(box.left)} to ${Math.round(box.right)} of ${width})`);
      }
    }
    const bar = document.querySelector('header.top');
    if (bar && /sticky|fixed/.test(getComputedStyle(bar).position) && bar.offsetHeight > innerHeight / 4) {
      out.push(`the top bar covers ${Math.round((bar.offsetHeight / innerHeight) * 100)} % of the window`);
    }
    return out;
  });
}

// What is wrong with the focus as the page shows it, or null: nothing focused (the body), no
// focus ring, a ring that an ancestor clips, or a focused element off screen or under the sticky
// top bar.
export function focusProblem(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return 'the focus is on the body';
    const name = `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}"`;
    if (!el.isConnected) return `${name} has left the page`;
    const style = getComputedStyle(el);
    const width = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) || 0;
    // What the page focuses itself (a view's heading) is no tab stop and needs no ring. The picker
    // button inside a date or time field, which no style reaches, draws the browser's own ring
    // (the field itself does not count as focused then).
    const picker = /^(date|time)$/.test(el.type) && !el.matches(':focus');
    if (width < 2 && el.tabIndex >= 0 && !picker) return `${name} shows no focus ring`;
    const box = el.getBoundingClientRect();
    const grow = width + (parseFloat(style.outlineOffset) || 0);
    const ring = { left: box.left - grow, right: box.right + grow, top: box.top - grow, bottom: box.bottom + grow };
    // Every ancestor that clips what overflows it must hold the whole ring.
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const clipsX = s.overflowX !== 'visible';
      const clipsY = s.overflowY !== 'visible';
      if (!clipsX && !clipsY) continue;
      const r = a.getBoundingClientRect();
      const inner = {
        left: r.left + a.clientLeft, top: r.top + a.clientTop,
        right: r.left + a.clientLeft + a.clientWidth, bottom: r.top + a.clientTop + a.clientHeight,
      };
      const cut = (clipsX && (ring.left < inner.left - 0.5 || ring.right > inner.right + 0.5))
        || (clipsY && (ring.top < inner.top - 0.5 || ring.bottom > inner.bottom + 0.5));
      const where = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(',');
      if (cut) return `the focus ring of ${name} (${where(ring)}) is clipped by ${a.tagName.toLowerCase()}.${[...a.classList].join('.')} (${where(inner)})`;
    }
    if (box.bottom <= 0 || box.top >= innerHeight || box.right <= 0 || box.left >= innerWidth) return `${name} is off screen`;
    const bar = document.querySelector('header.top');
    if (bar && !bar.contains(el) && !el.classList.contains('skip')) {
      const position = getComputedStyle(bar).position;
      const barBottom = bar.getBoundingClientRect().bottom;
      // Something taller than the window below the bar cannot be shown whole; it must fill it.
      const tall = box.height > innerHeight - barBottom && box.bottom >= innerHeight - 0.5;
      if ((position === 'sticky' || position === 'fixed') && box.top < barBottom - 0.5 && !tall) {
        return `${name} lies under the top bar (${Math.round(box.top)} < ${Math.round(barBottom)})`;
      }
    }
    // Nothing else covers it either: the middle of its part in view (of its first line, for a
    // link that wraps) is its own.
    const clear = bar && /sticky|fixed/.test(getComputedStyle(bar).position) && !bar.contains(el)
      && !el.classList.contains('skip') ? bar.getBoundingClientRect().bottom : 0;
    const line = el.getClientRects()[0] ?? box;
    const x = (Math.max(line.left, 0) + Math.min(line.right, innerWidth)) / 2;
    const y = (Math.max(line.top, clear) + Math.min(line.bottom, innerHeight)) / 2;
    const top = document.elementFromPoint(x, y);
    if (top && top !== el && !el.contains(top) && !(top.control === el)) return `${name} is covered by ${top.tagName.toLowerCase()}`;
    return null;
  });
}

// Walks every tab stop of the page with Tab (or Shift+Tab when `back`), from where the focus is,
// until the focus comes round to the first stop again (on its way through the browser's own
// stop, where the body has the focus); returns the number of stops and their problems.
export async function walk(page, { back = false, limit = 400 } = {}) {
  const key = back ? 'Shift+Tab' : 'Tab';
  const problems = [];
  let first = null;
  let stops = 0;
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      el.dataset.walkStop ??= String(Math.random());
      return el.dataset.walkStop;
    });
    if (at === null) continue;
    if (at === first) return { stops, problems };
    first ??= at;
    stops++;
    const problem = await focusProblem(page);
    if (problem) problems.push(problem);
  }
  problems.push(`no end after ${limit} stops`);
  return { stops, problems };
}

// Puts the start of the keyboard's way through the page at its top, as a fresh page has it: a
// click on the brand in the top bar, where nothing takes the focus.
export async function fromTheTop(page) {
  await page.evaluate(() => scrollTo(0, 0));
  await page.locator('header.top .brand').click();
}

// The language in which dates and numbers are written. Browsers report what the system gives
// them, and under the C locale that is not a language tag at all ("C", "POSIX", "C.UTF-8"), or it
// is written the POSIX way ("en_US.UTF-8"); `Intl` throws on some of these and quietly ignores
// others. So the reported languages are checked here and the first one `Intl` can use is taken,
// else English.

const FALLBACK = 'en-US';

// The BCP 47 form of a reported language, or null when it names none that `Intl` supports.
export function languageTag(text) {
  if (typeof text !== 'string') return null;
  // "en_US.UTF-8@euro": the encoding and modifier say nothing about the language.
  const tag = text.trim().replace(/[.@].*$/, '').replaceAll('_', '-');
  if (tag === '' || /^(c|posix)$/i.test(tag)) return null;
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    if (!canonical) return null;
    const supported = Intl.DateTimeFormat.supportedLocalesOf(canonical).length > 0 &&
      Intl.NumberFormat.supportedLocalesOf(canonical).length > 0;
    return supported ? canonical : null;
  } catch {
    return null;
  }
}

// The first usable language of `candidates`, or English.
export function pickLocale(candidates) {
  for (const c of candidates) {
    const tag = languageTag(c);
    if (tag) return tag;
  }
  return FALLBACK;
}

const nav = typeof navigator === 'undefined' ? null : navigator;
export const LOCALE = nav ? pickLocale([...(nav.languages ?? []), nav.language]) : FALLBACK;

// The chart library formats numbers in `navigator.language` as soon as it is loaded, so a
// reported language that `Intl` refuses would stop the whole page. This module is loaded first and
// gives the page the checked language in its place.
if (nav && nav.language !== LOCALE) {
  try {
    Object.defineProperty(nav, 'language', { value: LOCALE, configurable: true });
  } catch { /* the property cannot be replaced: nothing more to do */ }
}

const numbers = new Intl.NumberFormat(LOCALE);

// A count in the checked language: "99,432".
export function formatNumber(n) {
  return numbers.format(n);
}

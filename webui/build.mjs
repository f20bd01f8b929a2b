// Builds the dashboard's file set into a folder:
//   node build.mjs OUT_DIR [NODE_MODULES_DIR]   (OUT_DIR.stamp is written last)
// index.html, dark.css, logo.png and manifest.json are copied as they are; js/app.js and
// css/app.css are bundled from src/; fonts/ holds the Inter faces that css/app.css names.
import { cpSync, mkdirSync, rmSync, copyFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, 'dist'));
const modules = resolve(process.argv[3] ?? join(here, 'node_modules'));
const require = createRequire(join(modules, 'noop.js'));
const esbuild = require('esbuild');

rmSync(out, { recursive: true, force: true });
for (const dir of ['js', 'css', 'fonts']) mkdirSync(join(out, dir), { recursive: true });
for (const file of ['index.html', 'dark.css', 'logo.png', 'manifest.json']) {
  copyFileSync(join(here, file), join(out, file));
}
for (const weight of ['400', '600']) {
  for (const ext of ['woff2', 'woff']) {
    const name = `inter-latin-${weight}-normal.${ext}`;
    cpSync(join(modules, '@fontsource/inter/files', name), join(out, 'fonts', name));
  }
}

const common = {
  bundle: true,
  minify: true,
  legalComments: 'none',
  target: ['es2020', 'chrome100', 'firefox100', 'safari15'],
  nodePaths: [modules],
  logLevel: 'warning',
  absWorkingDir: here,
};
await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/main.jsx')],
  outfile: join(out, 'js/app.js'),
  format: 'esm',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  define: { 'process.env.NODE_ENV': '"production"' },
});
await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/styles/app.css')],
  outfile: join(out, 'css/app.css'),
  external: ['/fonts/*'],
});
writeFileSync(out + '.stamp', '');

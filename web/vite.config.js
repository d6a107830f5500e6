import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createLogger, defineConfig } from 'vite';
import { logoSvg } from './src/brand.js';

// The fonts are copied from their npm packages at build time under the fixed
// names the pages and the receipt renderer refer to.
const FONT_FILES = {
  'fonts/latin.woff2': '@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2',
  'fonts/latin-ext.woff2': '@fontsource-variable/manrope/files/manrope-latin-ext-wght-normal.woff2',
  'fonts/cyrillic.woff2': '@fontsource-variable/manrope/files/manrope-cyrillic-wght-normal.woff2',
  'fonts/cyrillic-ext.woff2': '@fontsource-variable/manrope/files/manrope-cyrillic-ext-wght-normal.woff2',
  'fonts/noto-sans-armenian.woff2': '@fontsource-variable/noto-sans-armenian/files/noto-sans-armenian-armenian-wght-normal.woff2',
  'fonts/OFL-License.txt': '@fontsource-variable/manrope/LICENSE',
  'fonts/NotoSansArmenian-OFL.txt': '@fontsource-variable/noto-sans-armenian/LICENSE',
};

function packageFile(name) {
  return readFileSync(fileURLToPath(new URL(`./node_modules/${name}`, import.meta.url)));
}

function bundledFontsAndLogo() {
  return {
    name: 'zavo-bundled-fonts-and-logo',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of Object.entries(FONT_FILES)) {
        this.emitFile({ type: 'asset', fileName, source: packageFile(source) });
      }
      this.emitFile({ type: 'asset', fileName: 'brand.svg', source: logoSvg() });
    },
  };
}

// The CRM host that the offline texts name comes from the deployment's CRM
// origin, which the native build passes in.
function crmHost() {
  return new URL(process.env.ZAVO_CRM_ORIGIN || 'https://crm.zavo.am').hostname;
}

// The receipt renderer keeps images from these hosts only (with a port when
// the origin names one): the CRM origin's and the CRM API origin's.
function imageHosts() {
  return [process.env.ZAVO_CRM_ORIGIN || 'https://crm.zavo.am', process.env.ZAVO_API_ORIGIN || 'https://api.zavo.am']
    .map((origin) => new URL(origin).host);
}

// The stylesheet names the fonts by their served paths on purpose; Vite
// cannot see files that the plugin above emits, so its notice is dropped.
function quietAboutFonts() {
  const logger = createLogger();
  const expected = /\/fonts\/[\w-]+\.woff2 referenced in .* didn't resolve at build time/;
  for (const level of ['warn', 'warnOnce']) {
    const original = logger[level];
    logger[level] = (message, options) => {
      if (!expected.test(message)) original(message, options);
    };
  }
  return logger;
}

export default defineConfig({
  base: '/',
  customLogger: quietAboutFonts(),
  plugins: [bundledFontsAndLogo()],
  define: { __ZAVO_CRM_HOST__: JSON.stringify(crmHost()), __ZAVO_IMAGE_HOSTS__: JSON.stringify(imageHosts()) },
  build: {
    outDir: process.env.ZAVO_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    // The pages run under a policy that admits no inline script.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // The receipt renderer ships as one chunk, html2canvas included.
        manualChunks(id) {
          if (id.includes('/node_modules/html2canvas/') || id.endsWith('/src/receipt.js')) return 'receipt';
          return undefined;
        },
      },
    },
  },
  // The front-end tests live in the repository's tests/web folder.
  server: { fs: { allow: ['.', '../tests/web'] } },
  test: {
    dir: '..',
    include: ['tests/web/**/*.test.js'],
    environment: 'happy-dom',
  },
});

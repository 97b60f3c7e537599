// Builds the page with fixed file names, which the native build embeds: the
// entry script and the one style sheet, and two scripts the first frame does
// not need (the HTML reader, the browser preview's demo data), loaded later.
// Checks the served policy and the bridge marker.
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { checkCspFile, frameScriptHash, metaPolicy } from './scripts/csp.mjs';

const bridgeMarker = 'quorvel-bridge';

/** The lazily loaded scripts, by the module each one starts from. */
const lazyChunks: Record<string, string> = {
  MailFrame: 'assets/reader.js',
  preview: 'assets/preview.js',
};

function pageContract(): Plugin {
  return {
    name: 'quorvel-page-contract',
    buildStart() {
      checkCspFile();
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const charset = '<meta charset="UTF-8">';
        if (!html.includes(charset)) throw new Error('index.html must declare its charset');
        return html.replace(charset, `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${metaPolicy()}">`);
      },
    },
    writeBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      const expected = ['assets/index.css', 'assets/index.js', ...Object.values(lazyChunks), 'index.html'].sort();
      if (names.join(',') !== expected.join(',')) {
        this.error(`the page must build to ${expected.join(', ')}; got ${names.join(', ')}`);
      }
      const index = bundle['index.html'];
      if (index.type === 'asset' && String(index.source).includes(bridgeMarker)) {
        this.error('index.html must not carry the bridge marker; the HTTP bridge writes it when serving');
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pageContract()],
  define: {
    __FRAME_SCRIPT_HASH__: JSON.stringify(frameScriptHash()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: (chunk) => lazyChunks[chunk.name] ?? `assets/unexpected-${chunk.name}.js`,
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    // DOM-dependent test files ask for jsdom themselves; the rest stay light.
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});

/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// One page, one stylesheet, the start-up script module, and the scripts it loads later (each
// language other than English, the views of the tabs); the shell embeds every file of dist/.
export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100000000,
    modulePreload: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; meaningless in a page without a server.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        // Text beyond ASCII written as escapes: the web engine keeps a script with any such
        // character as 16-bit text, twice the memory of the 8-bit text it keeps otherwise.
        charset: 'ascii',
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) => (info.names?.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    // Tests wait on conditions; these only end one that hangs, so a busy machine fails none.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import { cosmeticPictures } from "./tools/cosmetics";
import { fontPreload } from "./tools/fontPreload";

/** Adds the wardrobe pictures to the build as "cosmetics/{id}.png". */
function cosmetics(): Plugin {
  return {
    name: "pebblehorn-cosmetics",
    generateBundle() {
      for (const [name, source] of cosmeticPictures()) {
        this.emitFile({ type: "asset", fileName: `cosmetics/${name}`, source });
      }
    },
    configureServer(server) {
      const pictures = cosmeticPictures();
      server.middlewares.use("/cosmetics", (req, res, next) => {
        const png = pictures.get((req.url ?? "").replace(/^\//, ""));
        if (!png) return next();
        res.setHeader("Content-Type", "image/png");
        res.end(png);
      });
    },
  };
}

const local = (path: string) => new URL(path, import.meta.url).pathname;

// The components are written against React's API and run on Preact's
// compatibility layer: the same components, hooks, lazy pages and Suspense
// in a page script of about a quarter of the size, which the window reads,
// compiles and runs before its first paint. JSX compiles to the automatic
// runtime (tsconfig "react-jsx"), which these names also lead to Preact.
const RUNTIME = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/jsx-dev-runtime" },
];

// Under Node the tests would load the CommonJS builds of Testing Library and
// the icons, which load React by name on their own: their module builds are
// taken instead (and compiled with the page's sources, see `server.deps`), so
// they reach Preact through the names above. Testing Library's `act` comes
// from tests/act.ts.
const TEST_ONLY = [
  { find: /^react-dom\/test-utils$/, replacement: local("./tests/act.ts") },
  { find: /^@testing-library\/react$/, replacement: local("./node_modules/@testing-library/react/dist/@testing-library/react.esm.js") },
  { find: /^lucide-react$/, replacement: local("./node_modules/lucide-react/dist/esm/lucide-react.mjs") },
];

// The page is served from the launcher's own URI scheme, so every asset
// path is relative and nothing is inlined into the HTML (the content
// security policy allows no inline script). The CMake build names a folder of
// its own build tree for the output; a build by hand writes "dist".
export default defineConfig(({ mode }) => ({
  base: "./",
  resolve: { alias: mode === "test" ? [...RUNTIME, ...TEST_ONLY] : RUNTIME },
  plugins: [cosmetics(), fontPreload()],
  build: {
    outDir: process.env.PB_FRONTEND_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      // The icons mark their modules "use client" for server rendering, which this page does not do.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    server: { deps: { inline: [/@testing-library\/react/, /lucide-react/] } },
    // The machine is shared with native builds; a loaded run is slow, not wrong.
    testTimeout: 20000,
    // Each test starts with its mocks and spies reset and its stubbed globals
    // restored, also after one that ran out of time (tests/setup.ts does the rest).
    mockReset: true,
    restoreMocks: true,
    unstubGlobals: true,
  },
}));

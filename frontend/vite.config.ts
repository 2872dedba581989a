/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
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

// The page is served from the launcher's own URI scheme, so every asset
// path is relative and nothing is inlined into the HTML (the content
// security policy allows no inline script). The CMake build names a folder of
// its own build tree for the output; a build by hand writes "dist".
export default defineConfig({
  base: "./",
  plugins: [react(), cosmetics(), fontPreload()],
  build: {
    outDir: process.env.PB_FRONTEND_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The machine is shared with native builds; a loaded run is slow, not wrong.
    testTimeout: 20000,
  },
});

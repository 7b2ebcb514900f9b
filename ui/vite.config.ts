import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    // The native build embeds whatever lands in the repository's dist/.
    outDir: "../dist",
    emptyOutDir: true,
    assetsDir: "assets",
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["./tests/setup.ts"],
    watch: false,
    // Room for a loaded machine with two processors; a test that hangs still ends.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

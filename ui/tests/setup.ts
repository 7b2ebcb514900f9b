import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// waitFor and the findBy queries wait this long before they fail: seconds of room for a loaded
// machine, well within the test's own limit.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
  delete window.__vorin;
});

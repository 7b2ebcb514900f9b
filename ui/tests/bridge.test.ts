import { beforeEach, describe, expect, expectTypeOf, it } from "vitest";
import { invoke, pickFolder } from "../src/bridge";
import type { AppUpdateInfo, QueueItem, VideoInfo } from "../src/types";
import { type FakeBridge, hostError, installFakeBridge } from "./fakeBridge";
import { item, video } from "./fixtures";

let host: FakeBridge;

beforeEach(() => {
  host = installFakeBridge({
    get_queue: () => [item("waiting")],
    analyze_video: () => video(),
    start_queue: () => {
      throw hostError("Không có item nào trong vùng chờ.");
    },
    "plugin:dialog|open": () => "",
  });
});

describe("invoke", () => {
  it("sends an empty object for a command without arguments and answers the reply", async () => {
    const queue = invoke("get_queue");
    expectTypeOf(queue).toEqualTypeOf<Promise<QueueItem[]>>();
    expect(await queue).toEqual([item("waiting")]);
    expect(host.calls[0]).toEqual({ cmd: "get_queue", args: {} });
  });

  it("rejects with the host's error text itself", async () => {
    await expect(invoke("start_queue")).rejects.toBe("Không có item nào trong vùng chờ.");
  });

  it("checks each command's argument object and answer at compile time", async () => {
    expectTypeOf(invoke("analyze_video", { url: "x" })).toEqualTypeOf<Promise<VideoInfo>>();
    expectTypeOf<ReturnType<typeof invoke<"check_app_update">>>().toEqualTypeOf<Promise<AppUpdateInfo>>();
    const refused = [
      // @ts-expect-error a command without arguments takes none
      () => invoke("get_queue", { id: "x" }),
      // @ts-expect-error the argument object is required
      () => invoke("analyze_video"),
      // @ts-expect-error a key of the wrong type
      () => invoke("remove_from_queue", { id: 7 }),
      // @ts-expect-error a misspelt key
      () => invoke("open_file_location", { file: "/tmp/a" }),
      // @ts-expect-error a command the page does not know
      () => invoke("get_queues"),
    ];
    expect(refused).toHaveLength(5);
  });
});

describe("pickFolder", () => {
  it("reads an empty answer as a cancelled picker", async () => {
    expect(await pickFolder("t")).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { loadStartup } from "../src/state/startup";
import { Fail, installFakeBridge, startupReplies, SYSTEM } from "./fakeBridge";

describe("start-up batch", () => {
  it("uses every part when all answer", async () => {
    installFakeBridge({ ...startupReplies(), background_path: "/d/backgrounds/bg.png", running_instances: ["a1"] });
    const { parts, errors } = await loadStartup();
    expect(errors).toEqual([]);
    expect(parts.system).toEqual(SYSTEM);
    expect(parts.running).toEqual(["a1"]);
    expect(parts.bgUrl).toBe("pb-asset://localhost/%2Fd%2Fbackgrounds%2Fbg.png");
  });

  it("keeps the parts that answered when one call fails", async () => {
    const fake = installFakeBridge({ ...startupReplies(), list_instances: new Fail("reading /d/instances: Permission denied (os error 13)") });
    const { parts, errors } = await loadStartup();
    expect(errors).toEqual(["reading /d/instances: Permission denied (os error 13)"]);
    expect(parts.settings?.accent).toBe("#e8a33d");
    expect(parts.system).toEqual(SYSTEM);
    expect(parts.accounts).toEqual({ accounts: [], active: null });
    expect(parts.running).toEqual([]);
    expect(parts.bgUrl).toBeNull();
    expect("instances" in parts).toBe(false);
    expect(fake.calls.map((c) => c.cmd).sort()).toEqual(
      ["background_path", "get_settings", "list_accounts", "list_instances", "running_instances", "system_info"]);
  });

  it("reports each distinct failure once", async () => {
    installFakeBridge({ ...startupReplies(), get_settings: new Fail("x"), system_info: new Fail("x"), background_path: new Fail({ message: "y" }) });
    const { parts, errors } = await loadStartup();
    expect(errors).toEqual(["x", "y"]);
    expect(parts.settings).toBeUndefined();
    expect(parts.bgUrl).toBeUndefined();
    expect(parts.instances).toEqual([]);
  });
});

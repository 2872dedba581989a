import { beforeEach, describe, expect, it } from "vitest";
import { assetUrl } from "../src/api/bridge";
import { openDialog, openUrl, webLink } from "../src/api/platform";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

describe("openUrl", () => {
  let fake: FakeBridge;
  beforeEach(() => { fake = installFakeBridge({ "opener:open_url": null }); });

  it.each([
    ["https://modrinth.com/mod/sodium", "https://modrinth.com/mod/sodium"],
    ["http://localhost:8080/x", "http://localhost:8080/x"],
    ["HTTPS://Example.COM", "https://example.com/"],
  ])("opens %s", async (url, sent) => {
    await openUrl(url);
    expect(fake.calls).toEqual([{ cmd: "opener:open_url", args: { url: sent } }]);
  });

  it.each([
    "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "ftp://example.com/", "/relative/path",
    "modrinth.com", "", "https://", "mailto:a@b.c",
  ])("refuses %s without asking the launcher", async (url) => {
    await expect(openUrl(url)).rejects.toMatch(/^Only web links can be opened/);
    expect(fake.calls).toEqual([]);
    expect(webLink(url)).toBeNull();
  });
});

describe("host operations", () => {
  it("sends dialog options as the argument object", async () => {
    const fake = installFakeBridge({ "dialog:open": "/home/p/bg.png" });
    const filters = [{ name: "Images", extensions: ["png"] }];
    await expect(openDialog({ multiple: false, filters })).resolves.toBe("/home/p/bg.png");
    expect(fake.calls).toEqual([{ cmd: "dialog:open", args: { multiple: false, filters } }]);
  });

  it("builds asset URLs with the whole path as one component", () => {
    delete window.__PEBBLEHORN__;
    expect(assetUrl("/home/p/.pebblehorn/backgrounds/a b#.png"))
      .toBe("pb-asset://localhost/%2Fhome%2Fp%2F.pebblehorn%2Fbackgrounds%2Fa%20b%23.png");
  });
});

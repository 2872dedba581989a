import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NewInstanceDialog, versionChoices } from "../src/components/NewInstanceDialog";
import { memoryCeiling } from "../src/lib/format";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, SYSTEM, type Reply } from "./fakeBridge";

const MANIFEST = {
  latest: { release: "1.21.11", snapshot: "26w01a" },
  versions: [
    { id: "26w01a", type: "snapshot" }, { id: "1.21.11", type: "release" }, { id: "1.21.10", type: "release" },
    { id: "b1.7.3", type: "old_beta" },
  ],
};

describe("version choices", () => {
  it.each([
    ["pebblehorn", false, ["1.21.11"]],
    ["pebblehorn", true, ["1.21.11"]],
    ["vanilla", false, ["1.21.11", "1.21.10"]],
    ["fabric", true, ["26w01a (snapshot)", "1.21.11", "1.21.10"]],
  ])("%s with snapshots %s offers %o", (edition, snapshots, ids) => {
    const shown = versionChoices(edition, MANIFEST, ["1.21.11"], snapshots).map((c) => c.id + (c.snapshot ? " (snapshot)" : ""));
    expect(shown).toEqual(ids);
  });

  it.each([[16384, 12288], [2048, 2048], [undefined, 6144]])("memory ceiling of %s MiB is %s", (total, max) => {
    expect(memoryCeiling(total, 0.75)).toBe(max);
  });
});

let app: AppApi;
function Probe() { app = useApp(); return null; }
/** Opens the dialog once the start-up batch is in, as a player would. */
function Opened({ onCreated }: { onCreated: () => void }) {
  return useApp().started ? <NewInstanceDialog onClose={() => {}} onCreated={onCreated} /> : null;
}
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function open(replies: Record<string, Reply> = {}) {
  const onCreated = vi.fn();
  const fake = installFakeBridge({
    ...startupReplies(), minecraft_versions: MANIFEST, client_versions: ["1.21.11"],
    loader_versions: ["0.17.2", "0.17.1"], ...replies,
  });
  render(<AppState><Probe /><Opened onCreated={onCreated} /></AppState>);
  await tick();
  await tick();
  return { fake, onCreated };
}
const create = () => screen.getByTestId("new-instance-create") as HTMLButtonElement;
const name = () => (screen.getByTestId("new-instance-name") as HTMLInputElement).value;

describe("NewInstanceDialog", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("creates the client edition with the loader pebblehorn and no loader version, then installs it", async () => {
    const created = { id: "p1", name: "Pebblehorn 1.21.11", gameVersion: "1.21.11", loader: "fabric", clientEdition: true };
    const { fake, onCreated } = await open({ create_instance: created, install_instance: null });
    expect(name()).toBe("Pebblehorn 1.21.11");
    expect(screen.getByDisplayValue("Managed by Pebblehorn")).toBeTruthy();
    expect(screen.queryByTestId("new-instance-snapshots")).toBeNull();
    fireEvent.click(create());
    await tick();
    expect(fake.callsOf("create_instance")).toEqual([{ name: "Pebblehorn 1.21.11", gameVersion: "1.21.11", loader: "pebblehorn", loaderVersion: null, memoryMb: 4096 }]);
    expect(onCreated).toHaveBeenCalledWith(created);
    expect(fake.callsOf("install_instance")).toEqual([{ id: "p1" }]);
    expect(app.toasts.map((t) => t.text)).toEqual(["Created Pebblehorn 1.21.11"]);
    expect(fake.callsOf("list_instances")).toHaveLength(2);
  });

  it("Fabric takes the first build; a typed name stays when the version changes", async () => {
    const { fake } = await open({ create_instance: (a: Record<string, unknown>) => ({ id: "f", name: a.name, gameVersion: a.gameVersion, loader: "fabric" }), install_instance: null });
    fireEvent.click(screen.getByTestId("new-instance-edition-fabric"));
    await tick();
    expect(name()).toBe("Fabric 1.21.11");
    fireEvent.input(screen.getByTestId("new-instance-name"), { target: { value: "My pack" } });
    fireEvent.change(screen.getByTestId("new-instance-version"), { target: { value: "1.21.10" } });
    await tick();
    expect(name()).toBe("My pack");
    expect(fake.callsOf("loader_versions")).toEqual([{ loader: "fabric", game: "1.21.11" }, { loader: "fabric", game: "1.21.10" }]);
    fireEvent.click(create());
    await tick();
    expect(fake.callsOf("create_instance")[0]).toMatchObject({ name: "My pack", gameVersion: "1.21.10", loader: "fabric", loaderVersion: "0.17.2" });
  });

  it("a new version's builds are awaited: Create stays off and the older version's build is never sent", async () => {
    let release: (v: string[]) => void = () => {};
    const { fake } = await open({
      create_instance: (a: Record<string, unknown>) => ({ id: "f", name: a.name, gameVersion: a.gameVersion, loader: "fabric" }),
      install_instance: null,
      loader_versions: (a: Record<string, unknown>) =>
        a.game === "1.21.10" ? new Promise<string[]>((r) => { release = r; }) : ["0.17.2"],
    });
    fireEvent.click(screen.getByTestId("new-instance-edition-fabric"));
    await tick();
    expect(create().disabled).toBe(false);
    fireEvent.change(screen.getByTestId("new-instance-version"), { target: { value: "1.21.10" } });
    expect(create().disabled).toBe(true);
    fireEvent.click(create());
    await tick();
    expect(fake.callsOf("create_instance")).toEqual([]);
    release(["0.16.0"]);
    await tick();
    fireEvent.click(create());
    await tick();
    expect(fake.callsOf("create_instance")[0]).toMatchObject({ gameVersion: "1.21.10", loaderVersion: "0.16.0" });
  });

  it.each([[[] as string[]], [new Fail("GET https://meta.fabricmc.net failed: 500")]])("no build (%o) warns and disables Create", async (reply) => {
    await open({ loader_versions: reply });
    fireEvent.click(screen.getByTestId("new-instance-edition-fabric"));
    await tick();
    expect(screen.getByTestId("new-instance-no-build").textContent).toBe("Fabric has no build for Minecraft 1.21.11 yet.");
    expect(create().disabled).toBe(true);
  });

  it("offers only the first 200 builds", async () => {
    await open({ loader_versions: Array.from({ length: 250 }, (_, i) => `b${i}`) });
    fireEvent.click(screen.getByTestId("new-instance-edition-quilt"));
    await tick();
    expect((screen.getByTestId("new-instance-build") as HTMLSelectElement).options).toHaveLength(200);
  });

  it("failing lists leave Create disabled with the error toast", async () => {
    await open({ minecraft_versions: new Fail("GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json") });
    expect(create().disabled).toBe(true);
    expect(app.toasts.map((t) => t.kind)).toEqual(["error"]);
  });

  it("a default memory above the ceiling is sent unchanged; a create failure keeps the dialog", async () => {
    const { fake, onCreated } = await open({
      get_settings: { ...startupReplies().get_settings as object, defaultMemoryMb: 20480 },
      system_info: { ...SYSTEM, totalMemoryMb: 8192 }, create_instance: new Fail("Instance name must be 1-64 characters"),
    });
    expect((screen.getByTestId("new-instance-memory") as HTMLInputElement).max).toBe("6144");
    fireEvent.click(create());
    await tick();
    expect(fake.callsOf("create_instance")[0].memoryMb).toBe(20480);
    expect(app.toasts.map((t) => t.text)).toEqual(["Instance name must be 1-64 characters"]);
    expect(onCreated).not.toHaveBeenCalled();
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../src/pages/SettingsPage";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { beforeFirstEffects } from "./act";
import { DEFAULT_SETTINGS, Fail, installFakeBridge, startupReplies, type FakeBridge } from "./fakeBridge";

/** A native side that normalises like the real one for the keys these tests touch. */
function normalise(args: Record<string, unknown>) {
  const s = { ...(args.s as typeof DEFAULT_SETTINGS) };
  s.backendUrl = s.backendUrl.trim().replace(/\/+$/, "");
  s.microsoftClientId = s.microsoftClientId.trim();
  return s;
}

let app: AppApi;
function Probe() {
  app = useApp();
  return null;
}

async function mountPage(replies = {}) {
  const fake = installFakeBridge({ ...startupReplies(), save_settings: normalise, ...replies });
  render(<AppState><Probe /><SettingsPage /></AppState>);
  await act(async () => { await vi.advanceTimersByTimeAsync(0); });
  return fake;
}

const flush = () => act(async () => { await vi.advanceTimersByTimeAsync(0); });
const saved = (fake: FakeBridge) => fake.callsOf("save_settings").map((a) => a.s as typeof DEFAULT_SETTINGS);

describe("SettingsPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows nothing until settings are loaded", async () => {
    await mountPage({ get_settings: new Fail("x") });
    expect(screen.queryByTestId("settings-page")).toBeNull();
  });

  it("text typed before a section's first effects have run is kept", async () => {
    await mountPage();
    beforeFirstEffects(() => screen.getByTestId("settings-section-performance").click(), () => {
      const field = screen.getByTestId("settings-jvm-args") as HTMLInputElement;
      field.value = "-Xss2M";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await flush();
    expect((screen.getByTestId("settings-jvm-args") as HTMLInputElement).value).toBe("-Xss2M");
  });

  it("switches the theme at once and marks the chosen tab", async () => {
    const fake = await mountPage();
    expect(screen.getByTestId("settings-theme-dark").getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByTestId("settings-theme-light"));
    await flush();
    expect(saved(fake)).toEqual([{ ...DEFAULT_SETTINGS, theme: "light" }]);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(screen.getByTestId("settings-theme-light").getAttribute("aria-selected")).toBe("true");
  });

  it("names the swatches by colour, says which is chosen, stores a swatch colour exactly and a picked colour as given", async () => {
    const fake = await mountPage();
    const swatches = screen.getByRole("group", { name: "Accent colour" });
    const pressed = () => within(swatches).queryAllByRole("button", { pressed: true }).map((b) => b.getAttribute("aria-label"));
    expect(within(swatches).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(
      ["Amber", "Coral", "Red", "Pink", "Purple", "Indigo", "Blue", "Teal", "Green", "Grey"]);
    expect(pressed()).toEqual(["Amber"]);
    fireEvent.click(screen.getByRole("button", { name: "Indigo" }));
    await flush();
    expect(pressed()).toEqual(["Indigo"]);
    fireEvent.input(screen.getByLabelText("Custom colour"), { target: { value: "#12ab34" } });
    await flush();
    expect(saved(fake).map((s) => s.accent)).toEqual(["#5b6cff", "#12ab34"]);
    expect(pressed()).toEqual([]);
  });

  it("hides the dim slider while the built-in background is used", async () => {
    await mountPage();
    expect(screen.queryByLabelText("Background dim")).toBeNull();
    expect(screen.getByText("Built-in Pebblehorn background")).toBeTruthy();
  });

  it("chooses a background: copy, save its name, refresh the address", async () => {
    const fake = await mountPage({
      "dialog:open": "/home/p/Pictures/sky.png",
      set_background: { ...DEFAULT_SETTINGS, background: "sky.png" },
    });
    fake.replies.background_path = "/d/backgrounds/sky.png";
    fireEvent.click(screen.getByTestId("settings-background-choose"));
    await flush();
    expect(fake.callsOf("dialog:open")).toEqual([{ multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }] }]);
    expect(fake.callsOf("set_background")).toEqual([{ source: "/home/p/Pictures/sky.png" }]);
    expect(saved(fake).map((s) => s.background)).toEqual(["sky.png"]);
    expect(fake.callsOf("background_path")).toHaveLength(2);
    expect(screen.getByText("Custom image")).toBeTruthy();
    expect(screen.getByLabelText("Background dim")).toBeTruthy();
  });

  it.each([[null], [["/a.png", "/b.png"]]])("treats the dialog answer %j as no choice", async (answer) => {
    const fake = await mountPage({ "dialog:open": answer });
    fireEvent.click(screen.getByTestId("settings-background-choose"));
    await flush();
    expect(fake.callsOf("set_background")).toEqual([]);
  });

  it("shows a refused background as an error toast", async () => {
    const fake = await mountPage({ "dialog:open": "/x.bmp", set_background: new Fail("Choose a PNG, JPG, WEBP or GIF image") });
    fireEvent.click(screen.getByTestId("settings-background-choose"));
    await flush();
    expect(saved(fake)).toEqual([]);
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["error", "Choose a PNG, JPG, WEBP or GIF image"]]);
  });

  it("saves a text field only when it is left, and shows the stored form", async () => {
    const fake = await mountPage();
    fireEvent.click(screen.getByTestId("settings-section-accounts"));
    const field = screen.getByTestId("settings-backend-url") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "  https://api.example.net/// " } });
    expect(saved(fake)).toEqual([]);
    fireEvent.blur(field);
    await flush();
    expect(saved(fake).map((s) => s.backendUrl)).toEqual(["  https://api.example.net/// "]);
    expect(field.value).toBe("https://api.example.net");
  });

  it("keeps typed text when other settings change before the field is left", async () => {
    await mountPage();
    fireEvent.click(screen.getByTestId("settings-section-accounts"));
    const field = screen.getByTestId("settings-client-id") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "typed" } });
    await act(async () => { app.setSelected("inst-1"); });
    expect(app.settings?.lastInstance).toBe("inst-1");
    expect(field.value).toBe("typed");
  });

  /** Holds each save's answer until the test releases it, then answers as the native side would. */
  function holdSaves(fake: FakeBridge) {
    const held: (() => void)[] = [];
    fake.replies.save_settings = (args: Record<string, unknown>) =>
      new Promise((resolve) => { held.push(() => resolve(normalise(args))); });
    return () => act(async () => { while (held.length > 0) held.shift()!(); });
  }

  async function accountsWithHeldSaves() {
    const fake = await mountPage();
    const release = holdSaves(fake);
    fireEvent.click(screen.getByTestId("settings-section-accounts"));
    return { fake, release, backend: screen.getByTestId("settings-backend-url") as HTMLInputElement,
             clientId: screen.getByTestId("settings-client-id") as HTMLInputElement };
  }

  /** The player clicks into `field` and types `text` at the end of what it shows. */
  async function typeInto(field: HTMLInputElement, text: string) {
    await act(() => field.focus());
    for (const ch of text) await act(() => { fireEvent.input(field, { target: { value: field.value + ch } }); });
  }

  it("keeps what is typed into one field while the other field's save is answered", async () => {
    const { fake, release, backend, clientId } = await accountsWithHeldSaves();
    await typeInto(backend, "https://api.example.net/");
    await typeInto(clientId, "ab");
    await release();
    await typeInto(clientId, "c");
    expect([backend.value, clientId.value]).toEqual(["https://api.example.net", "abc"]);
    await act(async () => { clientId.blur(); });
    await release();
    expect(saved(fake).map((s) => [s.backendUrl, s.microsoftClientId]))
      .toEqual([["https://api.example.net/", ""], ["https://api.example.net", "abc"]]);
    expect([app.settings?.backendUrl, app.settings?.microsoftClientId]).toEqual(["https://api.example.net", "abc"]);
    expect([backend.value, clientId.value]).toEqual(["https://api.example.net", "abc"]);
  });

  it("a save made before the previous one is answered keeps what that one stored", async () => {
    const { release, backend, clientId } = await accountsWithHeldSaves();
    await typeInto(backend, "https://a.example");
    await typeInto(clientId, "id");
    await act(async () => { clientId.blur(); });
    await release();
    await release();
    expect([app.settings?.backendUrl, app.settings?.microsoftClientId]).toEqual(["https://a.example", "id"]);
    expect([backend.value, clientId.value]).toEqual(["https://a.example", "id"]);
  });

  it("shows a stored form that came while the field had the focus once the field is left", async () => {
    const { fake, release, backend } = await accountsWithHeldSaves();
    await typeInto(backend, "https://a.example/");
    await act(async () => { backend.blur(); });
    await act(() => backend.focus());
    await release();
    expect(backend.value).toBe("https://a.example/");
    await act(async () => { backend.blur(); });
    expect(backend.value).toBe("https://a.example");
    expect(saved(fake)).toHaveLength(1);
  });

  // The player leaves the field (its save goes), comes back before the answer,
  // and types one more letter around the moment the answer arrives.
  it.each([
    ["after the answer is shown", async (field: HTMLInputElement, answer: () => Promise<void>) => {
      await answer();
      await typeInto(field, "x");
      await act(async () => { field.blur(); });
    }],
    ["in the instant the answer arrives", async (field: HTMLInputElement, answer: () => Promise<void>) => {
      await act(async () => {
        await answer();
        for (let i = 0; i < 20; i++) await Promise.resolve(); // the answer is taken; its render waits
        fireEvent.input(field, { target: { value: field.value + "x" } });
      });
      await act(async () => { field.blur(); });
    }],
    ["after the answer, leaving the field in the same instant,", async (field: HTMLInputElement, answer: () => Promise<void>) => {
      await answer();
      await act(async () => {
        fireEvent.input(field, { target: { value: field.value + "x" } });
        field.blur();
      });
    }],
  ])("a letter typed %s is kept and saved when the field is left", async (_when, typeAndLeave) => {
    const { fake, release, backend } = await accountsWithHeldSaves();
    await typeInto(backend, "https://a.example/");
    await act(async () => { backend.blur(); });
    await act(() => backend.focus());
    await typeAndLeave(backend, release);
    await release();
    expect(saved(fake).map((s) => s.backendUrl)).toEqual(["https://a.example/", "https://a.example/x"]);
    expect([backend.value, app.settings?.backendUrl]).toEqual(["https://a.example/x", "https://a.example/x"]);
  });

  it("keeps a refused text in its field, and tries it again when the field is left again", async () => {
    const fake = await mountPage({ save_settings: new Fail("The backend URL must use HTTPS") });
    fireEvent.click(screen.getByTestId("settings-section-accounts"));
    const backend = screen.getByTestId("settings-backend-url") as HTMLInputElement;
    await typeInto(backend, "http://a.example");
    await act(async () => { backend.blur(); });
    expect(backend.value).toBe("http://a.example");
    expect(app.toasts.map((t) => t.text)).toEqual(["The backend URL must use HTTPS"]);
    await act(() => backend.focus());
    await act(async () => { backend.blur(); });
    expect(saved(fake).map((s) => s.backendUrl)).toEqual(["http://a.example", "http://a.example"]);
  });

  it("after a failed save the controls show the stored settings again", async () => {
    await mountPage({ save_settings: new Fail("disk full") });
    fireEvent.click(screen.getByTestId("settings-section-launcher"));
    const slider = screen.getByLabelText("Parallel downloads") as HTMLInputElement;
    const choice = screen.getByTestId("settings-on-launch") as HTMLSelectElement;
    fireEvent.input(slider, { target: { value: "20" } });
    fireEvent.change(choice, { target: { value: "close" } });
    await flush();
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["error", "disk full"], ["error", "disk full"]]);
    expect([slider.value, choice.value]).toEqual([String(DEFAULT_SETTINGS.concurrentDownloads), DEFAULT_SETTINGS.onLaunch]);
  });

  it("ends the default-memory slider at 0.75 of the machine's memory", async () => {
    await mountPage();
    fireEvent.click(screen.getByTestId("settings-section-performance"));
    const slider = screen.getByLabelText("Default memory for new instances") as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(["1024", "12288", "512"]);
    expect(screen.getByText("4.0 GB of 16 GB")).toBeTruthy();
  });

  it("lists the Java scan result", async () => {
    await mountPage({ detect_java: [{ path: "/usr/lib/jvm/java-17/bin/java", version: "17.0.12", major: 17, source: "system" }] });
    fireEvent.click(screen.getByTestId("settings-section-java"));
    fireEvent.click(screen.getByRole("button", { name: "Scan for installed Java" }));
    await flush();
    expect(screen.getByText("Java 17")).toBeTruthy();
    expect(screen.getByText("17.0.12 - system")).toBeTruthy();
  });

  it("opens the data folder without an instance key", async () => {
    const fake = await mountPage({ open_folder: null });
    fireEvent.click(screen.getByTestId("settings-section-launcher"));
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await flush();
    expect(fake.callsOf("open_folder")).toEqual([{ kind: "data" }]);
  });
});

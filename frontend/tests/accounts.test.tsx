import { readFileSync } from "node:fs";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountsPage } from "../src/pages/AccountsPage";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { DEFAULT_SETTINGS, Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

// jsdom has no 2D canvas; the preview then draws nothing, which these tests do not look at.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const toasts = () => app.toasts.map((t) => [t.kind, t.text]);

const offline = (name: string) => ({ id: `offline-${name}`, kind: "offline", username: name, uuid: `${name}0000`.padEnd(32, "0"), xuid: null, skinUrl: null, added: 1, auth: null });
const msAccount = { id: "ms-1", kind: "microsoft", username: "Steve", uuid: "a".repeat(32), xuid: "1", skinUrl: null, added: 1, auth: null };
type Args = Record<string, unknown>;
const store = <T extends { id: string }>(accounts: T[], active: string | null) => ({ accounts, active });
const noSkin = { url: null, localPath: null, slim: false, kind: "default" };
const code = { device_code: "dc", user_code: "ABCD-EFGH", verification_uri: "https://www.microsoft.com/link", expires_in: 900, interval: 5, message: "m" };

async function mount(replies: Record<string, Reply>, settings: object = {}) {
  const fake = installFakeBridge({ ...startupReplies(), get_settings: { ...DEFAULT_SETTINGS, ...settings }, get_skin: noSkin, "opener:open_url": null, ...replies });
  render(<AppState><Probe /><AccountsPage /></AppState>);
  await tick();
  return fake;
}

function held<T>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

describe("AccountsPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows the empty state and no skin card without accounts", async () => {
    await mount({});
    expect(screen.getByText("No accounts yet")).toBeTruthy();
    expect(screen.queryByTestId("skin-card")).toBeNull();
  });

  it("device-code sign-in shows the code and address, copies, cannot be dismissed, and closes when the sign-in ends", async () => {
    const finish = held<unknown>();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const fake = await mount({ microsoft_begin: code, microsoft_finish: () => finish.promise }, { microsoftClientId: "client" });
    fireEvent.click(screen.getByTestId("accounts-signin"));
    await tick();
    expect(screen.getByTestId("device-code").textContent).toBe("ABCD-EFGH");
    expect(screen.getByRole("dialog").textContent).toContain("A browser window opened at https://www.microsoft.com/link.");
    expect(fake.callsOf("opener:open_url")).toEqual([{ url: "https://www.microsoft.com/link" }]);
    expect(fake.callsOf("microsoft_finish")).toEqual([{ code }]);
    expect((screen.getByTestId("accounts-signin") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("device-copy"));
    expect(writeText).toHaveBeenCalledWith("ABCD-EFGH");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    fireEvent.click(within(screen.getByRole("dialog")).getByLabelText("Close"));
    expect(screen.getByTestId("device-code")).toBeTruthy();
    finish.resolve(store([msAccount], "ms-1"));
    await tick();
    expect(screen.queryByTestId("device-code")).toBeNull();
    expect(app.accounts.active).toBe("ms-1");
    expect(toasts()).toContainEqual(["success", "Signed in with Microsoft"]);
    expect((screen.getByTestId("accounts-signin") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["an expired code", "The sign-in code expired. Please try again."],
    ["a cancelled sign-in", "Sign-in was cancelled."],
  ])("%s removes the code dialog and toasts the native text", async (_what, text) => {
    const fake = await mount({ microsoft_begin: code, microsoft_finish: new Fail(text) }, { microsoftClientId: "client" });
    fireEvent.click(screen.getByTestId("accounts-signin"));
    await tick();
    expect(screen.queryByTestId("device-code")).toBeNull();
    expect(toasts()).toEqual([["error", text]]);
    expect(fake.callsOf("list_accounts")).toHaveLength(1);
    expect(screen.getByText("No accounts yet")).toBeTruthy();
  });

  it("without a client id signs in through the window and never shows a code", async () => {
    const fake = await mount({ microsoft_login: store([msAccount], "ms-1") });
    fireEvent.click(screen.getByTestId("accounts-signin"));
    await tick();
    expect(fake.callsOf("microsoft_begin")).toEqual([]);
    expect(fake.callsOf("microsoft_login")).toHaveLength(1);
    expect(screen.queryByTestId("device-code")).toBeNull();
    expect(screen.getAllByTestId("account-row")).toHaveLength(1);
  });

  it.each([
    ["ab", null], ["ab!cd", null], ["abc_1234", "abc_1234"], ["A1_", "A1_"], ["has space", null], [" 1280 ", "1280"], ["   ", null],
  ])("offline name %j: Add profile and Enter add %j (null: neither)", async (name, sent) => {
    const fake = await mount({ add_offline_account: (a: Args) => store([offline(a.username as string)], `offline-${a.username}`) });
    fireEvent.click(screen.getByTestId("accounts-offline"));
    const field = screen.getByTestId("offline-name") as HTMLInputElement;
    fireEvent.input(field, { target: { value: name } });
    expect((screen.getByTestId("offline-add") as HTMLButtonElement).disabled).toBe(sent === null);
    expect(field.maxLength).toBe(16);
    fireEvent.keyDown(field, { key: "Enter" });
    await tick();
    expect(fake.callsOf("add_offline_account")).toEqual(sent === null ? [] : [{ username: sent }]);
    expect(toasts()).toEqual(sent === null ? [] : [["success", `Added offline profile ${sent}`]]);
    expect(screen.queryByTestId("offline-name") === null).toBe(sent !== null);
  });

  it("a name the native side refuses is toasted and the dialog stays", async () => {
    const refusal = "An offline profile named Nova already exists";
    const fake = await mount({ add_offline_account: new Fail(refusal) });
    fireEvent.click(screen.getByTestId("accounts-offline"));
    fireEvent.input(screen.getByTestId("offline-name"), { target: { value: "Nova" } });
    fireEvent.click(screen.getByTestId("offline-add"));
    await tick();
    expect(fake.callsOf("add_offline_account")).toEqual([{ username: "Nova" }]);
    expect(toasts()).toEqual([["error", refusal]]);
    expect(screen.getByTestId("offline-name")).toBeTruthy();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["Enter on a name that is added", () => {
      fireEvent.input(screen.getByTestId("offline-name"), { target: { value: "Nova" } });
      fireEvent.keyDown(screen.getByTestId("offline-name"), { key: "Enter" });
    }],
  ])("the offline dialog closed by %s gives the focus back to its button", async (_how, close) => {
    await mount({ add_offline_account: store([offline("Nova")], "offline-Nova") });
    const opener = screen.getByTestId("accounts-offline");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByTestId("offline-name"));
    close();
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the focus goes back to the sign-in button when the device-code dialog ends", async () => {
    const finish = held<unknown>();
    await mount({ microsoft_begin: code, microsoft_finish: () => finish.promise }, { microsoftClientId: "client" });
    const signIn = screen.getByTestId("accounts-signin");
    // WebKit takes the focus from the button once it is disabled, before the code arrives.
    signIn.addEventListener("click", () => signIn.blur());
    signIn.focus();
    fireEvent.click(signIn);
    expect(document.activeElement).toBe(document.body);
    await tick();
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    finish.resolve(store([msAccount], "ms-1"));
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(signIn);
  });

  it("adds, chooses and removes offline profiles; the list follows every reply", async () => {
    const alex = offline("Alex"), nova = offline("Nova");
    let current = store([alex], alex.id);
    const fake = await mount({
      list_accounts: current,
      add_offline_account: (a: Args) => (current = store([...current.accounts, offline(a.username as string)], `offline-${a.username}`)),
      set_active_account: (a: Args) => (current = { ...current, active: a.id as string }),
      remove_account: (a: Args) => {
        const rest = current.accounts.filter((x) => x.id !== a.id);
        return (current = store(rest, rest[0]?.id ?? null));
      },
    });
    fireEvent.click(screen.getByTestId("accounts-offline"));
    fireEvent.input(screen.getByTestId("offline-name"), { target: { value: "Nova" } });
    fireEvent.click(screen.getByTestId("offline-add"));
    await tick();
    expect(toasts()).toContainEqual(["success", "Added offline profile Nova"]);
    expect(screen.queryByTestId("offline-name")).toBeNull();
    const activeName = () => screen.getByTestId("account-active").closest("[data-testid=account-row]")!.querySelector(".account-name")!.textContent;
    expect(activeName()).toBe("Nova");
    expect(screen.getByText("Skin for Nova")).toBeTruthy();

    fireEvent.click(screen.getByTestId("account-use"));
    await tick();
    expect(fake.callsOf("set_active_account")).toEqual([{ id: alex.id }]);
    expect(activeName()).toBe("Alex");
    expect(screen.getByText("Skin for Alex")).toBeTruthy();

    for (const _ of [alex, nova]) {
      fireEvent.click(screen.getAllByTestId("account-remove")[0]);
      expect(screen.getByText("Remove account?")).toBeTruthy();
      fireEvent.click(screen.getByTestId("confirm-ok"));
      await tick();
    }
    expect(fake.callsOf("remove_account")).toEqual([{ id: alex.id }, { id: nova.id }]);
    expect(screen.getByText("No accounts yet")).toBeTruthy();
    expect(app.accounts.active).toBeNull();
  });

  it.each([
    ["a middle one", "Bo", ["Al", "Bo", "Cy"], "Remove of Cy"],
    ["the last one", "Cy", ["Al", "Bo", "Cy"], "Remove of Bo"],
    ["the only one", "Al", ["Al"], "the heading Accounts"],
  ])("after removing %s the focus is on the next row's Remove, else the one before, else the heading", async (_what, doomed, names, focused) => {
    let current = store(names.map(offline), `offline-${names[0]}`);
    await mount({
      list_accounts: current,
      remove_account: (a: Args) => (current = store(current.accounts.filter((x) => x.id !== a.id), current.active)),
    });
    const remove = screen.getAllByTestId("account-remove")[names.indexOf(doomed)];
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(screen.queryAllByTestId("account-row")).toHaveLength(names.length - 1);
    const active = document.activeElement!;
    expect(active.matches("[data-testid=account-remove]")
      ? `Remove of ${active.closest("[data-testid=account-row]")!.querySelector(".account-name")!.textContent}`
      : active.matches("h1") ? `the heading ${active.textContent}` : active.tagName).toBe(focused);
  });

  it("each row's Remove is named by its account, and keeps its tooltip", async () => {
    await mount({ list_accounts: store([offline("Al"), msAccount], "ms-1") });
    const [al, steve] = screen.getAllByTestId("account-remove");
    expect(screen.getByRole("button", { name: "Remove Al" })).toBe(al);
    expect(screen.getByRole("button", { name: "Remove Steve" })).toBe(steve);
    expect([al.title, steve.title]).toEqual(["Remove", "Remove"]);
  });

  it.each(["dark", "light"])("in the %s theme the heading that takes the focus from the last row shows the controls' focus ring", async (theme) => {
    const sheets = ["theme.css", "base.css", "components.css"].map((name) => {
      const sheet = document.createElement("style");
      sheet.textContent = readFileSync(`src/styles/${name}`, "utf8");
      return document.head.appendChild(sheet);
    });
    // The ring an element shows with the focus on it, shown as it is once a key is pressed there.
    const ring = (el: HTMLElement) => {
      expect(document.activeElement).toBe(el);
      fireEvent.keyDown(el, { key: "ArrowDown" });
      expect(el.matches(":focus-visible")).toBe(true);
      const style = getComputedStyle(el);
      return { outline: style.outline, offset: style.outlineOffset };
    };
    try {
      await mount({ list_accounts: store([offline("Al")], "offline-Al"), remove_account: store([], null) }, { theme });
      expect(document.documentElement.dataset.theme).toBe(theme);
      const control = screen.getByTestId("accounts-offline");
      control.focus();
      const controls = ring(control);
      expect(controls).toEqual({ outline: "2px solid var(--accent)", offset: "2px" });
      const remove = screen.getByTestId("account-remove");
      remove.focus();
      fireEvent.click(remove);
      fireEvent.click(screen.getByTestId("confirm-ok"));
      await tick();
      // Taken as the focus, not queried by role: that query reads the heading's style before the key is
      // pressed, and jsdom keeps what :focus-visible answered then.
      const heading = document.activeElement as HTMLElement;
      expect(`${heading.tagName} ${heading.textContent}`).toBe("H1 Accounts");
      expect(ring(heading)).toEqual(controls);
    } finally {
      for (const sheet of sheets) sheet.remove();
    }
  });

  it("a failed removal is toasted and keeps the confirmation open", async () => {
    await mount({ list_accounts: store([offline("Alex")], "offline-Alex"), remove_account: new Fail("saving accounts.json: Read-only file system") });
    fireEvent.click(screen.getByTestId("account-remove"));
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(toasts()).toEqual([["error", "saving accounts.json: Read-only file system"]]);
    expect(screen.getByText("Remove account?")).toBeTruthy();
    expect(screen.getAllByTestId("account-row")).toHaveLength(1);
  });
});

describe("SkinCard", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });
  const preview = () => screen.queryByTestId("skin-preview")?.getAttribute("data-src") ?? null;

  it("an offline profile without a skin shows the default and cannot reset; a cancelled file choice calls nothing", async () => {
    const fake = await mount({ list_accounts: store([offline("Alex")], "offline-Alex"), "dialog:open": null });
    expect(screen.getByText("Default skin")).toBeTruthy();
    expect((screen.getByTestId("skin-reset") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("skin-upload"));
    await tick();
    expect(fake.callsOf("dialog:open")).toEqual([{ multiple: false, filters: [{ name: "Minecraft skin", extensions: ["png"] }] }]);
    expect(fake.callsOf("upload_skin")).toEqual([]);
    expect((screen.getByTestId("skin-upload") as HTMLButtonElement).disabled).toBe(false);
  });

  it("spins while the skin is read; a failed read is toasted and leaves the spinner at rest", async () => {
    let answer!: (v: unknown) => void;
    await mount({ list_accounts: store([msAccount], "ms-1"), get_skin: () => new Promise((_, fail) => { answer = fail; }) });
    expect(screen.getByTestId("skin-loading").className).toBe("spinner");
    answer("reading the profile: timed out");
    await tick();
    expect(toasts()).toEqual([["error", "reading the profile: timed out"]]);
    expect(screen.getByTestId("skin-loading").className).toBe("spinner still");
  });

  it("uploads with the slim choice and shows the new skin", async () => {
    const fake = await mount({
      list_accounts: store([msAccount], "ms-1"), "dialog:open": "/home/p/alex.png",
      get_skin: { url: "https://textures.minecraft.net/texture/old", localPath: null, slim: false, kind: "custom" },
      upload_skin: { url: "https://textures.minecraft.net/texture/new", localPath: null, slim: true, kind: "custom" },
    });
    expect(preview()).toBe("https://textures.minecraft.net/texture/old");
    fireEvent.click(screen.getByTestId("skin-slim"));
    fireEvent.click(screen.getByTestId("skin-upload"));
    await tick();
    expect(fake.callsOf("upload_skin")).toEqual([{ accountId: "ms-1", path: "/home/p/alex.png", slim: true }]);
    expect(preview()).toBe("https://textures.minecraft.net/texture/new");
    expect(toasts()).toEqual([["success", "Skin uploaded to your Minecraft account"]]);
  });

  it("a refused upload shows the reason as text and keeps showing the skin in use", async () => {
    const inUse = { url: "https://textures.minecraft.net/texture/current", localPath: null, slim: false, kind: "custom" };
    const reason = "Minecraft services refused the skin (400): Invalid skin dimensions";
    let reads = 0;
    const fake = await mount({
      list_accounts: store([msAccount], "ms-1"), "dialog:open": "/home/p/big.png",
      get_skin: () => { reads++; return inUse; },
      upload_skin: new Fail(reason),
    });
    fireEvent.click(screen.getByTestId("skin-upload"));
    await tick();
    expect(screen.getByTestId("skin-refused").textContent).toBe(reason);
    expect(toasts()).toEqual([["error", reason]]);
    expect(reads).toBe(2);
    expect(preview()).toBe(inUse.url);
    expect(fake.callsOf("upload_skin")).toHaveLength(1);
    expect((screen.getByTestId("skin-upload") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a texture from a host outside the allowed ones is never loaded", async () => {
    await mount({ list_accounts: store([msAccount], "ms-1"), get_skin: { url: "https://evil.example/s.png", localPath: null, slim: false, kind: "custom" } });
    expect(preview()).toBeNull();
    expect(screen.getByText("Default skin")).toBeTruthy();
  });

  it("an offline skin file is shown through the asset scheme and reset goes back to the default", async () => {
    await mount({
      list_accounts: store([offline("Alex")], "offline-Alex"),
      get_skin: { url: null, localPath: "/home/p/.pebblehorn/skins/offline-Alex.png", slim: true, kind: "custom" },
      reset_skin: noSkin,
    });
    expect(preview()).toMatch(/^pb-asset:\/\/localhost\/%2Fhome%2Fp%2F\.pebblehorn%2Fskins%2Foffline-Alex\.png\?t=\d+$/);
    expect(screen.getByTestId("skin-slim").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByTestId("skin-reset"));
    await tick();
    expect(screen.getByText("Default skin")).toBeTruthy();
    expect(toasts()).toEqual([["success", "Skin reset"]]);
  });
});
